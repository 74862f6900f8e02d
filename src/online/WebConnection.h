#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** One request to the web service, and the rules every connection of the
    program follows:

    - the API base URL is a setting; empty means offline, and then nothing is
      opened at all;
    - only https is used, except plain http to this computer (127.x.x.x or
      localhost), which the tests' stand-in server needs;
    - addresses on this computer are reached only when the API base URL is on
      this computer too, so a link in a reply cannot reach a local service;
    - a reply body larger than maxReplyBytes is refused;
    - redirects are not followed, so a reply cannot lead a request elsewhere;
    - a status outside 200..299, a cut-off reply or a cancelled transfer is a
      failure: the caller gets an empty text and never an error page as data.

    A connection is cancellable from any thread, so a thread that is blocked in
    it can be stopped and joined.
*/
class WebConnection
{
public:
    struct Reply
    {
        int status = 0;         // 0 when no reply arrived
        juce::String text;      // empty unless succeeded
        bool succeeded = false; // complete transfer with a status of 200..299
    };

    static bool isSuccessStatus (int status) noexcept { return status >= 200 && status < 300; }

    /** The largest reply body read; a longer one (or one announced longer) fails. */
    static constexpr juce::int64 maxReplyBytes = 16 * 1024 * 1024;

    WebConnection() = default;
    ~WebConnection() = default;

    /** Sends url with its parameters in the post data (multipart form data when it
        carries files) and reads the whole reply, up to maxReplyBytes. timeoutMs bounds connecting and
        any stall of the transfer. shouldStop is polled while sending and reading;
        without one the calling thread's exit signal is used. */
    Reply post (const juce::URL& url,
                int timeoutMs,
                const juce::String& extraHeaders = {},
                std::function<bool()> shouldStop = {});

    /** Any thread: ends a running post() at once and makes later ones return empty. */
    void cancel();

    bool isCancelled() const;

    //==============================================================================
    /** The API base URL ending in "/", or an empty text when offline (no URL set,
        or one that is neither https nor http to this computer). */
    static juce::String getApiBaseUrl();

    /** True when the program is online and url may be opened. */
    static bool isAllowedUrl (const juce::URL& url);

    /** True when url's host names this computer (localhost, or a loopback or
        unspecified address in any notation). */
    static bool isLocalUrl (const juce::URL& url);

    /** https anywhere, or http to a loopback host. */
    static bool isSecureOrLoopback (const juce::URL& url);

    /** True for a request to the web service itself (below the API base URL). */
    static bool isApiUrl (const juce::URL& url);

    /** Applies the rules every connection follows to a stream that is not yet
        connected: the (filtered) time-out, no redirects, and the extra headers. */
    static void prepareStream (juce::WebInputStream& stream, const juce::URL& url, int timeoutMs, const juce::String& extraHeaders);

    /** Sees every connection's URL and time-out before it opens and returns the
        time-out to use; tests shorten or record time-outs with it. */
    using TimeoutFilter = std::function<int (const juce::URL&, int timeoutMs)>;
    static void setTimeoutFilter (TimeoutFilter filter);
    static int timeoutFor (const juce::URL& url, int timeoutMs);

private:
    bool shouldAbort (const std::function<bool()>& shouldStop) const;

    mutable juce::CriticalSection lock;
    juce::WebInputStream* active = nullptr;
    bool cancelled = false;

    JUCE_DECLARE_NON_COPYABLE (WebConnection)
};
