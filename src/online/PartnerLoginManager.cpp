/*
 * Runs the browser half of an OAuth sign-in: startGoogleLogin() makes fresh random texts, binds a
 * loopback port, starts the thread and opens the authorisation page. run() then polls the listener
 * and its open connections until handleRequest() accepts a request, the time limit passes or the
 * thread is told to exit. Accepting stores the code under codeLock and sends a change message.
 * state, codeVerifier and listener have no lock of their own: they are set while the thread is
 * stopped, so stopListening() has to come before a new start touches them.
 */
#include "PartnerLoginManager.h"

#include "OnlineSupport.h"
#include "SystemBrowser.h"
#include "base/ProductConfig.h"

#include <juce_cryptography/juce_cryptography.h>

#if JUCE_LINUX || JUCE_BSD
 #include <sys/random.h>
#endif

#include <vector>

namespace
{
const juce::String loopbackAddress { "127.0.0.1" };

// Says nothing about the outcome: the code has not been exchanged yet.
const juce::String answerPage { "HTTP/1.1 200 OK\r\n"
                                "Content-Type: text/html; charset=utf-8\r\n"
                                "Connection: close\r\n\r\n"
                                "<html><body style='background-color:#223; color:#ccb; font-family:sans-serif;'>"
                                "<center><br/><br/><h1 style='color:#ff9;'>Sign-in received</h1>"
                                "<p>You can close this window and return to the application.</p></center></body></html>" };

juce::String toBase64Url (const void* data, size_t size)
{
    // Plus, slash and the padding sign have meanings of their own in a query, so the URL alphabet
    // replaces the first two and the padding is cut off.
    return juce::Base64::toBase64 (data, size).replaceCharacter ('+', '-').replaceCharacter ('/', '_').trimCharactersAtEnd ("=");
}

bool fillSecureRandom (void* buffer, size_t size)
{
#if JUCE_LINUX || JUCE_BSD
    auto* bytes = static_cast<char*> (buffer);

    // getrandom() may deliver fewer bytes than asked, so the loop moves on by what it got until
    // the buffer is full.
    while (size > 0)
    {
        const auto got = ::getrandom (bytes, size, 0);

        if (got < 0)
        {
            // A signal interrupted the call before it delivered anything; that is no failure, so
            // ask again.
            if (errno == EINTR)
                continue;

            return false;
        }

        bytes += got;
        size -= (size_t) got;
    }

    return true;
#else
    juce::ignoreUnused (buffer, size);
    return false; // no secure source wired up: no sign-in rather than a guessable state
#endif
}
} // namespace

PartnerLoginManager::PartnerLoginManager() : juce::Thread ("Partner Login Listener") {}

PartnerLoginManager::~PartnerLoginManager()
{
    stopListening();
}

void PartnerLoginManager::stopListening()
{
    // Every wait of the thread is a short slice that checks for exit, so this join is quick.
    signalThreadShouldExit();
    // -1 waits without a limit. The join must come before the reset, because run() uses the
    // listener without a lock.
    stopThread (-1);
    listener.reset();
}

juce::String PartnerLoginManager::getRedirectUri() const
{
    return "http://" + loopbackAddress + ":" + juce::String (getPort());
}

juce::String PartnerLoginManager::getCode() const
{
    const juce::ScopedLock sl (codeLock);
    return code;
}

juce::String PartnerLoginManager::getCodeVerifier() const
{
    return codeVerifier;
}

