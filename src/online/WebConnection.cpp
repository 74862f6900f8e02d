/*
 * Posts to the web service over a stream that another thread can cancel, and decides which
 * addresses may be contacted. post() checks the address, publishes its stream in active under the
 * lock, reads a bounded reply and withdraws the stream again, while cancel() uses the same lock to
 * reach it. Two host tests differ on purpose: isLoopbackHost() is narrow because it permits plain
 * http, and namesThisComputer() is wide because it forbids links to this computer.
 */
#include "WebConnection.h"

#include "base/ProductConfig.h"
#include "base/StopRequests.h"

#include <arpa/inet.h>

namespace
{
struct FilterStore
{
    juce::CriticalSection lock;
    WebConnection::TimeoutFilter filter;
};

FilterStore& filterStore()
{
    static FilterStore store;
    return store;
}

bool isLoopbackHost (const juce::String& host)
{
    if (host.equalsIgnoreCase ("localhost"))
        return true;

    // Strictly a dotted IPv4 address in 127/8: anything else, such as user
    // information in front of another host, is not loopback.
    if (! host.containsOnly ("0123456789."))
        return false;

    const auto parts = juce::StringArray::fromTokens (host, ".", {});

    if (parts.size() != 4 || parts[0] != "127")
        return false;

    // The length test comes before the conversion, so a long run of digits cannot overflow into a
    // small number.
    for (const auto& part : parts)
        if (part.isEmpty() || part.length() > 3 || part.getIntValue() > 255)
            return false;

    return true;
}

/** The host a connection to url would reach, the way the network library reads
    it: after any user information, an IPv6 address without its brackets. */
juce::String connectionHostOf (const juce::URL& url)
{
    // The order of the cuts matters: user@[::1]:8080/x loses its path first, then the user part,
    // leaving [::1]:8080 and finally ::1. Cutting at the @ first would let one in the path pass
    // for user information.
    auto rest = url.toString (false).fromFirstOccurrenceOf ("://", false, false);
    rest = rest.upToFirstOccurrenceOf ("/", false, false)
               .upToFirstOccurrenceOf ("?", false, false)
               .upToFirstOccurrenceOf ("#", false, false)
               .fromLastOccurrenceOf ("@", false, false);

    if (rest.startsWithChar ('['))
        return rest.substring (1).upToFirstOccurrenceOf ("]", false, false);

    return rest.upToFirstOccurrenceOf (":", false, false);
}

/** True for every way of naming this computer that a connection would accept:
    localhost, and loopback or unspecified addresses in any notation (127.1,
    0x7f000001, ::1, ::ffff:127.0.0.1, 0.0.0.0). */
bool namesThisComputer (juce::String host)
{
    host = host.trim().toLowerCase();

    // A trailing dot only marks a name as fully qualified, so "localhost." has to count as
    // localhost.
    while (host.endsWithChar ('.'))
        host = host.dropLastCharacters (1);

    if (host.isEmpty())
        return false;

    if (host == "localhost" || host.endsWith (".localhost"))
        return true;

    in_addr v4 {};

    // inet_aton reads the short, octal and hexadecimal forms too.
    if (::inet_aton (host.toRawUTF8(), &v4) != 0)
    {
        const auto first = ntohl (v4.s_addr) >> 24;
        return first == 127 || first == 0;
    }

    in6_addr v6 {};

    // inet_pton() does not take a zone, so ::1%lo is tested as ::1.
    if (::inet_pton (AF_INET6, host.upToFirstOccurrenceOf ("%", false, false).toRawUTF8(), &v6) == 1)
    {
        if (IN6_IS_ADDR_LOOPBACK (&v6) || IN6_IS_ADDR_UNSPECIFIED (&v6))
            return true;

        if (IN6_IS_ADDR_V4MAPPED (&v6) || IN6_IS_ADDR_V4COMPAT (&v6))
            return v6.s6_addr[12] == 127 || v6.s6_addr[12] == 0;
    }

    return false;
}

class StopCheck : public juce::WebInputStream::Listener
{
public:
    explicit StopCheck (std::function<bool()> shouldAbortFn) : shouldAbort (std::move (shouldAbortFn)) {}

    // Returning false stops the upload, so a request can be given up while its data is still being
    // sent.
    bool postDataSendProgress (juce::WebInputStream&, int, int) override { return ! shouldAbort(); }

private:
    std::function<bool()> shouldAbort;
};
} // namespace

