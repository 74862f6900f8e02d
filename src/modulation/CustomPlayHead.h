#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

/** The process-wide transport every processor and modulator reads: tempo, time
    signature, position in quarter notes and bar start. The top-level processor
    advances it by each block (standalone, or a plug-in with its own tempo) or
    copies the host's position into it. Bars are counted in quarter notes by the
    time signature's numerator.

    The audio thread writes it and the UI reads it without a lock, as plain fields.
*/
class CustomPlayHead : public juce::AudioPlayHead,
                       public juce::ChangeBroadcaster
{
public:
    CustomPlayHead();

    juce::Optional<PositionInfo> getPosition() const override { return position; }
    bool canControlTransport() override { return false; }
    void transportPlay (bool) override {}
    void transportRecord (bool) override {}
    void transportRewind() override {}

    /** Moves the position on by one block of numSamples at sampleRate (> 0). */
    void advance (int32_t numSamples, float sampleRate);
    void setBpm (float bpm);
    /** Takes over the host's position; a null host or one without a position changes nothing. */
    void copyPositionFrom (juce::AudioPlayHead* host);

    int32_t getBeatsPerBar() const;
    /** The beat within the bar, counted from 1. */
    int32_t getBeatInBar() const;

    double getPreviousPpq() const noexcept { return previousPpq; }

    PositionInfo position;
    double previousPpq = 0.0;
};
