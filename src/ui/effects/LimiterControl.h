#pragma once

#include "ui/foundation/SyncRepaintComponent.h"

#include <memory>

class MySharedData;
class SimpleLimiter;

/** A narrow strip that edits one output limiter: an on/off button, a threshold bar
    over which the current gain reduction is painted, and attack and release knobs
    in milliseconds (the limiter counts them in samples of the shared rate).

    Showing the limiter never writes to it: only the user's edits do, so a stored
    value outside a control's range stays as it was. Message thread only; the
    limiter outlives the strip. */
class LimiterControl : public SyncRepaintComponent, private juce::ChangeListener
{
public:
    explicit LimiterControl (SimpleLimiter* limiterToEdit);
    ~LimiterControl() override;

    /** Shows the limiter's current settings, without writing anything back. */
    void updateFromLimiter();

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The share (0..1) of a 24 dB range that a linear gain takes away. */
    static float reductionShare (float gain) noexcept;
    /** The painted reduction inside the threshold bar's bounds for a share. */
    static juce::Rectangle<float> reductionArea (juce::Rectangle<int> bar, float share) noexcept;

    juce::Button& getEnableButton() noexcept { return enableButton; }
    juce::Slider& getThresholdSlider() noexcept { return thresholdSlider; }
    juce::Slider& getAttackSlider() noexcept { return attackSlider; }
    juce::Slider& getReleaseSlider() noexcept { return releaseSlider; }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    double sampleRate() const;

    std::shared_ptr<MySharedData> shared;
    SimpleLimiter* const limiter;
    juce::DrawableButton enableButton { "enable", juce::DrawableButton::ImageFitted };
    juce::Slider thresholdSlider { juce::Slider::LinearBarVertical, juce::Slider::NoTextBox };
    juce::Slider attackSlider { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
    juce::Slider releaseSlider { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LimiterControl)
};
