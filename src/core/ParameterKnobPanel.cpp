/*
 * Makes a rotary slider for each of the processor's parameters, ties the two with an attachment
 * and lays the sliders out in a centred grid.
 */
#include "ParameterKnobPanel.h"

#include "InternalPlugin.h"

ParameterKnobPanel::ParameterKnobPanel (InternalPlugin& processor, int width, int height)
{
    for (int i = 0; i < processor.getNumParams(); ++i)
    {
        auto* param = processor.getParam (i);
        auto* slider = sliders.add (new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow));
        slider->setName (param->getParamName());
        attachments.add (new juce::SliderParameterAttachment (*param, *slider));
        addAndMakeVisible (slider);
    }

    // Comes last because it triggers resized(), which places only the knobs that exist by then.
    setSize (width, height);
}

void ParameterKnobPanel::resized()
{
    const int n = sliders.size();

    if (n == 0)
        return;

    const int columns = juce::jmin (n, maxColumns);
    // Rounds up so a part-filled row counts: 10 knobs in 4 columns would need 13 / 4 = 3 rows.
    const int rows = (n + columns - 1) / columns;
    const int left = (getWidth() - columns * cellSize) / 2;
    const int top = (getHeight() - rows * cellSize) / 2;
    const int inset = (cellSize - knobSize) / 2;

    for (int i = 0; i < n; ++i)
        sliders[i]->setBounds (left + (i % columns) * cellSize + inset, top + (i / columns) * cellSize + inset, knobSize, knobSize);
}
