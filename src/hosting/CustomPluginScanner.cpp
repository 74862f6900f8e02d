#include "CustomPluginScanner.h"

#include <thread>

namespace
{
struct ScannerSeams
{
    std::mutex lock;
    juce::File workerExecutable;
    std::function<bool()> isStandalone;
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
        auto parsed = juce::parseXML (block.toString());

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

    // A worker that went away between requests is replaced, not blamed on this file.
    {
        const std::lock_guard<std::mutex> sl (replyMutex);

        if (connectionLost)
            superprocess.reset();
    }

    bool running = superprocess != nullptr;

    if (! running)
    {
        {
            const std::lock_guard<std::mutex> sl (replyMutex);
            connectionLost = false;
        }

        superprocess = std::make_unique<Superprocess> (*this);
        running = superprocess->launchWorkerProcess (getWorkerExecutable(), workerId, 0, 0);
    }

    juce::MemoryOutputStream message;
    message.writeString (format.getName());
    message.writeString (fileOrIdentifier);

    // Cleared before sending: a quick reply must not be taken for the previous one.
    {
        const std::lock_guard<std::mutex> sl (replyMutex);
        gotResponse = false;
        reply = nullptr;
    }

    if (! running || ! superprocess->sendMessageToWorker (message.getMemoryBlock()))
    {
        superprocess.reset();
        return false;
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

    if (found != nullptr && found->hasTagName ("LIST"))
    {
        for (auto* child : found->getChildIterator())
        {
            juce::PluginDescription d;

            if (d.loadFromXml (*child))
                results.add (new juce::PluginDescription (d));
        }
    }

    return true;
}

void CustomPluginScanner::scanFinished()
{
    // Another scan's request still with the worker keeps it; that scan ends it when it finishes.
    const std::unique_lock<std::timed_mutex> request (requestMutex, std::try_to_lock);

    if (request.owns_lock())
        superprocess.reset();
}
