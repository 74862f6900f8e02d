/*
 * Maintains one transport position that either counts forward by itself in advance() or is
 * overwritten from a host in copyPositionFrom(). The beat queries are worked out from that same
 * position, and previousPpq remembers a quarter-note position for code that needs to compare.
 */
#include "CustomPlayHead.h"

CustomPlayHead::CustomPlayHead()
{
    // Gives the first advance() a tempo, signature and bar start to work from. The sample time
    // stays unset and counts from 0.
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    position.setFrameRate (juce::AudioPlayHead::FrameRate().withBaseRate (30));
    position.setPpqPositionOfLastBarStart (0.0);
    position.setPpqPosition (0.0);
    position.setBpm (120.0);
    position.setIsPlaying (true);
}

void CustomPlayHead::advance (int32_t numSamples, float sampleRate)
{
    position.setIsPlaying (true);

    const auto samples = position.getTimeInSamples().orFallback (0) + numSamples;
    position.setTimeInSamples (samples);

    previousPpq = position.getPpqPosition().orFallback (0.0);
    const auto bpm = position.getBpm().orFallback (120.0);
    // Quarter notes in this block: 480 samples at 48000 Hz and 120 bpm add 0.02.
    const float increment = (float) bpm / 60.0f * (float) numSamples / sampleRate;
    const auto ppq = previousPpq + (double) increment;
    position.setPpqPosition (ppq);

    const auto lastBarStart = position.getPpqPositionOfLastBarStart().orFallback (0.0);
    const auto numerator = position.getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature {}).numerator;

    // Flooring drops the part of the block beyond the bar line: in 4/4 from bar start 0, a
    // position of 4.01 moves the start to 4. At exactly 4.0 it still waits.
    if (ppq - lastBarStart > (double) numerator)
        position.setPpqPositionOfLastBarStart (std::floor (ppq));

    if (sampleRate > 0.0f)
        position.setTimeInSeconds ((double) samples / (double) sampleRate);
}

void CustomPlayHead::setBpm (float bpm)
{
    position.setBpm ((double) bpm);
}

void CustomPlayHead::copyPositionFrom (juce::AudioPlayHead* host)
{
    if (host == nullptr)
        return;

    const auto hostPosition = host->getPosition();

    if (! hostPosition.hasValue())
        return;

    if (const auto sig = hostPosition->getTimeSignature())
        position.setTimeSignature (*sig);

    // The host's tempo comes first, then the one already held, then 120.
    position.setBpm (hostPosition->getBpm().orFallback (position.getBpm().orFallback (120.0)));
    position.setIsPlaying (hostPosition->getIsPlaying());
    position.setIsRecording (hostPosition->getIsRecording());
    position.setIsLooping (hostPosition->getIsLooping());

    const auto ppq = hostPosition->getPpqPosition().orFallback (previousPpq);
    position.setPpqPosition (ppq);
    // Both positions are equal after a copy, whereas after advance() this one lies a block behind.
    previousPpq = ppq;

    position.setPpqPositionOfLastBarStart (hostPosition->getPpqPositionOfLastBarStart().orFallback (0.0));
    position.setFrameRate (hostPosition->getFrameRate());
    // Passed on as optionals, so a time the host lacks becomes unset here too.
    position.setTimeInSeconds (hostPosition->getTimeInSeconds());
    position.setTimeInSamples (hostPosition->getTimeInSamples());
}

int32_t CustomPlayHead::getBeatsPerBar() const
{
    if (const auto sig = position.getTimeSignature())
        return sig->numerator;

    return 4;
}

int32_t CustomPlayHead::getBeatInBar() const
{
    const auto ppq = position.getPpqPosition().orFallback (0.0);
    const auto numerator = position.getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature {}).numerator;

    if (numerator == 0)
        return 1;

    // With 4 beats, a position of 5.7 truncates to 5 and gives beat 2.
    return (int32_t) ((int64_t) ppq % numerator) + 1;
}
