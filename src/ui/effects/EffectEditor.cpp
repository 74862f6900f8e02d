/*
 * Prepares the look and feel shared by the open windows, then wraps a panel in an editor. The
 * colours come first, so they change even when there is no panel to wrap.
 */
#include "EffectEditor.h"

#include "processor/InternalPlugin.h"
#include "ui/editor/AP_Editor.h"
#include "ui/foundation/ColourChanges.h"
#include "ui/foundation/StyleSheet.h"

juce::Colour EffectEditorOptions::seed() const
{
    auto c = seedTarget.has_value() ? seedBase.interpolatedWith (*seedTarget, seedAmount) : seedBase;

    if (saturation.has_value())
        c = c.withSaturation (*saturation);

    // Brightness goes last: a colour already darkened to a few steps per channel would keep its
    // hue and saturation only coarsely, and black would lose them.
    if (brightness.has_value())
        c = c.withBrightness (*brightness);

    return c;
}

juce::AudioProcessorEditor* createEffectEditor (InternalPlugin& processor, juce::Component* panel, const EffectEditorOptions& options)
{
    processor.sharedState().ensureDefaultStyleSheet();

    // If the default look and feel is of another class, the colours are skipped and the editor is
    // still made.
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
    {
        sheet->setSeedColour (options.seed());

        if (options.extraColours)
        {
            options.extraColours (*sheet);
            sheet->applyStandardColours();
        }

        // The windows already open share the sheet: they take the new colours too.
        tellOpenWindowsOfNewColours (*sheet);
    }

    // The generic editor takes none of the size or tool options.
    if (panel == nullptr)
        return new juce::GenericAudioProcessorEditor (processor);

    if (options.panelSize.has_value())
        panel->setSize (options.panelSize->x, options.panelSize->y);

    // From here the shell owns the panel.
    auto* editor = new AP_Editor (panel, &processor);

    switch (options.automationTools)
    {
        case EffectEditorOptions::AutomationTools::hidden:
            editor->bar.setAutomationToolsVisible (false);
            break;
        case EffectEditorOptions::AutomationTools::open:
            editor->bar.setAutomationToolsOpen (true);
            break;
        case EffectEditorOptions::AutomationTools::asTheShellHasThem:
            break;
    }

    if (auto* constrainer = editor->getConstrainer())
    {
        if (options.maximumSize.has_value())
            constrainer->setMaximumSize (options.maximumSize->x, options.maximumSize->y);

        if (options.freeAspect)
            constrainer->setFixedAspectRatio (0.0);
    }

    return editor;
}
