#include "WebDownloadTask.h"

#include "WebConnection.h"
#include "core/SafeFiles.h"

namespace
{
/** Several tasks may create one new folder at once: losing that race is success. */
bool makeFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;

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
                                  juce::URL::DownloadTaskListener* taskListener,
                                  CompletionCallback completion)
    : juce::Thread ("Web download"),
      url (urlToGet),
      headers (extraHeaders),
      timeoutMs (connectionTimeoutMs),
      listener (taskListener),
      onComplete (std::move (completion))
{
    targetLocation = target;
    startThread();
}

WebDownloadTask::~WebDownloadTask()
{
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
    makeFolder (targetLocation.getParentDirectory());

    bool complete = false;

    const auto written = SafeFiles::writeAtomically (targetLocation, [this, &complete] (juce::OutputStream& out)
    {
        complete = transfer (out);
        return complete;
    });

    const bool succeeded = complete && written.wasOk();
    error = ! succeeded;
    finished = true;

    if (threadShouldExit())
        return; // cancelled by the owner, which expects no further calls

    if (listener != nullptr)
        listener->finished (this, succeeded);

    if (onComplete)
        onComplete (*this);
    else
        markDone();
}

bool WebDownloadTask::transfer (juce::OutputStream& out)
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

    bool complete = false;

    if (stream.connect (nullptr) && ! threadShouldExit())
    {
        httpCode = stream.getStatusCode();
        contentLength = stream.getTotalLength();

        if (WebConnection::isSuccessStatus (httpCode))
        {
            juce::HeapBlock<char> buffer (bufferSize);

            for (;;)
            {
                if (listener != nullptr)
                    listener->progress (this, downloaded, contentLength);

                if (threadShouldExit())
                    break;

                const auto numRead = stream.read (buffer.get(), bufferSize);

                if (numRead > 0)
                {
                    if (! out.write (buffer.get(), (size_t) numRead))
                        break;

                    downloaded += numRead;
                    continue;
                }

                complete = stream.isExhausted() && ! stream.isError() && ! threadShouldExit()
                        && (contentLength < 0 || downloaded == contentLength);
                break;
            }
        }
    }

    const juce::ScopedLock sl (streamLock);
    activeStream = nullptr;
    return complete;
}
