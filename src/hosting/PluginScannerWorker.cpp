#include "PluginScannerWorker.h"

#include "CustomPluginScanner.h"

#include <future>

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

PluginScannerWorker::PluginScannerWorker()
    : state (std::make_shared<State>())
{
}

PluginScannerWorker::~PluginScannerWorker()
{
    state->stopping = true;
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

void PluginScannerWorker::handleMessageFromCoordinator (const juce::MemoryBlock& block)
{
    if (block.isEmpty())
        return;

    const auto keep = state;
    const std::lock_guard<std::mutex> sl (keep->workerMutex);

    juce::MemoryInputStream in (block, false);
    const auto formatName = in.readString();
    const auto fileOrIdentifier = in.readString();

    auto results = std::make_shared<juce::OwnedArray<juce::PluginDescription>>();

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        findTypes (*keep, formatName, fileOrIdentifier, *results);
    }
    else
    {
        auto searched = std::make_shared<std::promise<void>>();
        auto done = searched->get_future();

        juce::MessageManager::callAsync ([keep, formatName, fileOrIdentifier, results, searched]
                                         {
                                             findTypes (*keep, formatName, fileOrIdentifier, *results);
                                             searched->set_value(); });

        while (done.wait_for (std::chrono::milliseconds (CustomPluginScanner::waitSliceMs)) != std::future_status::ready)
        {
            if (keep->stopping)
                return;

            // The message thread may be stuck in the plug-in. An empty message never
            // reaches the scanner (the connection drops it unread), but sending it
            // fails once the scanner has gone: then nothing else can end this process.
            if (! sendMessageToCoordinator ({}))
                juce::Process::terminate();
        }
    }

    juce::XmlElement list ("LIST");

    for (auto* d : *results)
        list.addChildElement (d->createXml().release());

    const auto text = list.toString();
    sendMessageToCoordinator (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

void PluginScannerWorker::handleConnectionLost()
{
    juce::JUCEApplicationBase::quit();
}

//==============================================================================
bool initialiseScannerWorker (const juce::String& commandLine)
{
    auto worker = std::make_unique<PluginScannerWorker>();

    if (! worker->initialiseFromCommandLine (commandLine, CustomPluginScanner::workerId, 0))
        return false;

    processWorker() = std::move (worker);
    return true;
}

void shutdownScannerWorker()
{
    processWorker().reset();
}
