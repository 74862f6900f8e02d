#include "CustomPluginScanner.h"

#include "base/CheckedXml.h"

#include <cstring>
#include <thread>

#include <unistd.h>

namespace
{
struct ScannerSeams
{
    std::mutex lock;
    juce::File workerExecutable;
    std::function<bool()> isStandalone;
    std::function<void (const juce::String&)> reportFailure;
};

ScannerSeams& seams()
{
    static ScannerSeams s;
    return s;
}
} // namespace

//==============================================================================
/** The connection to one worker process; deleting it ends the worker. */
class CustomPluginScanner::Superprocess : public juce::ChildProcessCoordinator
{
public:
    explicit Superprocess (CustomPluginScanner& scanner) : owner (&scanner) {}

    // Ended here, while the callbacks below still reach this class.
    ~Superprocess() override { killWorkerProcess(); }

    void handleMessageFromWorker (const juce::MemoryBlock& block) override
    {
        if (block.matches (readyMessage, std::strlen (readyMessage)))
        {
            {
                const std::lock_guard<std::mutex> sl (owner->replyMutex);
                owner->workerReady = true;
            }

            owner->replyReady.notify_all();
            return;
        }

        auto parsed = parseReply (block);

        {
            const std::lock_guard<std::mutex> sl (owner->replyMutex);
            owner->reply = std::move (parsed);
            owner->gotResponse = true;
        }

        owner->replyReady.notify_all();
    }

    void handleConnectionLost() override
    {
        {
            const std::lock_guard<std::mutex> sl (owner->replyMutex);
            owner->reply = nullptr;
            owner->gotResponse = true;
            owner->connectionLost = true;
        }

        owner->replyReady.notify_all();
    }

private:
    CustomPluginScanner* const owner;
};

//==============================================================================
CustomPluginScanner::CustomPluginScanner() = default;

CustomPluginScanner::~CustomPluginScanner()
{
    const std::lock_guard<std::timed_mutex> sl (requestMutex);
    superprocess.reset();
}

std::unique_ptr<juce::XmlElement> CustomPluginScanner::parseReply (const juce::MemoryBlock& message)
{
    // Made as a file's text is made: bytes that are not UTF-8 read as Windows-1252, where
    // the plain conversion would keep them malformed and the checks would step past the end.
    return CheckedXml::parse (juce::String::createStringFromData (message.getData(), (int) message.getSize()));
}

void CustomPluginScanner::addDescriptions (const juce::XmlElement* reply, juce::OwnedArray<juce::PluginDescription>& results)
{
    if (reply == nullptr || ! reply->hasTagName ("LIST"))
        return;

    for (auto* child : reply->getChildIterator())
    {
        juce::PluginDescription d;

        if (d.loadFromXml (*child))
            results.add (new juce::PluginDescription (d));
    }
}

void CustomPluginScanner::setWorkerExecutable (const juce::File& executable)
{
    const std::lock_guard<std::mutex> sl (seams().lock);
    seams().workerExecutable = executable;
}

void CustomPluginScanner::setStandalonePredicate (std::function<bool()> predicate)
{
    const std::lock_guard<std::mutex> sl (seams().lock);
    seams().isStandalone = std::move (predicate);
}

void CustomPluginScanner::setFailureReporter (std::function<void (const juce::String&)> reporter)
{
    const std::lock_guard<std::mutex> sl (seams().lock);
    seams().reportFailure = std::move (reporter);
}

