#pragma once

#include <juce_events/juce_events.h>
#include <functional>

/** Runs a function on the message thread after trigger() was called from any
    thread; several triggers before it runs coalesce into one call.

    trigger() only posts the updater's pre-allocated message, so it is safe on
    the audio thread. A pending call is cancelled when the object is destroyed.
*/
class AsyncCallback : private juce::AsyncUpdater
{
public:
    explicit AsyncCallback (std::function<void()> fn) : callback (std::move (fn)) {}
    ~AsyncCallback() override { cancelPendingUpdate(); }

    void trigger() { triggerAsyncUpdate(); }
    void cancel() { cancelPendingUpdate(); }
    bool isPending() const noexcept { return isUpdatePending(); }

    /** On the message thread: runs a pending call now instead of waiting for the queue. */
    void flush() { handleUpdateNowIfNeeded(); }

private:
    void handleAsyncUpdate() override
    {
        if (callback)
            callback();
    }

    std::function<void()> callback;

    JUCE_DECLARE_NON_COPYABLE (AsyncCallback)
};
