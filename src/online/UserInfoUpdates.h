#pragma once

#include "online/OneShotRequest.h"

/** Sends edits of the user's profile fields to the web service off the message
    thread, one request at a time; edits made while one is on its way wait and go
    together in the next. Message thread only. */
class UserInfoUpdates
{
public:
    UserInfoUpdates() = default;

    /** Queues a field's new value and sends it unless a request is on its way. */
    void send (const juce::Identifier& field, const juce::var& value);

    bool isSending() const noexcept { return sender.isBusy(); }

private:
    void sendPending();

    juce::ValueTree unsent { "userInfo" };
    OneShotRequest sender;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserInfoUpdates)
};
