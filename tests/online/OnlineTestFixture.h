#pragma once

#include "StandInServer.h"
#include "TestPrinters.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "base/ProductConfig.h"
#include "online/API_Adaptor.h"
#include "online/WebConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace online_testing
{
inline juce::StringArray strings (std::initializer_list<juce::String> items)
{
    juce::StringArray array;

    for (const auto& item : items)
        array.add (item);

    return array;
}

/** Counts change messages delivered on the message thread. */
struct ChangeCounter : public juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int load() const noexcept { return count.load(); }
    operator int() const noexcept { return count.load(); }

    std::atomic<int> count { 0 };
};

/** Keeps a client registered with a change counter for its lifetime. */
struct ListenedClient
{
    ListenedClient() { client->addChangeListener (&changes); }
    ~ListenedClient()
    {
        if (client != nullptr)
            client->removeChangeListener (&changes);
    }

    API_Adaptor& operator*() { return *client; }
    API_Adaptor* operator->() { return client.get(); }

    /** Destroys the client (still listened to); returns how long that took in ms. */
    double destroy()
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        client.reset();
        return juce::Time::getMillisecondCounterHiRes() - start;
    }

    ChangeCounter changes;
    std::unique_ptr<API_Adaptor> client = std::make_unique<API_Adaptor>();
};

/** Points the data folders at a temporary folder and the web client at a fresh
    stand-in server; records the time-out of every connection the client opens. */
class OnlineTest : public testing_support::TempDataFolderTest
{
protected:
    void SetUp() override
    {
        // Loopback only: no proxy may see the tests' traffic.
        ::setenv ("no_proxy", "*", 1);
        ::setenv ("NO_PROXY", "*", 1);

        ASSERT_TRUE (server.isListening());
        ProductConfig::reload();
        ProductConfig::set (ProductConfig::Keys::apiBaseUrl, server.getBaseUrl());
        API_Adaptor::setUserData (juce::ValueTree ("userData"));
        API_Adaptor::resetProcessWideFlags();

        WebConnection::setTimeoutFilter ([this] (const juce::URL& url, int timeoutMs)
        {
            const std::lock_guard<std::mutex> sl (timeoutLock);
            timeouts.emplace_back (pathOf (url), timeoutMs);
            return timeoutOverrideMs > 0 ? timeoutOverrideMs.load() : timeoutMs;
        });
    }

    void TearDown() override
    {
        WebConnection::setTimeoutFilter ({});
        ProductConfig::set (ProductConfig::Keys::apiBaseUrl, {});
    }

    juce::String pathOf (const juce::URL& url) const
    {
        return url.toString (false).fromFirstOccurrenceOf (server.getBaseUrl(), false, false);
    }

    juce::URL endpoint (const juce::String& path) const { return juce::URL (server.getBaseUrl() + path); }

    /** Time-outs recorded for connections to path, in order. */
    std::vector<int> timeoutsFor (const juce::String& path)
    {
        const std::lock_guard<std::mutex> sl (timeoutLock);
        std::vector<int> found;

        for (const auto& [p, ms] : timeouts)
            if (p == path)
                found.push_back (ms);

        return found;
    }

    bool waitForRequests (int count, int timeoutMs = testing_support::patientWaitMs)
    {
        return testing_support::runMessageLoopUntil ([&] { return server.getNumRequests() >= count; }, timeoutMs);
    }

    void signIn (const juce::String& email, int id)
    {
        auto user = API_Adaptor::getUserData();
        user.setProperty ("email", email, nullptr);
        user.setProperty ("id", id, nullptr);
    }

    StandInServer server;
    std::mutex timeoutLock;
    std::vector<std::pair<juce::String, int>> timeouts;
    std::atomic<int> timeoutOverrideMs { 0 };
};
} // namespace online_testing
