#pragma once

#include "QM_Slider.h"
#include "base/LevelMetering.h"
#include "ui/foundation/SyncRepaintComponent.h"

#include <array>
#include <memory>

class ChannelStripParams;

/** A stereo level meter: RMS bars with a held peak marker for the two channels
    of a channel strip, red near the top of its range, with a child fader on the
    strip's "Volume" so that the meter is also the strip's volume control. It
    reads the strip's levels, which the audio thread writes, only when painting.
    Message thread.
*/
class AudioLevelIndicator : public SyncRepaintComponent
{
public:
    AudioLevelIndicator (ChannelStripParams& strip, const juce::String& name);
    ~AudioLevelIndicator() override;

    /** Puts a new fader on p; with takeRange the meter spans p's full range. Shows the fader again. */
    void setParam (MidiParam* p, bool takeRange);

    /** Shows another strip, its "Volume" on the fader and its range on the meter. */
    void setChannelStrip (ChannelStripParams* strip);

    void setSliderVisible (bool shouldBeVisible);

    float getMinDb() const noexcept { return minDb; }
    float getMaxDb() const noexcept { return maxDb; }
    float getHeldPeak (int channel) const noexcept { return heldPeak[(size_t) juce::jlimit (0, 1, channel)]; }
    QM_Slider* getSlider() const noexcept { return slider.get(); }

    /** Where a linear level sits between minDb and maxDb, 0..1; levels at or below
        0, and non-finite ones, are silence (-100 dB). */
    static float levelToRatio (float level, float minDb, float maxDb) noexcept;

    /** The marker rises at once and falls by 5 % of the distance per repaint. */
    static float nextHeldPeak (float held, float peakRatio) noexcept;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** True while the meter reads its strip's levels: while it is showing. */
    bool readsLevels() const noexcept { return levelReader.isReading(); }

private:
    void showingChanged (bool showing) override;

    // The strip shown measures while its meter shows: a meter on a hidden page or tab, or
    // in a window off the screen, leaves its strip idle.
    LevelMetering::StripReader levelReader;
    ChannelStripParams* channelStrip = nullptr;
    float minDb = -80.0f, maxDb = 0.0f;
    std::shared_ptr<MySharedData> sharedData;
    juce::ColourGradient gradient;
    std::unique_ptr<QM_Slider> slider;
    bool sliderWanted = true;
    std::array<float, 2> heldPeak { 0.0f, 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioLevelIndicator)
};