bool PartnerLoginManager::startGoogleLogin()
{
    // The earlier listener is stopped before its port is probed, never closed under it.
    stopListening();

    const auto clientId = ProductConfig::get (ProductConfig::Keys::signInClientId);
    const auto endpoint = ProductConfig::get (ProductConfig::Keys::signInAuthEndpoint);

    if (clientId.isEmpty() || endpoint.isEmpty())
    {
        OnlineSupport::showMessage ("Google sign-in is not available");
        return false;
    }

    // 24 bytes become 32 characters and 48 bytes become 64, which is within the 43 to 128
    // characters that PKCE allows for a verifier.
    state = secureRandomText (24);
    codeVerifier = ProductConfig::get (ProductConfig::Keys::signInUsePkce) == "1" ? secureRandomText (48) : juce::String();

    if (state.isEmpty())
    {
        OnlineSupport::showMessage ("Google sign-in could not start");
        return false;
    }

    auto socket = std::make_unique<juce::StreamingSocket>();
    bool bound = false;

    // port is stored only once a bind has succeeded, so the redirect address names the port that
    // is really listened on.
    for (int p = firstPort; p <= lastPort && ! bound; ++p)
    {
        bound = socket->createListener (p, loopbackAddress);

        if (bound)
            port = p;
    }

    if (! bound)
    {
        OnlineSupport::showMessage ("Google sign-in needs a free port from " + juce::String (firstPort) + " to " + juce::String (lastPort));
        return false;
    }

    // The listener is in place and its thread started before the browser opens, so even an
    // immediate redirect finds someone to answer it.
    listener = std::move (socket);
    startThread();

    SystemBrowser::open (authorisationUrl (endpoint, clientId, getPort(), state,
                                           codeVerifier.isEmpty() ? juce::String() : pkceChallenge (codeVerifier)));
    return true;
}

void PartnerLoginManager::run()
{
    struct Connection
    {
        std::unique_ptr<juce::StreamingSocket> socket;
        juce::MemoryOutputStream received;
        juce::uint32 deadline = 0;
    };

    std::vector<std::unique_ptr<Connection>> open;
    const auto started = juce::Time::getMillisecondCounter();
    // Both limits are read once here, so a change made during a sign-in leaves this one alone.
    const auto limit = (juce::uint32) waitLimitMs.load();
    const auto readLimit = (juce::uint32) readLimitMs.load();

    while (! threadShouldExit())
    {
        // The unsigned difference stays right when the millisecond counter wraps: from 0xFFFFFFF0
        // to 0x10 it gives 32.
        if (juce::Time::getMillisecondCounter() - started >= limit)
        {
            listener->close();
            OnlineSupport::showMessage ("Google sign-in timed out");
            return;
        }

        // With no connection open the thread can sleep for 50 ms in the wait; with some open it
        // waits 5 ms at most, so their data is soon looked at.
        if (listener->waitUntilReady (true, open.empty() ? 50 : 5) == 1)
        {
            // A connection that fails the test below is still owned by next, which closes it at
            // the end of this block.
            std::unique_ptr<juce::StreamingSocket> next (listener->waitForNextConnection());

            // Bound to loopback already; the peer check keeps out other loopback addresses' users.
            if (next != nullptr && next->getHostName() == loopbackAddress && (int) open.size() < maxOpenConnections)
            {
                auto c = std::make_unique<Connection>();
                c->socket = std::move (next);
                // Counted from acceptance and not extended by later data, so sending a byte now
                // and then does not keep a connection open.
                c->deadline = juce::Time::getMillisecondCounter() + readLimit;
                open.push_back (std::move (c));
            }
        }

        // Every connection is read only as far as it has sent, so a silent one holds up no other.
        for (auto it = open.begin(); it != open.end();)
        {
            auto& c = **it;
            bool drop = false;

            if (const auto ready = c.socket->waitUntilReady (true, 0); ready == 1)
            {
                char buffer[1024];
                // With 4000 bytes held, at most 95 more are read. The room cannot reach 0, since a
                // connection that holds maxRequestBytes is handled and removed in the same pass.
                const auto room = juce::jmin ((int) sizeof (buffer), maxRequestBytes - (int) c.received.getDataSize());
                const auto n = c.socket->read (buffer, room, false);

                if (n <= 0)
                    drop = true; // closed by the peer
                else
                    c.received.write (buffer, (size_t) n);
            }
            else if (ready < 0)
            {
                drop = true;
            }

            const auto text = c.received.toString();

            // The first line holds all that is needed, so the headers are not waited for. A
            // request that fills the limit without a line end is judged as it stands.
            if (! drop && (text.contains ("\r\n") || (int) c.received.getDataSize() >= maxRequestBytes))
            {
                // Returning ends the thread and closes the other connections with the vector, so
                // no second request can replace the code.
                if (handleRequest (*c.socket, text))
                    return;

                drop = true;
            }

            if (! drop && juce::Time::getMillisecondCounter() > c.deadline)
                drop = true;

            // erase() returns the element after the removed one, so nothing is skipped and no
            // invalid iterator is used.
            it = drop ? open.erase (it) : std::next (it);
        }
    }
}

