/*
 * Runs two kinds of background pass over a processor's presets: one tidies the preset folders on
 * disk and rebuilds the name list, the other completes and prunes the library's entries. A
 * repeating timer asks for the library pass until it has finished once, while a rescan runs when
 * start() is called with that mode. Library trees are edited under the library's lock, and disk
 * work is kept outside that lock. Long steps check threadShouldExit() between items so that stop()
 * can end a pass early.
 */
#include "PresetSearcher.h"
#include "library/LibraryManager.h"

#include "library/PresetFiles.h"
#include "base/CheckedXml.h"
#include "base/Ids.h"
#include "base/PresetNaming.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"

InternalPlugin::PresetSearcher::PresetSearcher (InternalPlugin& ownerToUse)
    : juce::Thread ("Preset Searching"),
      owner (&ownerToUse),
      sharedData (getSharedData())
{
    startTimer (400);
}

InternalPlugin::PresetSearcher::~PresetSearcher()
{
    stop();
}

// The timer goes first: a tick arriving after the thread had stopped would start it again.
void InternalPlugin::PresetSearcher::stop()
{
    stopTimer();
    stopThread (3000);
}

// A request made while a pass runs is dropped and leaves the mode alone, so the running pass is
// not relabelled. Name and mode are set before startThread() because run() reads both.
void InternalPlugin::PresetSearcher::start (int newMode, juce::Thread::Priority threadPriority)
{
    if (isThreadRunning())
        return;

    if (auto* p = owner.get())
        processorName = p->getName();

    mode = newMode;
    startThread (threadPriority);
}

// Ticks every 400 ms. If a rescan holds the thread, or a library pass was cut short, done is still
// false and the next tick tries again; the first tick after a completed pass stops the timer.
void InternalPlugin::PresetSearcher::timerCallback()
{
    auto* p = owner.get();

    if (p == nullptr)
        return;

    if (! p->isEffectsHostMode() || done.load())
    {
        stopTimer();
        return;
    }

    start (librarySync);
}

void InternalPlugin::PresetSearcher::run()
{
    if (owner.get() == nullptr)
        return;

    if (mode == rescan)
        rescanPresetFolders();
    else if (mode == librarySync)
        syncLibraryEntries (processorName);
}

// Polls every 5 ms instead of blocking, since a blocked enter() could not react to a stop request.
// After true the caller owns the lock and must exit it; after false it must not.
bool InternalPlugin::PresetSearcher::enterLoaderLock (InternalPlugin& p)
{
    while (! p.loaderLock.tryEnter())
    {
        if (threadShouldExit())
            return false;

        juce::Thread::sleep (5);
    }

    return true;
}

void InternalPlugin::PresetSearcher::rescanPresetFolders()
{
    auto* p = owner.get();

    if (p == nullptr)
        return;

    if (processorName.isEmpty())
        processorName = p->getName();

    auto list = sharedData->getLibraryManager().getPackList (processorName);

    if (threadShouldExit())
        return;

    // Something else stands where the presets belong: it is kept, only moved out of the way.
    if (const auto userPresets = SharedConstants::userPresetsFolder(); userPresets.existsAsFile())
    {
        const auto aside = userPresets.getSiblingFile (userPresets.getFileName() + " (moved aside)").getNonexistentSibling (false);

        if (userPresets.moveFileTo (aside))
            juce::Logger::writeToLog ("A file stood where the presets folder belongs; it was moved to " + aside.getFullPathName());
        else
            juce::Logger::writeToLog ("A file stands where the presets folder belongs and cannot be moved: " + userPresets.getFullPathName());
    }

    SharedConstants::userPresetsFolder().createDirectory();

    const auto processorFolder = makeLegalPathComponent (processorName);

    for (const auto& base : { SharedConstants::commonPresetsFolder(), SharedConstants::userPresetsFolder() })
        if (! threadShouldExit())
            normalisePresetFolder (base.getChildFile (processorFolder));

    // A cancelled pass leaves here with the mode still at rescan; rescanDone is reached only after
    // the names are sorted.
    if (threadShouldExit())
        return;

    p->presetCatalogue.adoptPresetsTree (list);

    if (! enterLoaderLock (*p))
        return;

    p->presetCatalogue.sortNames();
    p->loaderLock.exit();

    mode = rescanDone;
}

