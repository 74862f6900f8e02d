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

    /** Tidies both preset folders of the processor (a file standing where the user
        presets folder belongs is moved aside), makes the processor's preset records
        the library's list of it and sorts the names naturally. */
    void rescanPresetFolders();

    /** Fills a library entry from its preset file: values the entry has win, "pack"
        is the file's folder, "state" goes, an "asset" child is made; the file's asset
        record is stored in the library only. */
    void refreshLibraryEntry (juce::ValueTree entry);

    /** Drops library entries without a display name, loose ones (a loose preset file
        of this processor moves into its "User" pack), ones with neither "id" nor
        "path", and duplicates of display name and pack (the later one stays). Never
        deletes a file. */
    void cleanPackList();

    /** Refreshes the library's entries of this processor that have no web id, then
        cleans the list; runs once per searcher. */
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

    /** Waits for the processor's loader lock, giving up when the thread is asked to exit. */
    bool enterLoaderLock (InternalPlugin& p);

    JUCE_DECLARE_NON_COPYABLE (PresetSearcher)
};
