#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace online_testing
{
/** A stand-in for the maker's web service: an HTTP/1.1 server on 127.0.0.1 and a
    free port, and nowhere else. It answers each path with a canned reply (JSON,
    a file, an error status; optionally slow, trickled, cut off or without end), answers
    unknown paths with 404, and records every request with its headers and its
    form fields in order. Every wait is bounded; the destructor stops it and joins
    all its threads.
*/
class StandInServer
{
public:
    struct Reply
    {
        int status = 200;
        juce::MemoryBlock body;
        juce::String contentType { "application/json" };
        int delayMs = 0;            // before the status line is sent
        bool held = false;          // after delayMs, waits for releaseHeldReplies() (or the server's end):
                                    // a client kept busy for as long as the test needs, on any machine
        int chunkSize = 0;          // > 0: the body goes out in chunks of this size
        int chunkIntervalMs = 0;    // pause after each chunk
        int truncateAfter = -1;     // >= 0: announce the full length, send only this many bytes
        juce::int64 endlessBytes = 0;      // > 0: the body repeats without end, until the client
                                           // stops reading or this many bytes have gone out
        juce::int64 announcedLength = -1;  // >= 0: the Content-Length sent, whatever follows;
                                           // an endless body announces none unless given
    };

    struct FilePart
    {
        juce::String name, fileName, contentType;
        juce::MemoryBlock data;
    };

    struct Request
    {
        juce::String method;
        juce::String path; // without the leading "/" and the query
        juce::StringPairArray headers; // names in lower case
        std::vector<std::pair<juce::String, juce::String>> fields; // query, then form fields, in order
        std::vector<FilePart> files;
        juce::uint32 receivedAt = 0;
        juce::uint32 repliedAt = 0;
        juce::int64 bodyBytesSent = 0; // bytes of the reply body the client accepted

        juce::String header (const juce::String& name) const { return headers[name.toLowerCase()]; }
        juce::String field (const juce::String& name) const;
        juce::StringArray fieldNames() const;
        /** "name=value" for every field, in order. */
        juce::StringArray fieldList() const;
    };

    StandInServer();
    ~StandInServer();

    int getPort() const noexcept { return port; }
    bool isListening() const noexcept { return listenSocket >= 0; }

    /** "http://127.0.0.1:<port>/" */
    juce::String getBaseUrl() const;

    void setReply (const juce::String& path, Reply reply);
    void setJson (const juce::String& path, const juce::String& json, int status = 200);
    void setFile (const juce::String& path, const juce::MemoryBlock& data);

    std::vector<Request> getRequests() const;
    std::vector<Request> getRequests (const juce::String& path) const;
    int getNumRequests() const;

    /** Lets every held reply, and every one asked for from now on, go out. */
    void releaseHeldReplies();

    /** Connections accepted so far (also those whose request never completed). */
    int getNumConnections() const noexcept { return numConnections.load(); }

    static juce::MemoryBlock textBlock (const juce::String& text);

private:
    void acceptLoop();
    void serve (int socket);
    bool sendAll (int socket, const void* data, size_t size) const;
    bool pause (int milliseconds) const;
    bool waitForRelease() const;

    int listenSocket = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::atomic<int> numConnections { 0 };
    bool heldReleased = false; // guarded by releaseLock
    mutable std::mutex releaseLock;
    mutable std::condition_variable releaseChanged;

    mutable std::mutex lock;
    std::map<juce::String, Reply> replies;
    std::vector<Request> requests;
    std::vector<std::thread> handlers;
    std::thread acceptThread;

    JUCE_DECLARE_NON_COPYABLE (StandInServer)
};

/** A loopback port that nothing listens on, held while the object lives: bound without
    listening, so connections are refused and no other test's server, running meanwhile,
    can be given the same port. */
class ClosedLoopbackPort
{
public:
    ClosedLoopbackPort();
    ~ClosedLoopbackPort();

    int get() const noexcept { return port; }

private:
    int socket = -1;
    int port = 0;

    JUCE_DECLARE_NON_COPYABLE (ClosedLoopbackPort)
};
} // namespace online_testing
