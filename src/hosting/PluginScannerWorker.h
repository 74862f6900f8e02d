#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

/** The worker side of plug-in scanning: a copy of the standalone program started by
    CustomPluginScanner serves scan requests, one at a time, and nothing else. It
    creates no shared state, processor, window or audio device and writes no files.

    Requests arrive on the connection's thread, which hands each to the message
    thread (where plug-ins expect to be made) and returns at once: it goes on
    answering the scanner's pings however long a plug-in takes, so a slow plug-in is
    never taken for a dead worker. The reply leaves when the search ends. */
class PluginScannerWorker : public juce::ChildProcessWorker
{
public:
    PluginScannerWorker();
    ~PluginScannerWorker() override;

    /** Tells the scanner the worker is up (CustomPluginScanner::readyMessage). */
    void handleConnectionMade() override;
    void handleMessageFromCoordinator (const juce::MemoryBlock& block) override;
    void handleConnectionLost() override;

private:
    /** What a request in flight uses; it may outlive the worker object by the request. */
    struct State
    {
        State();

        juce::AudioPluginFormatManager formatManager;
        std::atomic<int> searches { 0 };     // requests handed to the message thread, not yet answered
        PluginScannerWorker* worker = nullptr; // message thread; cleared when the worker goes
    };

    /** While a search runs the message thread may be stuck in the plug-in: this ends
        the process once the scanner can no longer be reached, as nothing else can. */
    class Watchdog;

    /** Message thread: the types the named format finds in the file; none for an unknown format. */
    static void findTypes (State& state, const juce::String& formatName, const juce::String& fileOrIdentifier,
                           juce::OwnedArray<juce::PluginDescription>& results);

    const std::shared_ptr<State> state;
    std::unique_ptr<Watchdog> watchdog;

    JUCE_DECLARE_NON_COPYABLE (PluginScannerWorker)
};

/** Becomes the scanning worker when the command line carries the worker id; true
    then, and the caller starts nothing else. */
bool initialiseScannerWorker (const juce::String& commandLine);

/** Releases the process's worker, if any (at exit). */
void shutdownScannerWorker();
