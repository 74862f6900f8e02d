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

    /** Writes source into a view of the store at position, wrapping at its end.
        Audio thread. The displays read these samples while they are written; this
        one entry point lets the thread checker know those reads are expected. */
    static void record (juce::AudioBuffer<float>& view, int position, const juce::AudioBuffer<float>& source) noexcept;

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

public:
    /** A counted reference to the store that was live when it was taken, for readers
        off the audio thread (displays): the store outlives the handle even when a
        larger one is swapped in meanwhile. Its length is what the audio thread last
        viewed, never more than the store holds. */
    class ReadHandle
    {
    public:
        ReadHandle() = default;

        bool isValid() const noexcept { return store != nullptr && used > 0; }
        int getNumChannels() const noexcept { return store != nullptr ? store->buffer.getNumChannels() : 0; }
        int getNumSamples() const noexcept { return used; }
        /** Null without a store or for a channel it does not have. */
        const float* getReadPointer (int channel) const noexcept;

    private:
        friend class GrowingAudioStore;
        juce::ReferenceCountedObjectPtr<Storage> store;
        int used = 0;
    };

    /** Non-audio thread: a handle on the live store. */
    ReadHandle read() const;

private:

    mutable juce::SpinLock ownerLock; // prepare and the service timer may run on different threads
    juce::ReferenceCountedObjectPtr<Storage> owned; // non-audio threads, under ownerLock
    std::atomic<Storage*> live { nullptr };
    std::atomic<int> wanted { 0 };
    std::atomic<int> viewed { 0 }; // samples the audio thread last viewed
    int channels;

    JUCE_DECLARE_NON_COPYABLE (GrowingAudioStore)
};
