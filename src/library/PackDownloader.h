#pragma once

#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>

class API_Adaptor;
class LibraryManager;

/** The thread "Pack Downloader": fetches every preset of one pack (and each
    preset's audio asset) through its own web client, a few at a time. It works on
    a copy of the pack entry, so it never reads the library's trees. A stop cancels
    the request it waits for and drops its client's queue. */
class PackDownloader : public juce::Thread,
                       public juce::ChangeListener
{
public:
    explicit PackDownloader (LibraryManager& owner);
    ~PackDownloader() override;

    /** Stops a running fetch, then fetches the presets of pack (a copy of a pack entry). */
    void start (const juce::ValueTree& pack);

    /** Ends a running fetch and joins the thread; downloads already started go on. */
    void stop();

    /** The "id" of the pack being fetched, -1 when none runs. */
    int getRunningPackId() const;

    float getProgress() const noexcept { return progress.load(); }

    API_Adaptor& getApi() noexcept { return *packApi; }

    /** More waiting requests and downloads than this make the fetch pause. */
    static constexpr int maxBacklog = 10;
    static constexpr int pollMs = 100;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    void run() override;
    bool waitWhile (const std::function<bool()>& busy);

    LibraryManager& library;
    std::unique_ptr<API_Adaptor> packApi;

    mutable juce::CriticalSection packLock;
    juce::ValueTree pack;
    std::atomic<float> progress { 0.0f };

    JUCE_DECLARE_NON_COPYABLE (PackDownloader)
};
