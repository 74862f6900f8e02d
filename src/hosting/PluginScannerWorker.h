#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>

/** The worker side of plug-in scanning: a copy of the standalone program started by
    CustomPluginScanner serves scan requests, one at a time, and nothing else. It
    creates no shared state, processor, window or audio device and writes no files.

    Requests arrive on the connection's thread; the search itself runs on the message
    thread, as plug-ins expect. */
class PluginScannerWorker : public juce::ChildProcessWorker
{
public:
    PluginScannerWorker();
    ~PluginScannerWorker() override;

    void handleMessageFromCoordinator (const juce::MemoryBlock& block) override;
    void handleConnectionLost() override;

private:
    /** What a request in flight uses; it may outlive the worker object by the request. */
    struct State
    {
        State();

        std::mutex workerMutex; // held while one request is served
        juce::AudioPluginFormatManager formatManager;
        std::atomic<bool> stopping { false };
    };

    /** Message thread: the types the named format finds in the file; none for an unknown format. */
    static void findTypes (State& state, const juce::String& formatName, const juce::String& fileOrIdentifier,
                           juce::OwnedArray<juce::PluginDescription>& results);

    const std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (PluginScannerWorker)
};

/** Becomes the scanning worker when the command line carries the worker id; true
    then, and the caller starts nothing else. */
bool initialiseScannerWorker (const juce::String& commandLine);

/** Releases the process's worker, if any (at exit). */
void shutdownScannerWorker();
