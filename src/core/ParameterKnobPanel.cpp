#include "ParameterKnobPanel.h"

#include "MidiParam.h"

ParameterKnobPanel::ParameterKnobPanel (ObjectWithParamArray& processor)
{
    for (int i = 0; i < processor.getNumParams(); ++i)
    {
        auto* param = processor.getParam (i);

        if (param == nullptr)
            continue;

        auto* slider = sliders.add (new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow));
        slider->setName (param->getParamName());
        attachments.add (new juce::SliderParameterAttachment (*param, *slider));
        addAndMakeVisible (slider);
    }

    const int columns = juce::jmax (1, juce::jmin (8, sliders.size()));
    const int rows = (sliders.size() + columns - 1) / columns;
    setSize (juce::jmax (150, columns * 70), juce::jmax (150, rows * 80));
}

void ParameterKnobPanel::resized()
{
    const int columns = juce::jmax (1, juce::jmin (8, sliders.size()));

    for (int i = 0; i < sliders.size(); ++i)
        sliders[i]->setBounds ((i % columns) * 70 + 5, (i / columns) * 80 + 5, 60, 70);
}
