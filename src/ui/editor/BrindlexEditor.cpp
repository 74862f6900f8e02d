// The top-level processor's editor: defined beside the shell, so that the
// processor's own files include no user interface.
#include "toplevel/BrindlexProcessor.h"

#include "parameters/MySharedData.h"
#include "ui/editor/AP_Editor.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
/** Holds the main panel's place and size until the panel exists. */
class MainPanelStandIn final : public juce::Component
{
public:
    MainPanelStandIn()
    {
        setName ("Brindlex");
        setOpaque (false);
        setSize (800, 560);
    }

    void paint (juce::Graphics& g) override
    {
        g.setColour (findColour (StyleSheet::textColourId, true).withAlpha (0.5f));
        g.setFont (15.0f);
        g.drawText (getName(), getLocalBounds(), juce::Justification::centred, true);
    }
};
} // namespace

juce::Component* BrindlexProcessor::createUI()
{
    return new MainPanelStandIn();
}

juce::AudioProcessorEditor* BrindlexProcessor::createEditor()
{
    sharedState().ensureDefaultStyleSheet();

    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        sheet->setSeedColour (juce::Colour (0xff4682b4).withSaturation (0.1f).withBrightness (0.1f));

    auto* editor = new AP_Editor (createUI(), this);
    editor->bar.showLevelMeters (true, false);
    editor->bar.setAutomationToolsVisible (true);
    return editor;
}
