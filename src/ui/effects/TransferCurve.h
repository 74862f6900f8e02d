#pragma once

#include "DetectorDotTrail.h"
#include "ui/foundation/SyncRepaintComponent.h"

class CompressorProcessor;

/** The static curve of a compressor (output level against input level, 0 to -60 dB
    on both axes) with a fading trail of the detector's recent level pairs, the
    current pair, density strips of recent levels and the threshold line. A press or
    drag sets the Threshold from the height and the Ratio from the width. Message
    thread only; the compressor outlives it. */
class TransferCurve : public SyncRepaintComponent
{
public:
    explicit TransferCurve (CompressorProcessor* compressor);
    ~TransferCurve() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    /** The curve for a size: one point per pixel column, started at (0, 0), (w, h) and (0, h). */
    juce::Path buildCurve (int width, int height) const;

    DetectorDotTrail& getTrail() noexcept { return trail; }
    /** Pairs the latest paint took from the queues. */
    int getLastPairCount() const noexcept { return lastPairCount; }

private:
    void setFromMouse (juce::Point<float> position);

    CompressorProcessor* const processor;
    LockFreeQueue::Ptr inputQueue, outputQueue;
    DetectorDotTrail trail;
    juce::Path curve;
    int lastPairCount = 0;
    bool gestureOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransferCurve)
};
