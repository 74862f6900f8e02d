/*
 * Builds a grid of rotary sliders from a processor's parameters, each tied to its parameter by an
 * attachment and labelled with a distinct caption. The constructor gathers the parameters, names
 * them all together through captionsFor, creates the knobs and sets the size last, which makes
 * resized place them. The knobs keep plain pointers to the parameters, so the processor's
 * parameters must outlive the panel.
 */
#include "ui/controls/ParameterKnobPanel.h"

#include "parameters/MidiParam.h"
#include "NameAndValueLabel.h"

juce::StringArray ParameterKnobPanel::captionsFor (const juce::Array<std::pair<juce::String, juce::String>>& names)
{
    // The host-facing id of an effect's enable switch is no word for a caption.
    auto tidy = [] (const juce::String& s) { return s.replace ("intPlugEnabled", "Enabled").trim(); };
    juce::StringArray captions;

    for (const auto& [display, registered] : names)
    {
        auto caption = tidy (display);

        if (captions.contains (caption) && tidy (registered).isNotEmpty() && ! captions.contains (tidy (registered)))
            caption = tidy (registered);

        // Still taken when the registered name clashed as well, so the number follows the display
        // name: a third "Gain" registered as "Gain" becomes "Gain 2", or "Gain 3" if that exists.
        if (captions.contains (caption))
        {
            int n = 2;

            while (captions.contains (caption + " " + juce::String (n)))
                ++n;

            caption << " " << n;
        }

        captions.add (caption);
    }

    return captions;
}

ParameterKnobPanel::ParameterKnobPanel (ObjectWithParamArray& processor)
{
    juce::Array<MidiParam*> params;
    juce::Array<std::pair<juce::String, juce::String>> names;

    for (int i = 0; i < processor.getNumParams(); ++i)
    {
        // Empty slots are skipped in both lists alike, so params, names and captions share one
        // index.
        if (auto* param = processor.getParam (i))
        {
            params.add (param);
            names.add ({ param->getParamName(), param->getName (0) });
        }
    }

    const auto captions = captionsFor (names);

    for (int i = 0; i < params.size(); ++i)
    {
        auto* param = params[i];
        auto* slider = sliders.add (new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow));
        slider->setName (captions[i]);
        slider->setTitle (param->getParamName());
        // The attachment installs its own text function on the slider, so ours has to be set after
        // this line.
        attachments.add (new juce::SliderParameterAttachment (*param, *slider));

        // The product's value text (units, and the decimals the value needs) instead of
        // every digit of the float.
        slider->textFromValueFunction = [param] (double value) { return ValueText::format (ValueText::inputFor (*param, value)).trimEnd(); };
        addAndMakeVisible (slider);
    }

    // At least one column, so that a processor without parameters doesn't divide by zero below.
    // Ten knobs give 8 columns and 2 rows, 560 by 160.
    const int columns = juce::jmax (1, juce::jmin (8, sliders.size()));
    const int rows = (sliders.size() + columns - 1) / columns;
    setSize (juce::jmax (150, columns * 70), juce::jmax (150, rows * 80));
}

void ParameterKnobPanel::resized()
{
    // Must match the constructor's column count, or the knobs would overrun the size set there.
    // Knob 9 sits in column 1 of row 1, at (75, 85).
    const int columns = juce::jmax (1, juce::jmin (8, sliders.size()));

    for (int i = 0; i < sliders.size(); ++i)
        sliders[i]->setBounds ((i % columns) * 70 + 5, (i / columns) * 80 + 5, 60, 70);
}
