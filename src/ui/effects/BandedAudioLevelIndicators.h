#pragma once

#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/foundation/RefreshClock.h"

class MBandCompressorProcessor;

/** Three bars, one per band of the multiband compressor (high on top, low at the
    bottom): each starts at its band's threshold and runs to the right edge, shaded
    over a stretch that shortens as the ratio rises. Dragging across a row sets that
    band's threshold to the mouse's x. */
class BandedAudioLevelIndicators : public ColorShiftingComponent
{
public:
    explicit BandedAudioLevelIndicators (MBandCompressorProcessor* processorToShow);
    ~BandedAudioLevelIndicators() override;

    /** The band (0 low, 1 mid, 2 high) of the row under y on a meter of height h; a
        drag above the top stays on the high band and one below the bottom on the low
        band. -1 when the meter is too short to have rows. */
    static int bandAt (float y, int h) noexcept;

    void paint (juce::Graphics&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    static constexpr int rowHeight = 30;
    /** Row tops for the low, mid and high band. */
    static constexpr int rowTops[3] = { 85, 45, 5 };

private:
    MBandCompressorProcessor* processor;
    RefreshAttachment refresh { *this, [this] { repaint(); }, 50 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandedAudioLevelIndicators)
};
