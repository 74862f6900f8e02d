#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

/** The base of an immutable version that a RealtimePublisher hands to the audio thread. */
struct RealtimeVersion : public juce::ReferenceCountedObject
{
    uint64_t generation = 0;
};

/** Hands immutable versions of some state (a modulator list, a link list) from
    the thread that edits them to one audio thread, without locks or allocation
    on the audio side.

    The editor publish()es a new version; the audio thread acquire()s the latest
    at a point of its choosing (a block start) and uses it until it acquires
    again. A replaced version is freed on the editing thread once the audio
    thread has moved past it, never by the audio thread.
*/
template <typename VersionType>
class RealtimePublisher
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<VersionType>;

    RealtimePublisher() = default;
    ~RealtimePublisher() = default;

    /** Editing thread: makes v the version the audio thread gets next. */
    void publish (Ptr v)
    {
        jassert (v != nullptr);
        const juce::ScopedLock sl (lock);

        v->generation = ++generation;

        if (current != nullptr)
            retired.push_back (current);

        current = v;
        published.store (v.get(), std::memory_order_release);
        collectLocked();
    }

    /** Editing thread: the latest published version. */
    Ptr getLatest() const
    {
        const juce::ScopedLock sl (lock);
        return current;
    }

    /** Audio thread: takes the latest version; it stays valid until the next acquire(). */
    VersionType* acquire() noexcept
    {
        auto* v = published.load (std::memory_order_acquire);

        if (v != nullptr)
            acquiredGeneration.store (v->generation, std::memory_order_release);

        return v;
    }

    /** Editing thread: frees replaced versions the audio thread has moved past. */
    void collect()
    {
        const juce::ScopedLock sl (lock);
        collectLocked();
    }

    int getNumRetired() const
    {
        const juce::ScopedLock sl (lock);
        return (int) retired.size();
    }

private:
    void collectLocked()
    {
        const auto inUse = acquiredGeneration.load (std::memory_order_acquire);
        retired.erase (std::remove_if (retired.begin(), retired.end(), [inUse] (const Ptr& v) { return v->generation < inUse; }),
                       retired.end());
    }

    juce::CriticalSection lock;
    Ptr current;
    std::vector<Ptr> retired;
    uint64_t generation = 0;
    std::atomic<VersionType*> published { nullptr };
    std::atomic<uint64_t> acquiredGeneration { 0 };

    JUCE_DECLARE_NON_COPYABLE (RealtimePublisher)
};
