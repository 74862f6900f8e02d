/*
 * Runs a small HTTP server on a free loopback port that records requests and answers them with
 * canned replies, which can be delayed, held back, cut short or stretched. One thread accepts
 * connections and starts a handler thread for each, which reads one request, looks up the reply by
 * path, records the request and sends the answer. One lock guards the replies, the records and the
 * handler list; a second one serves the held replies. Waits are short or can be woken, so the
 * destructor can stop and join the threads at any point of an exchange.
 */
#include "StandInServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace online_testing
{
namespace
{
// The longest a thread waits on a socket before it looks at the stop flag again, and so roughly
// what each blocked step can add to the destructor.
constexpr int pollStepMs = 20;
// Covers the reading of the request only; a delayed or held reply may take longer.
constexpr int requestTimeoutMs = 10000;
constexpr size_t maxHeaderBytes = 64 * 1024;
constexpr size_t maxBodyBytes = 64 * 1024 * 1024;

/** A socket bound to a free loopback port, listening or not (a port that refuses). */
int openLoopbackSocket (int& boundPort, bool listens)
{
    const int s = ::socket (AF_INET, SOCK_STREAM, 0);

    if (s < 0)
        return -1;

    // A port that refuses shares nothing: another socket asking for reuse must not be given it.
    if (listens)
    {
        const int yes = 1;
        ::setsockopt (s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
    }

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = 0; // a free port
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    // The kernel picks the port during the bind, so it can be read back only afterwards, by
    // getsockname in the last of these steps.
    socklen_t length = sizeof (address);

    if (::bind (s, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || (listens && ::listen (s, 128) != 0)
        || ::getsockname (s, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        ::close (s);
        return -1;
    }

    boundPort = ntohs (address.sin_port);
    return s;
}

juce::String reasonFor (int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        // HTTP clients go by the number, so any phrase will do for the rest.
        default: return "Status";
    }
}

// Splits before it unescapes, so an escaped "&" or "=" stays part of its value. "a=1&b&c=x%26y"
// gives a with "1", b with an empty value and c with "x&y".
void addFormFields (const juce::String& encoded, std::vector<std::pair<juce::String, juce::String>>& fields)
{
    for (const auto& pair : juce::StringArray::fromTokens (encoded, "&", {}))
    {
        if (pair.isEmpty())
            continue;

        const auto name = pair.upToFirstOccurrenceOf ("=", false, false);
        const auto value = pair.fromFirstOccurrenceOf ("=", false, false);
        fields.emplace_back (juce::URL::removeEscapeChars (name), juce::URL::removeEscapeChars (value));
    }
}

juce::String headerParameter (const juce::String& header, const juce::String& name)
{
    // The leading "; " keeps one name from being found inside another: "name" does not match
    // within "; filename=".
    const auto key = "; " + name + "=";
    const auto start = header.indexOfIgnoreCase (key);

    if (start < 0)
        return {};

    auto value = header.substring (start + key.length());

    // A quoted value may contain a semicolon, so it ends at the next quote; an unquoted one ends
    // at the next semicolon or with the line.
    if (value.startsWithChar ('"'))
        return value.substring (1).upToFirstOccurrenceOf ("\"", false, false);

    return value.upToFirstOccurrenceOf (";", false, false).trim();
}

/** Splits a multipart body into its parts; ordinary fields go to fields, files to files. */
void parseMultipart (const juce::MemoryBlock& body,
                     const juce::String& boundary,
                     std::vector<std::pair<juce::String, juce::String>>& fields,
                     std::vector<StandInServer::FilePart>& files)
{
    const auto* data = static_cast<const char*> (body.getData());
    const auto size = body.getSize();
    const std::string delimiter = "--" + boundary.toStdString();
    // Built with its size, so null bytes in a file do not end it, and a position found here is
    // also valid in data.
    const std::string text (data, size);

    auto position = text.find (delimiter);

    // At the top of each round position is the start of a delimiter. A part without a blank line
    // after its headers, or without a delimiter after its content, ends the parsing and is left
    // out.
    while (position != std::string::npos)
    {
        auto partStart = position + delimiter.size();

        if (text.compare (partStart, 2, "--") == 0)
            break; // closing delimiter

        if (text.compare (partStart, 2, "\r\n") == 0)
            partStart += 2;

        const auto headersEnd = text.find ("\r\n\r\n", partStart);

        if (headersEnd == std::string::npos)
            break;

        // The line break before a delimiter belongs to the delimiter and not to the content: in
        // "abc\r\n--B" the content is the 3 bytes "abc". The search begins right after the blank
        // line, so empty content is found as well.
        const auto next = text.find ("\r\n" + delimiter, headersEnd + 4);

        if (next == std::string::npos)
            break;

        const juce::String partHeaders (text.substr (partStart, headersEnd - partStart));
        const auto contentStart = headersEnd + 4;

        juce::String name, fileName, contentType;

        for (const auto& line : juce::StringArray::fromLines (partHeaders))
        {
            if (line.startsWithIgnoreCase ("Content-Disposition:"))
            {
                name = headerParameter (line, "name");
                fileName = headerParameter (line, "filename");
            }
            else if (line.startsWithIgnoreCase ("Content-Type:"))
            {
                contentType = line.fromFirstOccurrenceOf (":", false, false).trim();
            }
        }

        // The parameter's presence decides, so a file sent with an empty name still counts as a
        // file.
        if (partHeaders.containsIgnoreCase ("; filename="))
        {
            StandInServer::FilePart part { name, fileName, contentType, {} };
            // Copied as raw bytes; only ordinary fields are decoded as UTF-8.
            part.data.append (data + contentStart, next - contentStart);
            files.push_back (std::move (part));
        }
        else
        {
            fields.emplace_back (name, juce::String::fromUTF8 (data + contentStart, (int) (next - contentStart)));
        }

        // Skips the line break that was searched for along with the delimiter, which puts position
        // on the delimiter itself.
        position = next + 2;
    }
}
} // namespace

//==============================================================================
juce::String StandInServer::Request::field (const juce::String& name) const
{
    // The first match wins. Query fields are added before body fields, so for a name in both this
    // gives the query's value.
    for (const auto& [fieldName, value] : fields)
        if (fieldName == name)
            return value;

    return {};
}

juce::StringArray StandInServer::Request::fieldNames() const
{
    juce::StringArray names;

    for (const auto& [fieldName, value] : fields)
        names.add (fieldName);

    return names;
}

// Gives "name=value" entries in the order received with duplicates kept, so a test can compare a
// whole request at once.
juce::StringArray StandInServer::Request::fieldList() const
{
    juce::StringArray list;

    for (const auto& [fieldName, value] : fields)
        list.add (fieldName + "=" + value);

    return list;
}

//==============================================================================
StandInServer::StandInServer()
{
    listenSocket = openLoopbackSocket (port, true);

    // Without a socket no thread starts, and the destructor copes with that through its joinable
    // and socket checks.
    if (listenSocket >= 0)
        acceptThread = std::thread ([this] { acceptLoop(); });
}

// The order matters. The stop flag comes first, then the accepting thread is joined so that no
// handler can be added, then the handlers are joined, and the listening socket is closed when
// nobody polls it any more.
StandInServer::~StandInServer()
{
    {
        // Under the lock, so a held reply cannot miss the wake-up between its check and its wait.
        const std::lock_guard<std::mutex> sl (releaseLock);
        stopping = true;
    }

    releaseChanged.notify_all();

    if (acceptThread.joinable())
        acceptThread.join();

    std::vector<std::thread> toJoin;

    {
        const std::lock_guard<std::mutex> sl (lock);
        // Taken out under the lock but joined without it, because a handler may still need that
        // lock to finish.
        toJoin.swap (handlers);
    }

    for (auto& handler : toJoin)
        handler.join();

    if (listenSocket >= 0)
        ::close (listenSocket);
}

juce::String StandInServer::getBaseUrl() const
{
    // Ends in a slash, and the paths used by setReply and getRequests have none in front: base URL
    // plus "api/x" is answered by the reply set for "api/x".
    return "http://127.0.0.1:" + juce::String (port) + "/";
}

void StandInServer::setReply (const juce::String& path, Reply reply)
{
    const std::lock_guard<std::mutex> sl (lock);
    // Replaces an earlier reply for the path. A handler works on its own copy, so a request
    // already looked up keeps the old one.
    replies[path] = std::move (reply);
}

void StandInServer::setJson (const juce::String& path, const juce::String& json, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = textBlock (json);
    setReply (path, std::move (reply));
}

void StandInServer::setFile (const juce::String& path, const juce::MemoryBlock& data)
{
    Reply reply;
    reply.body = data;
    reply.contentType = "application/octet-stream";
    setReply (path, std::move (reply));
}

std::vector<StandInServer::Request> StandInServer::getRequests() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return requests;
}

std::vector<StandInServer::Request> StandInServer::getRequests (const juce::String& path) const
{
    std::vector<Request> matching;

    // Goes through a copy of the records, so the lock is not held while they are compared.
    for (auto& r : getRequests())
        if (r.path == path)
            matching.push_back (r);

    return matching;
}

int StandInServer::getNumRequests() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return (int) requests.size();
}

juce::MemoryBlock StandInServer::textBlock (const juce::String& text)
{
    // The bytes without a terminating null, so the block's size can serve as the content length.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// Returns false if the server is stopping, in which case the caller must give up its reply. It
// sleeps in steps of at most pollStepMs, so a long delay does not hold up the destructor.
bool StandInServer::pause (int milliseconds) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
    {
        if (stopping)
            return false;

        juce::Thread::sleep (juce::jmin (pollStepMs, (int) (end - juce::Time::getMillisecondCounter()) + 1));
    }

    return ! stopping;
}

void StandInServer::releaseHeldReplies()
{
    {
        const std::lock_guard<std::mutex> sl (releaseLock);
        // Not set back here, so a held reply asked for after this call goes out without waiting.
        heldReleased = true;
    }

    releaseChanged.notify_all();
}

bool StandInServer::waitForRelease() const
{
    std::unique_lock<std::mutex> sl (releaseLock);
    // The condition is checked under the lock that both setters take, so a release that came
    // before the wait is noticed too.
    releaseChanged.wait (sl, [this] { return heldReleased || stopping; });
    // Stopping outranks a release: with both set the caller gives up.
    return ! stopping;
}

// Returns true only when the last byte has been handed to the socket, and false on a send error or
// when the server stops first. A client that stops reading keeps it polling until one of these
// happens.
bool StandInServer::sendAll (int socket, const void* data, size_t size) const
{
    const auto* bytes = static_cast<const char*> (data);

    while (size > 0 && ! stopping)
    {
        pollfd fd { socket, POLLOUT, 0 };

        if (::poll (&fd, 1, pollStepMs) <= 0)
            continue;

        // MSG_NOSIGNAL turns a client that has gone away into an error result; otherwise the
        // signal could end the whole test process. Fewer bytes than asked may be taken, hence the
        // loop.
        const auto sent = ::send (socket, bytes, size, MSG_NOSIGNAL);

        if (sent < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
                continue;

            return false;
        }

        bytes += sent;
        size -= (size_t) sent;
    }

    return size == 0;
}

void StandInServer::acceptLoop()
{
    while (! stopping)
    {
        pollfd fd { listenSocket, POLLIN, 0 };

        if (::poll (&fd, 1, pollStepMs) <= 0)
            continue;

        const int client = ::accept (listenSocket, nullptr, nullptr);

        if (client < 0)
            continue;

        // Counts connections and not requests, so one that never sends a complete request is
        // included.
        ++numConnections;
        const std::lock_guard<std::mutex> sl (lock);
        // A thread for each connection, so a held or slow reply does not block the others. The
        // handler closes the socket after serve, whichever way serve returns.
        handlers.emplace_back ([this, client] { serve (client); ::close (client); });
    }
}

// Handles a single request and then ends the connection. An early return while reading leaves no
// record of the request, and the client sees a close without an answer.
void StandInServer::serve (int socket)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) requestTimeoutMs;
    std::string received;
    size_t headerEnd = std::string::npos;
    size_t contentLength = 0;
    bool continueSent = false;
    Request request;

    // Read the head, answer "Expect: 100-continue", then read the body.
    for (;;)
    {
        // Checked on every round, and a round waits at most pollStepMs for data, so neither a
        // silent client nor one that trickles bytes can outlast the deadline by much.
        if (stopping || juce::Time::getMillisecondCounter() > deadline || received.size() > maxHeaderBytes + maxBodyBytes)
            return;

        if (headerEnd == std::string::npos)
        {
            headerEnd = received.find ("\r\n\r\n");

            if (headerEnd != std::string::npos)
            {
                const auto lines = juce::StringArray::fromLines (juce::String (received.substr (0, headerEnd)));
                const auto requestLine = juce::StringArray::fromTokens (lines[0], " ", {});
                request.method = requestLine[0];
                // Taken after the first slash and up to the question mark: "/api/x?a=1" gives the
                // path "api/x" and the field a.
                const auto target = requestLine[1].fromFirstOccurrenceOf ("/", false, false);
                request.path = target.upToFirstOccurrenceOf ("?", false, false);
                addFormFields (target.fromFirstOccurrenceOf ("?", false, false), request.fields);

                for (int i = 1; i < lines.size(); ++i)
                    if (lines[i].containsChar (':'))
                        request.headers.set (lines[i].upToFirstOccurrenceOf (":", false, false).trim().toLowerCase(),
                                             lines[i].fromFirstOccurrenceOf (":", false, false).trim());

                // A negative length becomes a huge number in this cast and is turned away by the
                // check that follows.
                contentLength = (size_t) request.header ("content-length").getLargeIntValue();

                if (contentLength > maxBodyBytes)
                    return;
            }
            else if (received.size() > maxHeaderBytes)
            {
                return;
            }
        }

        if (headerEnd != std::string::npos)
        {
            // The 4 is the blank line that ends the head. With a head of 100 bytes and a length of
            // 50, reading stops once 154 bytes are there.
            if (received.size() - (headerEnd + 4) >= contentLength)
                break;

            // Reached only while part of the body is outstanding. Some clients hold the body back
            // until they get this line, and it must go out just once.
            if (! continueSent && request.header ("expect").equalsIgnoreCase ("100-continue"))
            {
                static const char continueLine[] = "HTTP/1.1 100 Continue\r\n\r\n";
                continueSent = true;

                if (! sendAll (socket, continueLine, sizeof (continueLine) - 1))
                    return;
            }
        }

        pollfd fd { socket, POLLIN, 0 };

        if (::poll (&fd, 1, pollStepMs) <= 0)
            continue;

        char buffer[16384];
        const auto numRead = ::recv (socket, buffer, sizeof (buffer), 0);

        if (numRead <= 0)
            return;

        received.append (buffer, (size_t) numRead);
    }

    request.receivedAt = juce::Time::getMillisecondCounter();

    // Takes exactly the announced length, so bytes beyond it are ignored.
    juce::MemoryBlock body (received.data() + headerEnd + 4, contentLength);
    const auto contentType = request.header ("content-type");

    if (contentType.startsWithIgnoreCase ("multipart/form-data"))
        parseMultipart (body, headerParameter (contentType, "boundary"), request.fields, request.files);
    else if (contentType.startsWithIgnoreCase ("application/x-www-form-urlencoded"))
        addFormFields (body.toString(), request.fields);

    Reply reply;

    {
        const std::lock_guard<std::mutex> sl (lock);

        if (auto found = replies.find (request.path); found != replies.end())
        {
            // A copy, so the lock is free during the sending and the reply can be changed
            // meanwhile.
            reply = found->second;
        }
        else
        {
            reply.status = 404;
            reply.body = textBlock ("<html><body>Not Found</body></html>");
            reply.contentType = "text/html";
        }
    }

    // Recorded before any delay or hold, so a test can see that a request has arrived while its
    // reply is still kept back. An index is kept because another handler's push_back may move the
    // records.
    const auto recordIndex = [&]
    {
        const std::lock_guard<std::mutex> sl (lock);
        requests.push_back (request);
        return requests.size() - 1;
    }();

    if (reply.delayMs > 0 && ! pause (reply.delayMs))
        return;

    if (reply.held && ! waitForRelease())
        return;

    // Needs a body to repeat; an empty one would make the remainder below a division by zero.
    const bool endless = reply.endlessBytes > 0 && reply.body.getSize() > 0;
    // An announced length set by the test wins even if it contradicts the body. An endless body
    // gets none, so the client must read until the connection closes. A body of 100 bytes with
    // truncateAfter 40 still announces 100, and the client sees it break off after 40.
    const auto announced = reply.announcedLength >= 0 ? reply.announcedLength
                         : endless                    ? (juce::int64) -1
                                                      : (juce::int64) reply.body.getSize();

    auto head = "HTTP/1.1 " + juce::String (reply.status) + " " + reasonFor (reply.status) + "\r\n"
              + "Content-Type: " + reply.contentType + "\r\n";

    if (announced >= 0)
        head << "Content-Length: " << juce::String (announced) << "\r\n";

    head << "Connection: close\r\n\r\n";

    if (! sendAll (socket, head.toRawUTF8(), head.getNumBytesAsUTF8()))
        return;

    // An endless body goes round the canned one; the bound keeps the server finite
    // when a client never stops reading.
    const auto toSend = endless                   ? (size_t) reply.endlessBytes
                      : reply.truncateAfter >= 0 ? juce::jmin ((size_t) reply.truncateAfter, reply.body.getSize())
                                                 : reply.body.getSize();
    const auto* bytes = static_cast<const char*> (reply.body.getData());
    const auto bodySize = reply.body.getSize();
    // Without a chunk size an endless body goes out one whole copy at a time, and any other body
    // in a single piece.
    const auto chunk = reply.chunkSize > 0 ? (size_t) reply.chunkSize : (endless ? bodySize : toSend);

    const auto noteSent = [&] (size_t total)
    {
        // Counts bytes handed to the socket, which the client need not have read yet. It is
        // updated after each piece, so a test can follow a transfer that is still running.
        const std::lock_guard<std::mutex> sl (lock);
        requests[recordIndex].bodyBytesSent = (juce::int64) total;
    };

    for (size_t sent = 0; sent < toSend;)
    {
        const auto offset = endless ? sent % bodySize : sent;
        // The last bound stops an endless piece at the end of the canned body. With 10 bytes and
        // chunks of 4 the pieces are 4, 4 and 2, then it starts over at offset 0.
        const auto n = juce::jmin (chunk, toSend - sent, bodySize - (endless ? offset : 0));

        if (! sendAll (socket, bytes + offset, n))
            return;

        sent += n;
        noteSent (sent);

        if (reply.chunkIntervalMs > 0 && sent < toSend && ! pause (reply.chunkIntervalMs))
            return;
    }

    {
        const std::lock_guard<std::mutex> sl (lock);
        // Set only after the whole body has been sent; a reply that was broken off never gets
        // here.
        requests[recordIndex].repliedAt = juce::Time::getMillisecondCounter();
    }

    ::shutdown (socket, SHUT_WR);
}

ClosedLoopbackPort::ClosedLoopbackPort()
{
    // Kept open for the object's lifetime, so the port stays taken and connecting to it is refused
    // throughout.
    socket = openLoopbackSocket (port, false);
}

ClosedLoopbackPort::~ClosedLoopbackPort()
{
    if (socket >= 0)
        ::close (socket);
}
} // namespace online_testing
