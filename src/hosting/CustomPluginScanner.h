#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

/** Scans plug-in files for the known plug-in list. In the standalone program each
    file goes to a worker child process (a second copy of the program started with
    workerId), so a plug-in that crashes while being scanned costs only that file,
    which the list then records as failed. The plug-in forms scan inside the host's
    process: they have no program of their own to start, so a plug-in that crashes
    there takes the host down with it.

    Runs on the list's scanning threads. One request is with the worker at a time;
    further scans wait their turn, and every wait gives up within one slice once
    the scan is asked to stop. A file fails only when the worker dies on it: a
    plug-in may take as long as it likes. A worker that does not start (it never
    says it is ready) blames no file; the scan reports that once and tries no
    further file until it finishes.
*/
class CustomPluginScanner : public juce::KnownPluginList::CustomScanner
{
public:
    CustomPluginScanner();
    ~CustomPluginScanner() override;

    bool findPluginTypesFor (juce::AudioPluginFormat& format,
                             juce::OwnedArray<juce::PluginDescription>& results,
                             const juce::String& fileOrIdentifier) override;

    /** Ends the worker, unless another scan's request is with it (that scan ends it when it finishes). */
    void scanFinished() override;

    static constexpr const char* workerId = "QmScanner";
    /** What a worker sends once its connection is up. */
    static constexpr const char* readyMessage = "QmScannerReady";
    static constexpr int waitSliceMs = 50;
    /** How long a started worker may take to say it is ready. */
    static constexpr int workerStartTimeoutMs = 20000;

    /** A worker's reply: a LIST element holding one PLUGIN element per type found, as
        PluginDescription::createXml writes them. A worker that crashed half-way or was
        replaced by another program can send anything, so a reply is outside input: it is
        parsed only when plain XML (CheckedXml), and anything else finds nothing. */
    static std::unique_ptr<juce::XmlElement> parseReply (const juce::MemoryBlock& message);
    /** Adds the descriptions a parsed reply holds (none unless it is a LIST). */
    static void addDescriptions (const juce::XmlElement* reply, juce::OwnedArray<juce::PluginDescription>& results);

    /** Test seams: the program started as the worker (empty: the running executable),
        and the test that tells the standalone program from the plug-in forms
        (empty: juce::JUCEApplicationBase::isStandaloneApp). */
    static void setWorkerExecutable (const juce::File& executable);
    static void setStandalonePredicate (std::function<bool()> predicate);
    /** Test seam: what is told when no worker starts (empty: a message box on the message thread). */
    static void setFailureReporter (std::function<void (const juce::String&)> reporter);

private:
    class Superprocess;

    /** Waits for the request lock in slices; false once the scan is asked to stop. */
    bool lockRequests (std::unique_lock<std::timed_mutex>& lock) const;
    bool isStandalone() const;
    juce::File getWorkerExecutable() const;
    /** Starts a worker and waits until it is ready; false when it does not start (or the scan stops). */
    bool startWorker();
    void reportWorkerFailure (const juce::String& text) const;

    std::unique_ptr<Superprocess> superprocess; // guarded by requestMutex
    std::mutex replyMutex;
    std::condition_variable replyReady;
    std::unique_ptr<juce::XmlElement> reply; // guarded by replyMutex
    bool gotResponse = false;               // guarded by replyMutex
    bool connectionLost = false;            // guarded by replyMutex
    bool workerReady = false;               // guarded by replyMutex
    bool workerUnavailable = false;         // guarded by requestMutex: no worker started in this scan

    // Held for a whole request: the worker serves one file at a time and there is one reply slot.
    mutable std::timed_mutex requestMutex;

    JUCE_DECLARE_NON_COPYABLE (CustomPluginScanner)
};