void InternalPlugin::PresetSearcher::normalisePresetFolder (const juce::File& folder)
{
    auto* p = owner.get();

    if (p == nullptr || ! folder.isDirectory())
        return;

    // Paths are gathered before anything is renamed, so the walk never runs over a folder that is
    // changing under it.
    juce::Array<juce::File> files;

    const auto collect = [&files] (const juce::File& file)
    {
        files.add (file);
        return true;
    };

    if (! SafeFiles::walkFiles (folder, "*.fx", -1, collect, [this] { return threadShouldExit(); }))
        return;

    for (auto file : files)
    {
        if (threadShouldExit())
            return;

        // The list is a snapshot, so a file may have gone since it was collected.
        if (! file.existsAsFile())
            continue;

        const auto stem = file.getFileNameWithoutExtension();
        const auto display = makeDisplayName (stem);
        // The file gets the legal form, while the name list below gets the display form, which may
        // hold characters a file name cannot.
        const auto legal = makeLegalPathComponent (display);

        if (legal.isNotEmpty() && legal != stem)
        {
            const auto twin = file.getSiblingFile (legal + ".fx");

            // On a file system that ignores case, a rename that only changes case finds the file
            // itself as its twin. The second test sends that case to the plain move, so the file
            // is not compared with itself and deleted.
            if (twin.existsAsFile() && twin != file)
            {
                // A true duplicate goes; a different preset of the same display name stays beside it.
                const bool same = SafeFiles::sameBytes (file, twin);

                if (threadShouldExit())
                    return;

                if (same)
                    file.deleteFile();
                else if (file.moveFileTo (twin.getNonexistentSibling (true)))
                    juce::Logger::writeToLog ("Preset kept under a new name beside its namesake: " + twin.getFullPathName());
            }
            else
            {
                file.moveFileTo (twin);
            }
        }

        p->getPresetCatalogue().addName (display, false);
    }
}

void InternalPlugin::PresetSearcher::syncLibraryEntries()
{
    if (auto* p = owner.get())
        syncLibraryEntries (p->getName());
}

void InternalPlugin::PresetSearcher::syncLibraryEntries (const juce::String& name)
{
    auto* p = owner.get();

    if (p == nullptr || done.load())
        return;

    processorName = name;
    auto& library = sharedData->getLibraryManager();
    juce::Array<juce::ValueTree> withoutId;

    {
        const juce::ScopedLock sl (library.getLock());

        for (const auto& entry : library.getPackList (name))
            if (! entry.hasProperty (Ids::id))
                withoutId.add (entry);
    }

    // Each ValueTree here is a handle to the library's own node, so refreshing it changes the
    // library. The lock is released first because every refresh reads a file.
    for (const auto& entry : withoutId)
    {
        if (threadShouldExit())
            return;

        refreshLibraryEntry (entry);
    }

    if (threadShouldExit())
        return;

    // Must follow the refresh: an entry without an id may just have gained its "path" from its
    // file, and cleaning drops entries that have neither.
    cleanPackList();

    if (threadShouldExit())
        return;

    // Set only after a full pass, and before the message, so listeners that react to it already
    // see isDone() as true.
    done = true;
    p->sendChangeMessage();
}

void InternalPlugin::PresetSearcher::refreshLibraryEntry (juce::ValueTree entry)
{
    auto* p = owner.get();

    if (p == nullptr)
        return;

    if (processorName.isEmpty())
        processorName = p->getName();

    auto& library = sharedData->getLibraryManager();
    juce::String name;

    {
        const juce::ScopedLock sl (library.getLock());
        name = entry.getProperty (Ids::name, juce::String()).toString();
    }

    if (name.isEmpty())
        return;

    // The file is read outside the lock; readers of the library never wait for the disk.
    juce::ValueTree fromFile;
    const auto file = findPresetFile (processorName, name);

    // A missing, oversized or unreadable file leaves fromFile invalid. The entry then still loses
    // its state and gains an asset child, but no values are copied.
    if (file.existsAsFile() && file.getSize() <= maxPresetFileBytes)
    {
        if (const auto xml = CheckedXml::parse (file, maxPresetFileBytes); xml != nullptr)
        {
            fromFile = presetTreeFromXml (*xml);

            if (fromFile.isValid())
            {
                // The folder decides the pack, replacing any value stored in the file:
                // ".../Lead/Soft.fx" gives "Lead".
                fromFile.setProperty ("pack", file.getParentDirectory().getFileName(), nullptr);
                fromFile.setProperty ("path", file.getFullPathName(), nullptr);
            }
        }
    }

    juce::ValueTree assetRecord;

    {
        const juce::ScopedLock sl (library.getLock());
        entry.removeProperty (Ids::state, nullptr);

        for (int i = 0; i < fromFile.getNumProperties(); ++i)
            if (const auto key = fromFile.getPropertyName (i); key != Ids::state && ! entry.hasProperty (key))
                entry.setProperty (key, fromFile.getProperty (key), nullptr);

        entry.getOrCreateChildWithName (Ids::asset, nullptr);
        assetRecord = fromFile.getChildWithName (Ids::asset).createCopy();
    }

    // Into the library only: the current preset's asset is not this entry's business.
    if (assetRecord.isValid())
        library.addOrUpdateSample (assetRecord);
}