WebConnection::Reply WebConnection::post (const juce::URL& url,
                                          int timeoutMs,
                                          const juce::String& extraHeaders,
                                          std::function<bool()> shouldStop)
{
    if (! isAllowedUrl (url))
        return {};

    juce::WebInputStream stream (url, true);
    prepareStream (stream, url, timeoutMs, extraHeaders);

    {
        const juce::ScopedLock sl (lock);

        // Tested under the same lock that publishes the stream: a cancel() is either seen here or
        // finds active set, and none falls in between.
        if (cancelled)
            return {};

        active = &stream;
    }

    StopCheck stopCheck ([this, &shouldStop] { return shouldAbort (shouldStop); });

    Reply reply;
    juce::MemoryOutputStream body;
    bool complete = false;

    if (stream.connect (&stopCheck) && ! shouldAbort (shouldStop))
    {
        reply.status = stream.getStatusCode();

        juce::HeapBlock<char> buffer (8192);

        // An error page is never read: its text must not reach the caller as data.
        // Neither is a reply larger than any the service sends, announced or not.
        const bool tooLong = stream.getTotalLength() > maxReplyBytes;

        while (isSuccessStatus (reply.status) && ! tooLong && ! shouldAbort (shouldStop))
        {
            const auto numRead = stream.read (buffer.get(), 8192);

            if (numRead > 0)
            {
                // Tested before the write, so body stays within the limit even when the service
                // announced no length. Breaking off leaves complete false.
                if ((juce::int64) body.getDataSize() + numRead > maxReplyBytes)
                    break;

                body.write (buffer.get(), (size_t) numRead);
                continue;
            }

            // A read that brings nothing may be the end or a failure. Only a stream that ended
            // without an error counts, so a reply cut off halfway is not passed on as whole.
            complete = stream.isExhausted() && ! stream.isError();
            break;
        }
    }

    {
        const juce::ScopedLock sl (lock);
        // The stream is a local object, so active must be cleared before it goes. Keep any new
        // return out of the stretch between setting and clearing it, or cancel() would reach a
        // destroyed stream.
        active = nullptr;
    }

    // The status is kept even though the text is not, so the caller can still tell an error status
    // from no reply.
    if (! complete || ! isSuccessStatus (reply.status) || shouldAbort (shouldStop))
        return { reply.status, {}, false };

    reply.text = juce::String::createStringFromData (body.getData(), (int) body.getDataSize());
    reply.succeeded = true;
    return reply;
}

void WebConnection::cancel()
{
    const juce::ScopedLock sl (lock);
    cancelled = true;

    // Called with the lock held: post() needs that lock to clear active, so the stream cannot be
    // destroyed during this call.
    if (active != nullptr)
        active->cancel();
}

bool WebConnection::isCancelled() const
{
    const juce::ScopedLock sl (lock);
    return cancelled;
}

bool WebConnection::shouldAbort (const std::function<bool()>& shouldStop) const
{
    if (isCancelled())
        return true;

    // A given shouldStop replaces the check of the current thread and is not added to it.
    return shouldStop ? shouldStop() : currentThreadAskedToStop();
}

//==============================================================================
juce::String WebConnection::getApiBaseUrl()
{
    auto base = ProductConfig::get (ProductConfig::Keys::apiBaseUrl).trim();

    if (base.isEmpty())
        return {};

    // isApiUrl() compares by prefix. Without the closing slash, a longer host name that begins
    // with the same text would match too.
    if (! base.endsWithChar ('/'))
        base << '/';

    if (! isSecureOrLoopback (juce::URL (base)))
    {
        static juce::CriticalSection logLock;
        static juce::String lastRefused;
        const juce::ScopedLock sl (logLock);

        // This runs for every address check, so a refused address is logged once and again only
        // after a different one was refused.
        if (lastRefused != base)
        {
            lastRefused = base;
            const juce::URL refused (base);
            juce::Logger::writeToLog ("Web service address " + refused.getScheme() + "://" + refused.getDomain()
                                      + " refused: only https is allowed (or http to this computer). Working offline.");
        }

        return {};
    }

    return base;
}

bool WebConnection::isSecureOrLoopback (const juce::URL& url)
{
    const auto scheme = url.getScheme().toLowerCase();

    if (scheme == "https")
        return url.getDomain().isNotEmpty();

    return scheme == "http" && isLoopbackHost (url.getDomain());
}

bool WebConnection::isAllowedUrl (const juce::URL& url)
{
    const auto base = getApiBaseUrl();

    if (base.isEmpty())
        return false;

    // Links come from replies: one to this computer could reach a local service.
    // Only a web service that runs here itself (the tests' stand-in) may use them.
    if (isLocalUrl (url) && ! isLocalUrl (juce::URL (base)))
        return false;

    return isSecureOrLoopback (url);
}

bool WebConnection::isLocalUrl (const juce::URL& url)
{
    return namesThisComputer (connectionHostOf (url));
}

bool WebConnection::isApiUrl (const juce::URL& url)
{
    const auto base = getApiBaseUrl();
    // Every text starts with an empty one, so without the first test a missing base address would
    // make any URL count as the service's.
    return base.isNotEmpty() && url.toString (false).startsWith (base);
}

void WebConnection::prepareStream (juce::WebInputStream& stream, const juce::URL& url, int timeoutMs, const juce::String& extraHeaders)
{
    // Redirects are not followed, because their target would not have passed isAllowedUrl().
    stream.withConnectionTimeout (timeoutFor (url, timeoutMs)).withNumRedirectsToFollow (0);

    if (extraHeaders.isNotEmpty())
        stream.withExtraHeaders (extraHeaders);
}

void WebConnection::setTimeoutFilter (TimeoutFilter filter)
{
    auto& store = filterStore();
    const juce::ScopedLock sl (store.lock);
    store.filter = std::move (filter);
}

int WebConnection::timeoutFor (const juce::URL& url, int timeoutMs)
{
    TimeoutFilter filter;

    {
        auto& store = filterStore();
        const juce::ScopedLock sl (store.lock);
        // Copied so that the filter runs outside the lock and a slow one holds up no other
        // request.
        filter = store.filter;
    }

    return filter ? filter (url, timeoutMs) : timeoutMs;
}
