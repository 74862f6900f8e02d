#include "AsyncCallback.h"

namespace
{
// Callbacks waiting for the message thread, newest first. Any thread pushes;
// only the drain (and cancel) take them off, under drainLock.
std::atomic<AsyncCallback*> listHead { nullptr };

juce::CriticalSection& drainLock()
{
    static juce::CriticalSection lock;
    return lock;
}
} // namespace

// The part of the list the drain is working through; guarded by drainLock.
static AsyncCallback* draining = nullptr;
static bool isDispatching = false;

void AsyncCallback::link (AsyncCallback* c) noexcept
{
    auto* head = listHead.load (std::memory_order_relaxed);

    do
    {
        c->next = head;
    } while (! listHead.compare_exchange_weak (head, c, std::memory_order_release, std::memory_order_relaxed));
}

void AsyncCallback::cancel()
{
    // Held by the drain while a callback runs, so a cancel from another thread
    // waits for a running call of this one to end.
    const juce::ScopedLock sl (drainLock());
    pending = false;

    if (! linked.load())
        return;

    for (auto** p = &draining; *p != nullptr; p = &(*p)->next)
    {
        if (*p == this)
        {
            *p = next;
            linked = false;
            return;
        }
    }

    // Other threads may push meanwhile: take the whole list and put the others back.
    for (auto* c = listHead.exchange (nullptr, std::memory_order_acquire); c != nullptr;)
    {
        auto* following = c->next;

        if (c != this)
            link (c);

        c = following;
    }

    linked = false;
}

int AsyncCallback::dispatchPending()
{
    const juce::ScopedLock sl (drainLock());

    // A callback that ends up draining again leaves the rest to the outer drain.
    if (isDispatching)
        return 0;

    const juce::ScopedValueSetter<bool> dispatchingNow (isDispatching, true);

    // Only what was triggered before now, oldest first: a callback that triggers
    // itself again waits for the next drain instead of looping here.
    AsyncCallback* ordered = nullptr;

    for (auto* c = listHead.exchange (nullptr, std::memory_order_acquire); c != nullptr;)
    {
        auto* following = c->next;
        c->next = ordered;
        ordered = c;
        c = following;
    }

    draining = ordered;
    int ran = 0;

    while (draining != nullptr)
    {
        auto* c = draining;
        draining = c->next;

        // Unlinked before the flag is taken: a trigger from here on links it again.
        c->linked = false;

        if (c->pending.exchange (false) && c->callback)
        {
            c->callback();
            ++ran;
        }
    }

    return ran;
}
