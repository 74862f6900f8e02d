/*
 * Lends the audio thread a prefix of a buffer that only other threads replace. view() notes a
 * shortfall in wanted, service() later meets it through reserve(), and reserve() publishes the new
 * store in live, which the audio thread reads without a lock. Displays copy the counted pointer
 * under ownerLock instead, so their store stays alive through a swap.
 */
#include "GrowingAudioStore.h"

#include "base/DeferredRelease.h"
#include "dsp/RingWithRamp.h"

GrowingAudioStore::~GrowingAudioStore()
{
    live.store (nullptr);
}

// A larger store starts out silent: nothing is copied over from the old one.
void GrowingAudioStore::reserve (int samples)
{
    samples = juce::jmax (1, samples);
    const juce::SpinLock::ScopedLockType lock (ownerLock);

    if (owned != nullptr && owned->buffer.getNumSamples() >= samples)
        return;

    juce::ReferenceCountedObjectPtr<Storage> fresh (new Storage (channels, samples));
    auto old = owned;
    owned = fresh;
    live.store (fresh.get(), std::memory_order_release);

    // The audio thread may still be working through the raw pointer it loaded from live, so the
    // old store is handed on rather than dropped here.
    if (old != nullptr)
        DeferredRelease::retain (juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject> (old.get()));
}

bool GrowingAudioStore::service()
{
    const int need = wanted.load();

    if (need <= getCapacity())
        return false;

    reserve (need);
    return true;
}

bool GrowingAudioStore::view (juce::AudioBuffer<float>& out, int samples) noexcept
{
    auto* s = live.load (std::memory_order_acquire);

    if (s == nullptr || samples > s->buffer.getNumSamples() || samples < 1)
    {
        // Keeps the largest request: after 96000, a request for 48000 leaves 96000 standing.
        if (samples > wanted.load (std::memory_order_relaxed))
            wanted.store (samples, std::memory_order_relaxed);

        return false;
    }

    if (out.getNumChannels() > 0)
        out.getWritePointer (0); // a view flagged clear may not be re-pointed

    out.setDataToReferTo (s->buffer.getArrayOfWritePointers(), channels, samples);
    viewed.store (samples, std::memory_order_release);
    return true;
}

int GrowingAudioStore::getCapacity() const noexcept
{
    auto* s = live.load (std::memory_order_acquire);
    return s != nullptr ? s->buffer.getNumSamples() : 0;
}

GrowingAudioStore::ReadHandle GrowingAudioStore::read() const
{
    ReadHandle handle;
    {
        // Only non-audio threads take this lock: the audio thread reads live alone.
        const juce::SpinLock::ScopedLockType lock (ownerLock);
        handle.store = owned;
    }

    // viewed may belong to a store swapped in after owned was copied, so it is cut to what this
    // one holds.
    if (handle.store != nullptr)
        handle.used = juce::jlimit (0, handle.store->buffer.getNumSamples(), viewed.load (std::memory_order_acquire));

    return handle;
}

const float* GrowingAudioStore::ReadHandle::getReadPointer (int channel) const noexcept
{
    if (store == nullptr || channel < 0 || channel >= store->buffer.getNumChannels())
        return nullptr;

    return store->buffer.getReadPointer (channel);
}

void GrowingAudioStore::record (juce::AudioBuffer<float>& view, int position, const juce::AudioBuffer<float>& source) noexcept
{
    writeRingWithRamp (view, position, source, 1.0f, 1.0f);
}