void CustomPluginScanner::reportWorkerFailure (const juce::String& text) const
{
    std::function<void (const juce::String&)> reporter;

    {
        const std::lock_guard<std::mutex> sl (seams().lock);
        reporter = seams().reportFailure;
    }

    if (reporter)
    {
        reporter (text);
        return;
    }

    juce::Logger::writeToLog (text);
    juce::MessageManager::callAsync ([text]
                                     { juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Plug-in scan", text); });
}

bool CustomPluginScanner::isStandalone() const
{
    std::function<bool()> predicate;

    {
        const std::lock_guard<std::mutex> sl (seams().lock);
        predicate = seams().isStandalone;
    }

    return predicate ? predicate() : juce::JUCEApplicationBase::isStandaloneApp();
}

juce::File CustomPluginScanner::getWorkerExecutable() const
{
    const std::lock_guard<std::mutex> sl (seams().lock);

    if (seams().workerExecutable != juce::File())
        return seams().workerExecutable;

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

bool CustomPluginScanner::lockRequests (std::unique_lock<std::timed_mutex>& lock) const
{
    // Plain try-locks with short sleeps rather than a timed lock, whose clock-based call
    // the thread checker does not see; a stop is noticed within a few milliseconds.
    while (! lock.try_lock())
    {
        if (shouldExit())
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}

//==============================================================================
bool CustomPluginScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                              juce::OwnedArray<juce::PluginDescription>& results,
                                              const juce::String& fileOrIdentifier)
{
    std::unique_lock<std::timed_mutex> request (requestMutex, std::defer_lock);

    if (! isStandalone())
    {
        // Inside a host there is no program to start: the plug-in is loaded right here.
        if (! lockRequests (request))
            return true;

        superprocess.reset();
        request.unlock();
        format.findAllTypesForFile (results, fileOrIdentifier);
        return true;
    }

    // Stopped while another scan's request is with the worker: this file was not tried.
    if (! lockRequests (request))
        return true;

    // No worker started earlier in this scan: the file is not tried, and not blamed.
    if (workerUnavailable)
        return true;

    // A worker that went away between requests is replaced, not blamed on this file.
    {
        const std::lock_guard<std::mutex> sl (replyMutex);

        if (connectionLost)
            superprocess.reset();
    }

    juce::MemoryOutputStream message;
    message.writeString (format.getName());
    message.writeString (fileOrIdentifier);

    // Cleared before sending: a quick reply must not be taken for the previous one.
    auto send = [&]
    {
        {
            const std::lock_guard<std::mutex> sl (replyMutex);
            gotResponse = false;
            reply = nullptr;
        }

        return superprocess->sendMessageToWorker (message.getMemoryBlock());
    };

    // A worker that cannot take the request never had the file: a fresh one gets it.
    if (superprocess == nullptr || ! send())
    {
        superprocess.reset();

        if (! startWorker() || ! send())
        {
            superprocess.reset();

            if (! shouldExit())
            {
                workerUnavailable = true;
                reportWorkerFailure ("The plug-in scanner could not be started (" + getWorkerExecutable().getFullPathName()
                                     + "). No plug-in was scanned and none was marked as failed.");
            }

            return true;
        }
    }

    std::unique_ptr<juce::XmlElement> found;

    {
        std::unique_lock<std::mutex> sl (replyMutex);

        while (! gotResponse && ! shouldExit())
        {
            if (replyReady.wait_for (sl, std::chrono::milliseconds (waitSliceMs), [this] { return gotResponse; }))
                break;

            // A worker that died leaves its end of the connection open to us: only a
            // write finds out at once. The worker drops an empty message unread.
            sl.unlock();
            const bool reachable = superprocess->sendMessageToWorker ({});
            sl.lock();

            if (! reachable && ! gotResponse)
            {
                gotResponse = true;
                connectionLost = true;
            }
        }

        if (shouldExit() || connectionLost)
        {
            const bool stopped = shouldExit();
            sl.unlock();
            superprocess.reset();
            // A stopped scan leaves the file alone; a lost worker makes it fail (and be blacklisted).
            return stopped;
        }

        found = std::move (reply);
    }

    addDescriptions (found.get(), results);

    return true;
}

bool CustomPluginScanner::startWorker()
{
    {
        const std::lock_guard<std::mutex> sl (replyMutex);
        connectionLost = false;
        workerReady = false;
    }

    // The framework would start a missing program as a child that fails at once, and
    // find out only when the connection times out.
    const auto executable = getWorkerExecutable();

    if (! executable.existsAsFile() || ::access (executable.getFullPathName().toRawUTF8(), X_OK) != 0)
        return false;

    superprocess = std::make_unique<Superprocess> (*this);

    if (! superprocess->launchWorkerProcess (executable, workerId, 0, 0))
        return false;

    // A program that started but never connects (not a worker, or one that died at
    // once) is found by a write that fails, or by never saying it is ready.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) workerStartTimeoutMs;
    std::unique_lock<std::mutex> sl (replyMutex);

    while (! workerReady && ! connectionLost && ! shouldExit() && juce::Time::getMillisecondCounter() < end)
    {
        if (replyReady.wait_for (sl, std::chrono::milliseconds (waitSliceMs), [this] { return workerReady || connectionLost; }))
            break;

        sl.unlock();
        const bool reachable = superprocess->sendMessageToWorker ({});
        sl.lock();

        if (! reachable)
            connectionLost = true;
    }

    return workerReady && ! connectionLost;
}

void CustomPluginScanner::scanFinished()
{
    // Another scan's request still with the worker keeps it; that scan ends it when it finishes.
    const std::unique_lock<std::timed_mutex> request (requestMutex, std::try_to_lock);

    if (request.owns_lock())
    {
        superprocess.reset();
        workerUnavailable = false;
    }
}
