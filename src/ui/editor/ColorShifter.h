#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

/** The small popup with hue, saturation and brightness sliders for the product's
    seed colour. Every change rebuilds the look and feel's palette and tells the
    whole window, so everything recolours while dragging. The caller adds it to a
    parent, sizes it and gives it keyboard focus; it removes and deletes itself once
    neither it nor a child has focus. Message thread only.
*/
class ColorShifter : public ColorShiftingComponent,
                     private juce::Slider::Listener,
                     private juce::Timer,
                     public juce::DeletedAtShutdown
{
public:
    explicit ColorShifter (juce::uint32 seedArgb);
    ~ColorShifter() override;

    /** Makes the sliders' colour the look and feel's seed and tells the window. */
    void applyColour();

    juce::Slider& getHueSlider() noexcept { return hue; }
    juce::Slider& getSaturationSlider() noexcept { return saturation; }
    juce::Slider& getBrightnessSlider() noexcept { return brightness; }

    //==============================================================================
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void sliderValueChanged (juce::Slider*) override;
    void timerCallback() override;

    juce::Slider hue { "Color" }, saturation { "Saturation" }, brightness { "Brightness" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShifter)
};
