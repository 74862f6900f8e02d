/*
 * Serves plug-in scan requests inside a child process. The coordinator's message arrives on the
 * connection's thread, is counted in State::searches and is posted to the message thread, which
 * looks the plug-in up and sends back an XML list. The posted call holds the State by shared
 * pointer and checks State::worker, so it can run after the worker has gone. While the count is
 * above zero, a watchdog thread tests the connection and ends the process when sending fails.
 */
#include "PluginScannerWorker.h"

#include "CustomPluginScanner.h"

#include <cstring>

namespace
{
std::unique_ptr<PluginScannerWorker>& processWorker()
{
    static std::unique_ptr<PluginScannerWorker> worker;
    return worker;
}
} // namespace

PluginScannerWorker::State::State()
{
    formatManager.addFormat (new juce::VST3PluginFormat());
    formatManager.addFormat (new juce::VSTPluginFormat());
}

//==============================================================================
class PluginScannerWorker::Watchdog : public juce::Thread
{
public:
    explicit Watchdog (PluginScannerWorker& w) : juce::Thread ("Scan watchdog"), worker (w) { startThread(); }
    ~Watchdog() override { stopThread (1000); }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            // Ending the thread cuts this wait short, so the exit flag is tested again before
            // anything is sent.
            wait (CustomPluginScanner::waitSliceMs);

            // An empty message never reaches the scanner (the connection drops it
            // unread), but sending it fails once the scanner has gone.
            if (! threadShouldExit() && worker.state->searches.load() > 0 && ! worker.sendMessageToCoordinator ({}))
                juce::Process::terminate();
        }
    }

    PluginScannerWorker& worker;
};

//==============================================================================
PluginScannerWorker::PluginScannerWorker()
    : state (std::make_shared<State>())
{
    state->worker = this;
}

PluginScannerWorker::~PluginScannerWorker()
{
    // The watchdog uses the worker and its connection, so it is stopped while both still exist.
    // Clearing the pointer then makes calls still queued skip their search and reply.
    watchdog.reset();
    state->worker = nullptr;
}

void PluginScannerWorker::findTypes (State& s, const juce::String& formatName, const juce::String& fileOrIdentifier,
                                     juce::OwnedArray<juce::PluginDescription>& results)
{
    for (auto* format : s.formatManager.getFormats())
    {
        if (format->getName() == formatName)
        {
            format->findAllTypesForFile (results, fileOrIdentifier);
            return;
        }
    }
}

void PluginScannerWorker::handleConnectionMade()
{
    // Made at the first connection, as its thread starts at once and sends through that
    // connection.
    if (watchdog == nullptr)
        watchdog = std::make_unique<Watchdog> (*this);

    sendMessageToCoordinator (juce::MemoryBlock (CustomPluginScanner::readyMessage, std::strlen (CustomPluginScanner::readyMessage)));
}

void PluginScannerWorker::handleMessageFromCoordinator (const juce::MemoryBlock& block)
{
    if (block.isEmpty())
        return;

    juce::MemoryInputStream in (block, false);
    // Two zero-terminated strings in this order: the bytes "VST3", 0, "/a/b.vst3", 0 give the
    // format name and then the file.
    const auto formatName = in.readString();
    const auto fileOrIdentifier = in.readString();

    // Counted before it is handed over, so the watchdog never misses a search.
    ++state->searches;

    juce::MessageManager::callAsync ([keep = state, formatName, fileOrIdentifier]
                                     {
                                         juce::OwnedArray<juce::PluginDescription> results;

                                         if (keep->worker != nullptr)
                                             findTypes (*keep, formatName, fileOrIdentifier, results);

                                         // The worker may have gone while the plug-in was made.
                                         if (keep->worker != nullptr)
                                         {
                                             // Sent even when nothing was found or the format is
                                             // unknown: an empty LIST tells the scanner that the
                                             // search has ended.
                                             juce::XmlElement list ("LIST");

                                             for (auto* d : results)
                                                 list.addChildElement (d->createXml().release());

                                             const auto text = list.toString();
                                             keep->worker->sendMessageToCoordinator (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
                                         }

                                         // Lowered last, so the watchdog covers the reply as well
                                         // as the search.
                                         --keep->searches; });
}

void PluginScannerWorker::handleConnectionLost()
{
    // The message thread may be inside a plug-in that never returns; a worker has nothing to keep.
    if (state->searches.load() > 0)
        juce::Process::terminate();

    juce::JUCEApplicationBase::quit();
}

//==============================================================================
bool initialiseScannerWorker (const juce::String& commandLine)
{
    auto worker = std::make_unique<PluginScannerWorker>();

    // A zero timeout selects JUCE's default. When this fails, the unused worker is destroyed on
    // return and the holder stays empty.
    if (! worker->initialiseFromCommandLine (commandLine, CustomPluginScanner::workerId, 0))
        return false;

    processWorker() = std::move (worker);
    return true;
}

void shutdownScannerWorker()
{
    processWorker().reset();
}
