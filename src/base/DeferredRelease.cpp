#include "DeferredRelease.h"

#include <vector>

#if JUCE_LINUX
 #include <linux/membarrier.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace
{
#if JUCE_LINUX
long membarrier (int command) { return syscall (__NR_membarrier, command, 0, 0); }

/** Registers the process for expedited membarriers: true when each call then fences
    every thread of the process that is running. */
bool registerProcessFence()
{
    const auto supported = membarrier (MEMBARRIER_CMD_QUERY);

    return supported > 0 && (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0
           && (supported & MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) != 0 && (supported & MEMBARRIER_CMD_GLOBAL) != 0
           && membarrier (MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

/** Orders the caller's earlier stores before every load a running thread of the process
    makes after it, and those threads' earlier stores before the caller's later loads. The
    expedited call cannot fail once registered; the slow global one stands behind it. */
void fenceEveryRunningThread()
{
    if (membarrier (MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0)
    {
        [[maybe_unused]] const auto fenced = membarrier (MEMBARRIER_CMD_GLOBAL) == 0;
        jassert (fenced);
    }
}
#else
bool registerProcessFence() { return false; }
void fenceEveryRunningThread() {}
#endif

struct Held
{
    juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject> object;
    std::vector<std::pair<const AudioBlockCounter*, uint64_t>> stamps;
};

class Collector : private juce::Timer
{
public:
    // Before any counter exists: every block start then reads the setting it keeps.
    Collector() { AudioBlockCounter::releasesFenceAudioThreads.store (registerProcessFence(), std::memory_order_relaxed); }

    void add (AudioBlockCounter* c)
    {
        const juce::ScopedLock sl (lock);
        counters.addIfNotAlreadyThere (c);
    }

    void remove (AudioBlockCounter* c)
    {
        const juce::ScopedLock sl (lock);
        counters.removeAllInstancesOf (c);

        for (auto& h : held)
            h.stamps.erase (std::remove_if (h.stamps.begin(), h.stamps.end(), [c] (const auto& s) { return s.first == c; }),
                            h.stamps.end());
    }

    void retain (juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject> object)
    {
        if (object == nullptr)
            return;

        {
            const juce::ScopedLock sl (lock);
            Held h { std::move (object), {} };

            // The caller has just replaced the pointer to the object: that store must
            // be ordered before these loads, and so must each running audio thread's
            // latest block start before its loads (see AudioBlockCounter::blockStarted).
            std::atomic_thread_fence (std::memory_order_seq_cst);

            if (AudioBlockCounter::releasesFenceAudioThreads.load (std::memory_order_relaxed))
                fenceEveryRunningThread();

            for (auto* c : counters)
                h.stamps.emplace_back (c, c->started.load (std::memory_order_seq_cst));

            held.push_back (std::move (h));
        }

        collect();

        if (! isTimerRunning())
            startTimer (50);
    }

    int collect()
    {
        std::vector<juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject>> toDrop;
        int remaining = 0;

        {
            const juce::ScopedLock sl (lock);

            auto passed = [] (const Held& h)
            {
                return std::all_of (h.stamps.begin(), h.stamps.end(), [] (const auto& s)
                                    { return s.first->finished.load (std::memory_order_seq_cst) >= s.second; });
            };

            for (auto it = held.begin(); it != held.end();)
            {
                if (passed (*it))
                {
                    toDrop.push_back (std::move (it->object));
                    it = held.erase (it);
                }
                else
                {
                    ++it;
                }
            }

            remaining = (int) held.size();
        }

        // Dropped outside the lock: destructors may retain further objects.
        toDrop.clear();
        return remaining;
    }

    int getNumHeld()
    {
        const juce::ScopedLock sl (lock);
        return (int) held.size();
    }

private:
    void timerCallback() override
    {
        if (collect() == 0)
            stopTimer();
    }

    juce::CriticalSection lock;
    juce::Array<AudioBlockCounter*> counters;
    std::vector<Held> held;
};

Collector& collector()
{
    static Collector c;
    return c;
}
} // namespace

AudioBlockCounter::AudioBlockCounter() { collector().add (this); }
AudioBlockCounter::~AudioBlockCounter() { collector().remove (this); }

namespace DeferredRelease
{
void retain (juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject> object) { collector().retain (std::move (object)); }
int collect() { return collector().collect(); }
int getNumHeld() { return collector().getNumHeld(); }
} // namespace DeferredRelease