bool PartnerLoginManager::handleRequest (juce::StreamingSocket& connection, const juce::String& request)
{
    // Stray requests, such as a browser asking for /favicon.ico, give an empty text here; run()
    // then drops that connection and keeps waiting for the redirect.
    const auto received = codeFromRequest (request, state);

    if (received.isEmpty())
        return false; // closed without an answer

    {
        // getCode() may be reading on another thread. The lock is released before the page is
        // written, so a slow browser does not hold up a reader.
        const juce::ScopedLock sl (codeLock);
        code = received;
    }

    connection.write (answerPage.toRawUTF8(), (int) answerPage.getNumBytesAsUTF8());
    connection.close();
    listener->close();
    // Sent last, when the code is already stored, so a listener that calls getCode() finds it. The
    // message is delivered later on the message thread, not from within this call.
    sendChangeMessage();
    return true;
}

//==============================================================================
juce::URL PartnerLoginManager::authorisationUrl (const juce::String& endpoint, const juce::String& clientId, int port,
                                                 const juce::String& state, const juce::String& codeChallenge)
{
    // redirect_uri has the same form as getRedirectUri(). OAuth expects the code exchange to
    // repeat it exactly, so the two must be changed together.
    auto url = juce::URL (endpoint)
                   .withParameter ("client_id", clientId)
                   .withParameter ("redirect_uri", "http://" + loopbackAddress + ":" + juce::String (port))
                   .withParameter ("response_type", "code")
                   .withParameter ("scope", "email profile")
                   .withParameter ("state", state);

    if (codeChallenge.isNotEmpty())
        url = url.withParameter ("code_challenge", codeChallenge).withParameter ("code_challenge_method", "S256");

    return url;
}

juce::String PartnerLoginManager::codeFromRequest (const juce::String& request, const juce::String& expectedState)
{
    // Without this an empty expected state would be matched by a request that carries "state="
    // with nothing after it.
    if (expectedState.isEmpty())
        return {};

    const auto requestLine = request.upToFirstOccurrenceOf ("\r\n", false, false);
    // "GET /?code=a&state=b HTTP/1.1" splits into exactly three parts; a doubled space adds an
    // empty part and the request is rejected.
    const auto parts = juce::StringArray::fromTokens (requestLine, " ", {});

    if (parts.size() != 3 || parts[0] != "GET" || ! parts[1].startsWith ("/?") || ! parts[2].startsWith ("HTTP/"))
        return {};

    juce::String foundCode, foundState;
    bool haveCode = false, haveState = false;

    for (const auto& field : juce::StringArray::fromTokens (parts[1].substring (2), "&", {}))
    {
        const auto key = field.upToFirstOccurrenceOf ("=", false, false);
        // The plus signs are turned into spaces before the escapes are decoded, so an escaped plus
        // survives: a+b%2Bc becomes "a b+c".
        const auto value = juce::URL::removeEscapeChars (field.fromFirstOccurrenceOf ("=", false, false).replaceCharacter ('+', ' '));

        // The first code and the first state count; repeated fields later in the query cannot
        // replace them.
        if (key == "code" && ! haveCode)
        {
            foundCode = value;
            haveCode = true;
        }
        else if (key == "state" && ! haveState)
        {
            foundState = value;
            haveState = true;
        }
    }

    if (! haveState || foundState != expectedState)
        return {};

    return foundCode;
}

juce::String PartnerLoginManager::secureRandomText (int numBytes)
{
    juce::HeapBlock<char> bytes ((size_t) numBytes);

    if (numBytes <= 0 || ! fillSecureRandom (bytes.get(), (size_t) numBytes))
        return {};

    return toBase64Url (bytes.get(), (size_t) numBytes);
}

juce::String PartnerLoginManager::pkceChallenge (const juce::String& verifier)
{
    // The hash is taken over the verifier's text, not over the random bytes behind it, as S256
    // requires. Its 32 raw bytes become 43 characters.
    const auto digest = juce::SHA256 (verifier.toRawUTF8(), verifier.getNumBytesAsUTF8()).getRawData();
    return toBase64Url (digest.getData(), digest.getSize());
}
