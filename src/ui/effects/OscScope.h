#pragma once

#include "base/LockFreeQueue.h"
#include "ui/foundation/SyncRepaintComponent.h"

#include <array>

class InternalPlugin;

/** A persistence oscilloscope of an effect's output (left channel): each paint
    draws the newest 1000 samples over the previous trace faded to 90 %, so old
    traces decay geometrically; the trace brightens and shifts hue with the level.
    Message thread only; the effect outlives it. */
class OscScope : public SyncRepaintComponent
{
public:
    static constexpr int ringLength = 1000;

    explicit OscScope (InternalPlugin* effectToShow);
    ~OscScope() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The trace of a ring (oldest value at writeIndex) fitted into area, with a
        vertical extent of at least +-1.4; empty when the ring holds a value that is
        not finite. */
    static juce::Path traceFor (const float* ring, int length, int writeIndex, juce::Rectangle<float> area);

    const std::array<float, ringLength>& getRing() const noexcept { return ring; }
    int getWriteIndex() const noexcept { return writeIndex; }

private:
    InternalPlugin* const processor;
    LockFreeQueue::Ptr queue;
    std::array<juce::Image, 2> images;
    bool flip = false;
    std::array<float, ringLength> ring {};
    int writeIndex = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscScope)
};
