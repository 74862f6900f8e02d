#pragma once

#include <juce_events/juce_events.h>

#include <memory>

/** Holds the message-manager lock while a thread other than the message thread
    edits what the message thread also touches; does nothing on the message thread. */
struct MessageThreadGuard
{
    MessageThreadGuard()
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            lock = std::make_unique<juce::MessageManagerLock> (juce::Thread::getCurrentThread());
    }

    /** False when the calling thread was asked to stop before the lock came. */
    bool gained() const { return lock == nullptr || lock->lockWasGained(); }

    std::unique_ptr<juce::MessageManagerLock> lock;
};