namespace
{
/** A loose preset file of the processor goes where addPresetFromFile would file it: its "User" pack. */
void moveIntoUserPack (const juce::File& file, const juce::File& processorDir)
{
    // Two entries can name the same path; the second call finds the file already moved and does
    // nothing.
    if (! file.existsAsFile())
        return;

    const auto packDir = processorDir.getChildFile ("User");
    auto target = packDir.getChildFile (file.getFileName());

    // A taken name gets a bracketed number, so "Soft.fx" becomes "Soft (2).fx" and the existing
    // file is not overwritten.
    if (target.exists())
        target = target.getNonexistentSibling (true);

    if (! packDir.createDirectory().wasOk() || ! file.moveFileTo (target))
        juce::Logger::writeToLog ("A loose preset could not be filed into its pack: " + file.getFullPathName());
}
} // namespace

void InternalPlugin::PresetSearcher::cleanPackList()
{
    auto* p = owner.get();

    if (p == nullptr)
        return;

    if (processorName.isEmpty())
        processorName = p->getName();

    auto& library = sharedData->getLibraryManager();
    const auto processorDir = SharedConstants::userPresetsFolder().getChildFile (makeLegalPathComponent (processorName));
    juce::Array<juce::File> looseFiles;

    {
        const juce::ScopedLock sl (library.getLock());
        auto list = library.getPackList (processorName);
        juce::StringArray seen;

        // Runs backwards so that removing child i leaves the indices still to be visited
        // unchanged: with three children, dropping 2 keeps 1 and 0 in place.
        for (int i = list.getNumChildren(); --i >= 0;)
        {
            // Breaks instead of returning: the entries of the files collected so far are already
            // removed, so those files must still be moved below.
            if (threadShouldExit())
                break;

            auto entry = list.getChild (i);
            const auto display = makeDisplayName (entry.getProperty (Ids::name, juce::String()).toString());

            if (display.isEmpty())
            {
                list.removeChild (i, nullptr);
                continue;
            }

            entry.removeProperty (Ids::state, nullptr);
            const auto pack = entry.getProperty ("pack", juce::String()).toString();

            // "path" comes from library files and web records: only this processor's own
            // loose preset file is ever touched, and it is filed, not deleted.
            if (pack == processorName)
            {
                const auto path = entry.getProperty ("path", juce::String()).toString();

                // An entry without a path yields an empty string, which is not absolute; it is
                // dropped from the list without touching a file.
                if (juce::File::isAbsolutePath (path))
                    if (const juce::File file (path); file.hasFileExtension ("fx") && file.getParentDirectory() == processorDir
                                                      && SafeFiles::isInside (file, SharedConstants::userPresetsFolder()))
                        looseFiles.add (file);

                list.removeChild (i, nullptr);
                continue;
            }

            if (! entry.hasProperty (Ids::id) && ! entry.hasProperty ("path"))
            {
                list.removeChild (i, nullptr);
                continue;
            }

            // The entry nearest the end of the list is the one kept.
            const auto key = display + "\n" + pack;

            // The line break in the key keeps name and pack apart: "Ab" in "c" and "A" in "bc"
            // would otherwise both read "Abc".
            if (seen.contains (key))
                list.removeChild (i, nullptr);
            else
                seen.add (key);
        }
    }

    // Moving waits until the library lock is released, so readers are not held up by the disk.
    for (const auto& file : looseFiles)
        moveIntoUserPack (file, processorDir);
}
