#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

/** The loopback listener of a Google sign-in: opens the provider's authorisation
    page in the browser and waits on 127.0.0.1 for the browser's redirect, which
    carries the authorisation code. A random state goes out with the page and must
    come back with the code; only "GET /?…" requests from 127.0.0.1 that hold it
    count, and only the first of them. The browser is answered with a neutral page:
    whether the sign-in worked is shown in the program once the code is exchanged.

    A change message (on the message thread) tells listeners that a code arrived;
    they read it with getCode() and the redirect address with getRedirectUri().
    Start and destruction on the message thread; the listener runs on its own thread
    "Partner Login Listener", whose every wait is short and checks for exit. A sign-in
    that no redirect completes ends after a bounded time, and the user is told so.
*/
class PartnerLoginManager : public juce::ChangeBroadcaster,
                            private juce::Thread
{
public:
    static constexpr int firstPort = 8080;
    static constexpr int lastPort = 8085;
    static constexpr int defaultReadLimitMs = 2000; // a connection that sends no request line by then is dropped
    static constexpr int maxRequestBytes = 4095;
    static constexpr int maxOpenConnections = 8;   // more at once are closed at once
    static constexpr int defaultWaitLimitMs = 5 * 60 * 1000; // no redirect by then: the sign-in has timed out

    PartnerLoginManager();
    ~PartnerLoginManager() override;

    /** Ends an earlier wait, binds the first free port from 8080 to 8085 on 127.0.0.1,
        starts listening there and opens the authorisation page. Returns false, after
        telling the user why, when sign-in is not configured or no port is free. */
    bool startGoogleLogin();

    /** Stops listening (nothing happens when not listening). */
    void stopListening();

    /** How long a sign-in waits for the browser's redirect; when it passes, the listener
        closes and the user is told "Google sign-in timed out". Takes effect at the next start. */
    void setWaitLimitMs (int milliseconds) noexcept { waitLimitMs = juce::jmax (0, milliseconds); }

    /** How long a connection may stay silent before it is dropped. Takes effect at the next start. */
    void setReadLimitMs (int milliseconds) noexcept { readLimitMs = juce::jmax (0, milliseconds); }

    bool isListening() const { return isThreadRunning(); }
    int getPort() const noexcept { return port.load(); }
    juce::String getRedirectUri() const;
    juce::String getCode() const;

    /** The PKCE verifier of the current sign-in; empty unless the configuration asks for PKCE. */
    juce::String getCodeVerifier() const;

    //==============================================================================
    /** The authorisation page's address; without a challenge no PKCE fields are sent. */
    static juce::URL authorisationUrl (const juce::String& endpoint, const juce::String& clientId, int port,
                                       const juce::String& state, const juce::String& codeChallenge);

    /** The decoded code of a browser request, or an empty text when the request is not a
        "GET /?…" whose query holds the expected state and a code. */
    static juce::String codeFromRequest (const juce::String& request, const juce::String& expectedState);

    /** numBytes from the system's secure random source, base64url without padding;
        empty when the source fails. */
    static juce::String secureRandomText (int numBytes);

    /** The S256 challenge of a PKCE verifier. */
    static juce::String pkceChallenge (const juce::String& verifier);

private:
    void run() override;
    bool handleRequest (juce::StreamingSocket& connection, const juce::String& request);

    std::unique_ptr<juce::StreamingSocket> listener;
    std::atomic<int> port { firstPort };
    std::atomic<int> waitLimitMs { defaultWaitLimitMs };
    std::atomic<int> readLimitMs { defaultReadLimitMs };
    juce::String state; // written on the message thread before the thread starts
    juce::String codeVerifier;
    juce::String code;
    juce::CriticalSection codeLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PartnerLoginManager)
};
