#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** Audio storage whose capacity only grows, and only off the audio thread. The
    audio thread works on a prefix of it (view); when it needs more than there is,
    it asks, and a later call of service() on a non-audio thread makes a larger
    store, swaps it in and hands the old one to DeferredRelease. */
class GrowingAudioStore
{
public:
    explicit GrowingAudioStore (int numChannels = 2)
        : channels (numChannels)
    {
    }
    ~GrowingAudioStore();

    /** Non-audio thread: makes sure the store holds at least samples per channel (cleared). */
    void reserve (int samples);
    /** Non-audio thread: meets the audio thread's last request; true when it swapped in a store. */
    bool service();

    /** Audio thread: points view at the first samples of the store. When the store is
        smaller, asks for more and returns false (view is then left as it was). */
    bool view (juce::AudioBuffer<float>& out, int samples) noexcept;

    /** Changes whenever a new store is swapped in (audio thread). */
    const void* identity() const noexcept { return live.load (std::memory_order_acquire); }
    int getCapacity() const noexcept;
    int getRequested() const noexcept { return wanted.load(); }

private:
    struct Storage : juce::ReferenceCountedObject
    {
        Storage (int ch, int n)
            : buffer (ch, n)
        {
            buffer.clear();
        }
        juce::AudioBuffer<float> buffer;
    };

    juce::SpinLock ownerLock; // prepare and the service timer may run on different threads
    juce::ReferenceCountedObjectPtr<Storage> owned; // non-audio threads, under ownerLock
    std::atomic<Storage*> live { nullptr };
    std::atomic<int> wanted { 0 };
    int channels;

    JUCE_DECLARE_NON_COPYABLE (GrowingAudioStore)
};
