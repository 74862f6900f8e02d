#pragma once

#include "parameters/MySharedData.h"

#include <cmath>

/** Measure lengths as the rhythmic effects use them: samplesPerMeasure, kept
    between 16 samples and 16 seconds of the shared rate, so a tempo near 0 or in
    the millions neither asks for gigabytes nor leaves steps of no length. */
namespace RhythmTiming
{
inline int maxMeasureSamples (double sampleRate) noexcept
{
    return (int) juce::jlimit (16.0, 16.0 * 192000.0, 16.0 * (sampleRate > 0.0 ? sampleRate : 44100.0));
}

inline int measureSamples (const MySharedData& shared) noexcept
{
    return juce::jlimit (16, maxMeasureSamples (shared.deviceSetup.sampleRate.get()), shared.samplesPerMeasure());
}

/** The transport's play state and position in quarter notes (0 when missing or not finite). */
struct PlayState
{
    bool playing = false;
    bool hasPosition = false;
    double ppq = 0.0;
    double bpm = 0.0; // as reported; 0 when missing
    int numerator = 0; // 0 when missing
};

inline PlayState readPlayState (const MySharedData& shared) noexcept
{
    PlayState s;
    const auto position = shared.playHead.getPosition();

    if (! position.hasValue())
        return s;

    s.playing = position->getIsPlaying();

    if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && std::isfinite (*ppq))
    {
        s.hasPosition = true;
        s.ppq = *ppq;
    }

    if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite (*bpm))
        s.bpm = *bpm;

    if (const auto sig = position->getTimeSignature())
        s.numerator = sig->numerator;

    return s;
}
} // namespace RhythmTiming
