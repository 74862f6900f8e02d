// The top-level processor's editor: defined beside the shell, so that the
// processor's own files include no user interface.
#include "toplevel/BrindlexProcessor.h"

#include "parameters/MySharedData.h"
#include "ui/editor/BrindlexUI.h"
#include "ui/editor/AP_Editor.h"
#include "ui/foundation/ColourChanges.h"
#include "ui/foundation/StyleSheet.h"

juce::Component* BrindlexProcessor::createUI()
{
    return new BrindlexUI (this);
}

juce::AudioProcessorEditor* BrindlexProcessor::createEditor()
{
    sharedState().ensureDefaultStyleSheet();

    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
    {
        sheet->setSeedColour (juce::Colour (0xff4682b4).withSaturation (0.1f).withBrightness (0.1f));
        tellOpenWindowsOfNewColours (*sheet);
    }

    auto* editor = new AP_Editor (createUI(), this);
    editor->bar.showLevelMeters (true, false);
    editor->bar.setAutomationToolsVisible (true);
    return editor;
}
