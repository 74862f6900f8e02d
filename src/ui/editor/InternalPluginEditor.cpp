// Every processor's editor, and the user interface's hooks into the engine. The
// processor's vtable names createEditor, so this file is linked in with any
// processor and its hooks are installed before the first one is made.
#include "processor/InternalPlugin.h"

#include "base/UiHooks.h"
#include "ui/editor/AP_Editor.h"
#include "ui/editor/BlankModUI.h"
#include "ui/editor/EffectRowUI.h"
#include "ui/editor/ModLinkViewer.h"
#include "ui/foundation/EdgeFadeFilter.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/windows/DisplayMessage.h"
#include "ui/windows/PluginListWindow.h"
#include "ui/windows/PluginWindow.h"
#include "ui/windows/SettingsWindow.h"

namespace
{
void installStyleSheet()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr)
        return;

    juce::LookAndFeel::setDefaultLookAndFeel (new StyleSheet());
    // Fonts resolved before now would keep the framework's face.
    juce::Typeface::clearTypefaceCache();
}

const bool hooksInstalled = []
{
    UiHooks hooks;
    hooks.installDefaultLookAndFeel = installStyleSheet;
    hooks.drawSoftEdgeImage = drawSoftEdgeImage;
    hooks.showNotice = showNoticeToast;
    hooks.closePluginWindows = closePluginWindowsFor;
    hooks.pluginInstanceRemoved = EffectRowUI::pluginInstanceRemoved;
    hooks.closeDesktopWindows = closeDesktopWindows;
    // Each use opens another window, which deletes itself when closed.
    hooks.openPluginList = [] { new PluginListWindow(); };
    hooks.startControlColour = [] { return StyleSheet::buildPalette (juce::Colour (StyleSheet::defaultSeed)).control; };
    hooks.createBlankModUI = [] (AutoMod* modulator) -> juce::Component* { return new BlankModUI (modulator); };
    hooks.openLinkViewer = ModLinkViewer::openUnder;
    hooks.closeLinkViewers = ModLinkViewer::closeViewersOf;
    UiHooks::install (hooks);
    return true;
}();
} // namespace

juce::AudioProcessorEditor* InternalPlugin::createEditor()
{
    // The processors with a colour of their own have set it as the seed already.
    sharedData->ensureDefaultStyleSheet();

    if (auto* panel = createUI())
        return new AP_Editor (panel, this);

    return new juce::GenericAudioProcessorEditor (*this);
}
