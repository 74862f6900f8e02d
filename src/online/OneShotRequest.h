#pragma once

#include "online/API_Adaptor.h"

#include <atomic>
#include <functional>
#include <memory>

/** Runs one synchronous call of a web client on a worker thread, so the message
    thread never waits for the service, and hands the reply back on the message
    thread. One call at a time; the owner keeps its form disabled while isBusy().
    Destroying it cancels the call and joins the worker; a reply that arrives after
    that is dropped. Start and destruction on the message thread.
*/
class OneShotRequest : private juce::Thread
{
public:
    using Work = std::function<juce::ValueTree (API_Adaptor&)>;
    using Done = std::function<void (juce::ValueTree)>;

    OneShotRequest();
    ~OneShotRequest() override;

    /** Starts work on the worker; done gets its reply on the message thread.
        Returns false (doing nothing) while an earlier call is still busy. */
    bool start (Work work, Done done);

    /** True from start() until done has run. */
    bool isBusy() const noexcept { return busy.load(); }

private:
    void run() override;

    std::unique_ptr<API_Adaptor> client;
    Work pendingWork;
    Done pendingDone;
    std::atomic<bool> busy { false };
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OneShotRequest)
};
