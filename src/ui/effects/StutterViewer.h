#pragma once

#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/foundation/RefreshClock.h"

#include <memory>
#include <utility>
#include <vector>

class GlitchProcessor;
class MySharedData;

/** The glitch machine's recorded input as a mirrored level envelope, with the grain
    replayed last marked and everything outside it shaded, and the play position.
    Each paint takes one counted handle on the capture store, so a store swapped in
    by the audio side meanwhile cannot be freed under it. Message thread. */
class StutterViewer : public ColorShiftingComponent
{
public:
    explicit StutterViewer (GlitchProcessor* processorToShow);
    ~StutterViewer() override;

    void paint (juce::Graphics&) override;

    /** The envelope height (0 up) of an RMS level: log2 over 15 octaves from about -54 dB, floored at 0. */
    static float levelToHeight (float rms) noexcept;

    /** The strips shaded outside a grain from a to b on a view w wide: [0, a] and [b, w],
        or only [b, a] when the grain wraps (a > b). */
    static std::vector<std::pair<float, float>> shadedSpans (float a, float b, float w);

    /** RMS of n samples from data (0 for none). */
    static float rms (const float* data, int n) noexcept;

private:
    GlitchProcessor* processor;
    std::shared_ptr<MySharedData> sharedData;
    RefreshAttachment refresh;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StutterViewer)
};
