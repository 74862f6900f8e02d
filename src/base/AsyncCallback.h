#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

/** Runs a function on the message thread after trigger() was called from any
    thread; several triggers before it runs coalesce into one call.

    trigger() posts nothing: it raises the callback's flag and, when the callback
    is not waiting yet, links it into a process-wide lock-free list. No lock, no
    allocation and no system call, so it is safe on the audio thread. The list is
    drained on the message thread by dispatchPending(), which the timer of every
    processor calls about 30 times a second (InternalPlugin), so a call arrives
    within one tick of its trigger.

    A pending call is dropped when the object is cancelled or destroyed; both wait
    for a call that is running on the message thread at the time.
*/
class AsyncCallback
{
public:
    explicit AsyncCallback (std::function<void()> fn) : callback (std::move (fn)) {}
    ~AsyncCallback() { cancel(); }

    /** Any thread, the audio thread included. */
    void trigger() noexcept
    {
        if (pending.load (std::memory_order_relaxed) || pending.exchange (true))
            return;

        if (! linked.exchange (true))
            link (this);
    }

    /** Drops a pending call and takes the callback out of the list. */
    void cancel();

    bool isPending() const noexcept { return pending.load(); }

    /** On the message thread: runs a pending call now instead of waiting for the drain. */
    void flush()
    {
        if (pending.exchange (false) && callback)
            callback();
    }

    /** Message thread: runs every call triggered before it started (one triggered
        meanwhile waits for the next drain); returns how many ran. */
    static int dispatchPending();

private:
    static void link (AsyncCallback* c) noexcept;

    std::function<void()> callback;
    std::atomic<bool> pending { false }; // a call is wanted
    std::atomic<bool> linked { false };  // the callback sits in the list
    AsyncCallback* next = nullptr;       // written only while linking, read by the drain

    JUCE_DECLARE_NON_COPYABLE (AsyncCallback)
};
