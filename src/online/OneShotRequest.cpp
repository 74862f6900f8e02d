#include "OneShotRequest.h"

OneShotRequest::OneShotRequest() : juce::Thread ("Account Request"), client (std::make_unique<API_Adaptor>()) {}

OneShotRequest::~OneShotRequest()
{
    alive->store (false);
    signalThreadShouldExit();

    // Cancelling before the call has opened its connection cancels nothing, so repeat.
    while (isThreadRunning())
    {
        client->cancelSynchronousRequests();
        waitForThreadToExit (20);
    }
}

bool OneShotRequest::start (Work work, Done done)
{
    if (busy.load())
        return false;

    stopThread (-1); // the last call's worker has posted its reply and is ending

    pendingWork = std::move (work);
    pendingDone = std::move (done);
    busy = true;

    if (! startThread())
    {
        busy = false;
        return false;
    }

    return true;
}

void OneShotRequest::run()
{
    auto reply = pendingWork (*client);

    juce::MessageManager::callAsync ([this, token = alive, reply]
    {
        // The token is only cleared on the message thread, so this check cannot race the destructor.
        if (! token->load())
            return;

        auto done = std::move (pendingDone);
        pendingWork = nullptr;
        busy = false;

        if (done)
            done (reply);
    });
}
