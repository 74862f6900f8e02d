#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

/** Downloads one URL into a file on its own thread, in place of the framework's
    download task, which on Linux cannot be stopped while it connects and saves
    error pages as if they were the file.

    The file is written through a temporary sibling that replaces the target only
    after a complete transfer with a status of 200..299, so a failed or cut-off
    download leaves the old file (or none). A body longer than maxBytes fails;
    one announced longer is refused before anything is written. Destroying the task cancels the
    transfer, joins its thread and makes no further listener calls.
*/
class WebDownloadTask : public juce::URL::DownloadTask,
                        private juce::Thread
{
public:
    /** Called on the task's thread after the listener's finished(); the owner
        marks the slot free with markDone() there (under its own lock). */
    using CompletionCallback = std::function<void (WebDownloadTask&)>;

    WebDownloadTask (const juce::URL& url,
                     const juce::File& target,
                     const juce::String& extraHeaders,
                     int timeoutMs,
                     juce::int64 maxBytes,
                     juce::URL::DownloadTaskListener* listener,
                     CompletionCallback onComplete);

    ~WebDownloadTask() override;

    /** True once the download has ended and its result has been handed on. */
    bool isDone() const noexcept { return done.load(); }
    void markDone() noexcept { done = true; }

    const juce::URL& getUrl() const noexcept { return url; }

    static constexpr int bufferSize = 8192;

private:
    void run() override;
    bool transfer();
    bool copyBody (juce::WebInputStream& stream, juce::OutputStream& out);

    const juce::URL url;
    const juce::String headers;
    const int timeoutMs;
    const juce::int64 maxBytes;
    juce::URL::DownloadTaskListener* const listener;
    const CompletionCallback onComplete;

    juce::CriticalSection streamLock;
    juce::WebInputStream* activeStream = nullptr;
    std::atomic<bool> done { false };

    JUCE_DECLARE_NON_COPYABLE (WebDownloadTask)
};
