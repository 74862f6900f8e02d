/*
 * Keeps one working position and publishes whole copies of it for readers on other threads. The
 * processor that holds the transport moves the position by one block or copies the host's, and
 * both paths end in publish(), which writes a numbered snapshot. getPosition() copies the newest
 * snapshot and retries if the number moved meanwhile. A tempo request waits in its own atomic,
 * laid over what readers get until the next block takes it into the working position.
 */
#include "CustomPlayHead.h"

#include <cstring>

CustomPlayHead::CustomPlayHead()
{
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    position.setFrameRate (juce::AudioPlayHead::FrameRate().withBaseRate (30));
    position.setPpqPositionOfLastBarStart (0.0);
    position.setPpqPosition (0.0);
    position.setBpm (120.0);
    position.setIsPlaying (true);
    publish();
}

void CustomPlayHead::publish() noexcept
{
    const auto seq = sequence.load (std::memory_order_relaxed);
    sequence.store (seq + 1, std::memory_order_relaxed); // odd: being written
    std::atomic_thread_fence (std::memory_order_release);
    static_assert (std::is_trivially_copyable_v<PositionInfo>);
    uint64_t words[snapshotWords] {};
    std::memcpy (words, &position, sizeof (PositionInfo));

    // Writes the snapshot that readers are not directed to: at sequence 2 they read index 1, so
    // this fills index 0, and sequence 4 then points them there.
    for (size_t i = 0; i < snapshotWords; ++i)
        snapshots[(seq / 2 + 1) % 2][i].store (words[i], std::memory_order_relaxed);

    sequence.store (seq + 2, std::memory_order_release);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> CustomPlayHead::getPosition() const
{
    PositionInfo copy;

    for (;;)
    {
        const auto before = sequence.load (std::memory_order_acquire);

        if ((before & 1u) == 0)
        {
            uint64_t words[snapshotWords];

            for (size_t i = 0; i < snapshotWords; ++i)
                words[i] = snapshots[(before / 2) % 2][i].load (std::memory_order_relaxed);

            std::atomic_thread_fence (std::memory_order_acquire);
            std::memcpy (&copy, words, sizeof (PositionInfo));

            // An unchanged number proves that no publish began during the copy; otherwise the
            // words may be mixed, and the loop copies again.
            if (sequence.load (std::memory_order_relaxed) == before)
                break;
        }
    }

    if (const auto bpm = requestedBpm.load(); bpm > 0.0)
        copy.setBpm (bpm);

    return copy;
}

void CustomPlayHead::takeRequestedTempo() noexcept
{
    auto bpm = requestedBpm.load();

    if (bpm > 0.0)
    {
        position.setBpm (bpm);
        requestedBpm.compare_exchange_strong (bpm, 0.0); // unless a newer tempo came in meanwhile
    }
}

bool CustomPlayHead::claim (const void* processor) noexcept
{
    const auto now = juce::Time::getMillisecondCounter();
    auto current = holder.load();

    // The unsigned difference stays right when the millisecond counter wraps. With a last call at
    // 1000, another processor can take over from 1251 on. The exchange fails if someone else got
    // in first, and the reload below then settles who holds it.
    if (current != processor && (current == nullptr || now - holderLastMs.load() > 250))
        holder.compare_exchange_strong (current, processor);

    if (holder.load() != processor)
        return false;

    holderLastMs = now;
    return true;
}

void CustomPlayHead::release (const void* processor) noexcept
{
    auto expected = processor;
    holder.compare_exchange_strong (expected, nullptr);
}

void CustomPlayHead::advance (int32_t numSamples, float sampleRate)
{
    takeRequestedTempo();
    position.setIsPlaying (true);

    const auto samples = position.getTimeInSamples().orFallback (0) + numSamples;
    position.setTimeInSamples (samples);

    previousPpq = position.getPpqPosition().orFallback (0.0);
    const auto bpm = position.getBpm().orFallback (120.0);
    // Quarter notes in this block: 512 samples at 48000 Hz and 120 BPM give 2 * 512 / 48000, about
    // 0.0213.
    const float increment = (float) bpm / 60.0f * (float) numSamples / sampleRate;
    const auto ppq = previousPpq + (double) increment;
    position.setPpqPosition (ppq);

    const auto lastBarStart = position.getPpqPositionOfLastBarStart().orFallback (0.0);
    const auto numerator = position.getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature {}).numerator;

    // In 4/4 with the bar start at 0, reaching 4.01 moves the bar start to 4.
    if (ppq - lastBarStart > (double) numerator)
        position.setPpqPositionOfLastBarStart (std::floor (ppq));

    if (sampleRate > 0.0f)
        position.setTimeInSeconds ((double) samples / (double) sampleRate);

    publish();
}

void CustomPlayHead::setBpm (float bpm)
{
    requestedBpm = (double) bpm;
}

void CustomPlayHead::copyPositionFrom (juce::AudioPlayHead* host)
{
    if (host == nullptr)
        return;

    // Clears a pending request before the host's tempo is stored; left pending, it would keep
    // covering that tempo in getPosition().
    takeRequestedTempo();

    const auto hostPosition = host->getPosition();

    if (! hostPosition.hasValue())
        return;

    if (const auto sig = hostPosition->getTimeSignature())
        position.setTimeSignature (*sig);

    // A host without a tempo leaves ours standing, and one without a ppq repeats the last one.
    // Times it doesn't give are cleared instead, and advance() then counts samples from 0.
    position.setBpm (hostPosition->getBpm().orFallback (position.getBpm().orFallback (120.0)));
    position.setIsPlaying (hostPosition->getIsPlaying());
    position.setIsRecording (hostPosition->getIsRecording());
    position.setIsLooping (hostPosition->getIsLooping());

    const auto ppq = hostPosition->getPpqPosition().orFallback (previousPpq);
    position.setPpqPosition (ppq);
    previousPpq = ppq;

    position.setPpqPositionOfLastBarStart (hostPosition->getPpqPositionOfLastBarStart().orFallback (0.0));
    position.setFrameRate (hostPosition->getFrameRate());
    position.setTimeInSeconds (hostPosition->getTimeInSeconds());
    position.setTimeInSamples (hostPosition->getTimeInSamples());
    publish();
}

int32_t CustomPlayHead::getBeatsPerBar() const
{
    if (const auto sig = getPosition()->getTimeSignature())
        return sig->numerator;

    return 4;
}

int32_t CustomPlayHead::getBeatInBar() const
{
    const auto current = *getPosition();
    const auto ppq = current.getPpqPosition().orFallback (0.0);
    const auto numerator = current.getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature {}).numerator;

    if (numerator == 0)
        return 1;

    // Counted from ppq 0, not from the stored bar start: 5.7 in 4/4 gives 5 % 4 + 1 = 2. The check
    // above keeps a zero numerator out of the modulo.
    return (int32_t) ((int64_t) ppq % numerator) + 1;
}
