#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cmath>

/** The process-wide transport every processor and modulator reads: tempo, time
    signature, position in quarter notes and bar start. The top-level processor
    advances it by each block (standalone, or a plug-in with its own tempo) or
    copies the host's position into it. Bars are counted in quarter notes by the
    time signature's numerator.

    Only one processor moves it per block: the one that holds it (claim()); the
    others read it. Readers get whole positions: every change is published as a
    snapshot that getPosition() copies consistently. A tempo set from the UI is
    visible at once and taken over by the holder at its next block.
*/
class CustomPlayHead : public juce::AudioPlayHead,
                       public juce::ChangeBroadcaster
{
public:
    CustomPlayHead();

    juce::Optional<PositionInfo> getPosition() const override;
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

    /** Audio thread: true when the calling processor moves the transport this block.
        The first to ask holds it; a holder that has stopped asking for a quarter of
        a second loses it to the next one that asks. */
    bool claim (const void* processor) noexcept;
    /** The processor no longer moves the transport (its destructor). */
    void release (const void* processor) noexcept;

    /** Makes the working position the one readers see (after editing `position` directly). */
    void publish() noexcept;

    /** The working position, written only by the holder (or a test). */
    PositionInfo position;
    double previousPpq = 0.0;

private:
    void takeRequestedTempo() noexcept;

    // Each snapshot is kept as atomic words so that a reader racing the writer
    // copies torn words only, which the sequence check then throws away.
    static constexpr size_t snapshotWords = (sizeof (PositionInfo) + sizeof (uint64_t) - 1) / sizeof (uint64_t);
    using SnapshotWords = std::array<std::atomic<uint64_t>, snapshotWords>;

    SnapshotWords snapshots[2] {};
    std::atomic<uint32_t> sequence { 0 };
    std::atomic<double> requestedBpm { 0.0 }; // 0: none
    std::atomic<const void*> holder { nullptr };
    std::atomic<uint32_t> holderLastMs { 0 };
};

/** A position's tempo, else 120; a tempo that is not a finite number above 0 counts as none. */
inline double getBpmOrDefault (const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    const auto bpm = position.getBpm();
    return bpm.hasValue() && std::isfinite (*bpm) && *bpm > 0.0 ? *bpm : 120.0;
}
