/*
 * Completes the source's position with any missing sample and second times; without a source, the
 * result stands at zero.
 */
#include "SlotPlayHead.h"

juce::Optional<juce::AudioPlayHead::PositionInfo> SlotPlayHead::getPosition() const
{
    PositionInfo info;

    if (auto* s = source.load())
        if (auto p = s->getPosition())
            info = *p;

    const double rate = sampleRate.load();

    if (! info.getTimeInSamples().hasValue())
    {
        // At 120 bpm, position 4 and rate 48000: 4 * 60 / 120 * 48000 = 96000 samples.
        const auto bpm = info.getBpm().orFallback (120.0);
        const auto ppq = info.getPpqPosition().orFallback (0.0);
        info.setTimeInSamples ((juce::int64) (bpm > 0.0 ? ppq * 60.0 / bpm * rate : 0.0));
    }

    if (! info.getTimeInSeconds().hasValue())
        info.setTimeInSeconds (rate > 0.0 ? (double) *info.getTimeInSamples() / rate : 0.0);

    return info;
}
