#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

/** The small popup with hue, saturation and brightness sliders for the product's
    seed colour, the user's choice (StyleSheet::setUserSeedColour). Every change
    rebuilds the look and feel's palette and tells the whole window, so everything
    recolours while dragging. The caller adds it to a parent, sizes it and gives it
    keyboard focus; it stays until another component takes the focus or a press
    lands elsewhere, then removes and deletes itself. Message thread only.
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
    void close();

    /** Presses anywhere in the program: one outside the popup closes it. */
    struct PressWatch : public juce::MouseListener
    {
        explicit PressWatch (ColorShifter& o) : owner (o) {}
        void mouseDown (const juce::MouseEvent&) override;
        ColorShifter& owner;
    };

    PressWatch pressWatch { *this };

    juce::Slider hue { "Color" }, saturation { "Saturation" }, brightness { "Brightness" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorShifter)
};
