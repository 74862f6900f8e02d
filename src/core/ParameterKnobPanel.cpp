#include "ParameterKnobPanel.h"

#include "MidiParam.h"

ParameterKnobPanel::ParameterKnobPanel (ObjectWithParamArray& processorToShow)
{
    for (int i = 0; i < processorToShow.getNumParams(); ++i)
    {
        auto* param = processorToShow.getParam (i);
        auto* slider = sliders.add (new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow));
        slider->setName (param->getParamName());
        attachments.add (new juce::SliderParameterAttachment (*param, *slider));
        addAndMakeVisible (slider);
    }

    setSize (juce::jmax (150, 80 * sliders.size()), 150);
}

void ParameterKnobPanel::resized()
{
    if (sliders.isEmpty())
        return;

    const int width = getWidth() / sliders.size();

    for (int i = 0; i < sliders.size(); ++i)
        sliders[i]->setBounds (juce::Rectangle<int> (i * width, 0, width, getHeight()).withSizeKeepingCentre (juce::jmin (width, 60), 60));
}
