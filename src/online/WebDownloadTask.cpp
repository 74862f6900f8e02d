/*
 * Fetches one URL into a file on a dedicated thread that starts as soon as the task is
 * constructed. The thread checks that the address is allowed, connects, judges status and
 * announced length, and only then copies the body in chunks into an atomic file write. The stream
 * lives on that thread's stack; a pointer to it, guarded by streamLock, lets the destructor break
 * off a blocked transfer before joining.
 */
#include "WebDownloadTask.h"

#include "WebConnection.h"
#include "base/SafeFiles.h"

namespace
{
/** Several tasks may create one new folder at once: losing that race is success. */
bool makeFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;

    // A root folder is its own parent, so this comparison ends the recursion.
    if (const auto parent = folder.getParentDirectory(); parent != folder && ! makeFolder (parent))
        return false;

    folder.createDirectory();
    return folder.isDirectory();
}
} // namespace

WebDownloadTask::WebDownloadTask (const juce::URL& urlToGet,
                                  const juce::File& target,
                                  const juce::String& extraHeaders,
                                  int connectionTimeoutMs,
                                  juce::int64 maxBytesToAccept,
                                  juce::URL::DownloadTaskListener* taskListener,
                                  CompletionCallback completion)
    : juce::Thread ("Web download"),
      url (urlToGet),
      headers (extraHeaders),
      timeoutMs (connectionTimeoutMs),
      maxBytes (maxBytesToAccept),
      listener (taskListener),
      onComplete (std::move (completion))
{
    // Must be set before the thread starts, because transfer() reads it there.
    targetLocation = target;
    startThread();
}

WebDownloadTask::~WebDownloadTask()
{
    // The exit flag goes up before the lock is taken: transfer() checks it under the same lock
    // before publishing its stream, so either the stream is found here and cancelled, or the
    // thread sees the flag and never connects.
    signalThreadShouldExit();

    {
        const juce::ScopedLock sl (streamLock);

        if (activeStream != nullptr)
            activeStream->cancel();
    }

    waitForThreadToExit (-1);
}

void WebDownloadTask::run()
{
    const bool succeeded = transfer();
    error = ! succeeded;
    finished = true;

    if (threadShouldExit())
        return; // cancelled by the owner, which expects no further calls

    if (listener != nullptr)
        listener->finished (this, succeeded);

    // With a callback, isDone() stays false until someone calls markDone().
    if (onComplete)
        onComplete (*this);
    else
        markDone();
}

bool WebDownloadTask::transfer()
{
    if (! WebConnection::isAllowedUrl (url))
        return false;

    juce::WebInputStream stream (url, false);
    WebConnection::prepareStream (stream, url, timeoutMs, headers);

    {
        const juce::ScopedLock sl (streamLock);

        if (threadShouldExit())
            return false;

        activeStream = &stream;
    }

    const auto release = [this]
    {
        const juce::ScopedLock sl (streamLock);
        activeStream = nullptr;
    };

    if (! stream.connect (nullptr) || threadShouldExit())
    {
        release();
        return false;
    }

    httpCode = stream.getStatusCode();
    contentLength = stream.getTotalLength();

    // Nothing is written for an error page or a file announced larger than this kind
    // of file can be.
    if (! WebConnection::isSuccessStatus (httpCode) || contentLength > maxBytes)
    {
        release();
        return false;
    }

    makeFolder (targetLocation.getParentDirectory());

    bool complete = false;

    const auto written = SafeFiles::writeAtomically (targetLocation, [this, &stream, &complete] (juce::OutputStream& out)
    {
        complete = copyBody (stream, out);
        return complete;
    });

    // The pointer must be cleared before the local stream is destroyed, or the destructor could
    // cancel a dead object.
    release();
    return complete && written.wasOk();
}

bool WebDownloadTask::copyBody (juce::WebInputStream& stream, juce::OutputStream& out)
{
    juce::HeapBlock<char> buffer (bufferSize);

    for (;;)
    {
        if (listener != nullptr)
            listener->progress (this, downloaded, contentLength);

        if (threadShouldExit())
            return false;

        const auto numRead = stream.read (buffer.get(), bufferSize);

        // With a maxBytes of 10000, a first read of 8192 passes, but a second of 1809 makes 10001
        // and fails before that chunk is written.
        if (numRead > 0)
        {
            // A body that runs on past the cap is refused however it was announced.
            if (downloaded + numRead > maxBytes || ! out.write (buffer.get(), (size_t) numRead))
                return false;

            downloaded += numRead;
            continue;
        }

        // A negative contentLength means the length is unknown; otherwise 600 bytes of an
        // announced 1000 count as a failure.
        return stream.isExhausted() && ! stream.isError() && ! threadShouldExit()
            && (contentLength < 0 || downloaded == contentLength);
    }
}
