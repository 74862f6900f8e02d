#pragma once

#include "InternalPlugin.h"

/** The processor's preset-search thread ("Preset Searching"): tidies the
    processor's preset folders (names in display form, duplicates removed) and,
    once after a top-level processor starts, fills the content library's preset
    entries from the files. */
class InternalPlugin::PresetSearcher : public juce::Thread,
                                      private juce::Timer
{
public:
    enum Mode
    {
        idle = 0,
        rescan = 1,
        librarySync = 2,
        rescanDone = 3
    };

    explicit PresetSearcher (InternalPlugin& ownerToUse);
    ~PresetSearcher() override;

    /** Stops the timer and a running search (waiting up to 3000 ms). */
    void stop();

    /** Starts a run in a mode unless one is running. */
    void start (int newMode, juce::Thread::Priority priority = juce::Thread::Priority::low);

    /** Renames the ".fx" files below folder to their display names and adds the
        names to the processor's list. A file whose display-named twin exists is
        deleted only when both are byte-identical; otherwise both are kept. */
    void normalisePresetFolder (const juce::File& folder);

    /** Fills the library's entries of this processor that have no web id from the
        preset files of the same name; runs once per searcher. */
    void syncLibraryEntries();
    void syncLibraryEntries (const juce::String& name);

    bool isDone() const noexcept { return done.load(); }
    int getMode() const noexcept { return mode.load(); }

    void run() override;

private:
    void timerCallback() override;

    juce::WeakReference<InternalPlugin> owner;
    std::atomic<bool> done { false };
    std::atomic<int> mode { idle };
    std::shared_ptr<MySharedData> sharedData;
    // Taken by start(): the search thread calls nothing virtual on the processor, whose
    // subclass may already be in its destructor while a search winds down.
    juce::String processorName;

    JUCE_DECLARE_NON_COPYABLE (PresetSearcher)
};
