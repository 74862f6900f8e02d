/*
 * Runs one processor's preset jobs on a background thread. A timer tick starts the library sync
 * for a processor in effects host mode, and a later tick stops the timer once done is set; a
 * rescan needs a call to start(). run() picks the job by mode and hands it the name start()
 * stored. Both jobs look for a stop request before each file or entry.
 */
#include "PresetSearcher.h"

#include "PresetFiles.h"
#include "PresetNaming.h"
#include "SharedConstants.h"

InternalPlugin::PresetSearcher::PresetSearcher (InternalPlugin& ownerToUse)
    : juce::Thread ("Preset Searching"),
      owner (&ownerToUse),
      sharedData (getSharedData())
{
    startTimer (400);
}

InternalPlugin::PresetSearcher::~PresetSearcher()
{
    // The thread uses this object's members, so it must end before they are destroyed.
    stop();
}

void InternalPlugin::PresetSearcher::stop()
{
    // The timer goes first, or a tick could start the thread again after it was stopped.
    stopTimer();
    stopThread (3000);
}

void InternalPlugin::PresetSearcher::start (int newMode, juce::Thread::Priority threadPriority)
{
    // Also keeps processorName and mode from being changed here while run() reads them.
    if (isThreadRunning())
        return;

    if (auto* p = owner.get())
        processorName = p->getName();

    mode = newMode;
    startThread (threadPriority);
}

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
    auto* p = owner.get();

    if (p == nullptr)
        return;

    if (mode == rescan)
    {
        const auto processorFolder = makeLegalPathComponent (processorName);

        for (const auto& base : { SharedConstants::commonPresetsFolder(), SharedConstants::userPresetsFolder() })
            if (! threadShouldExit())
                normalisePresetFolder (base.getChildFile (processorFolder));

        // Set even when a stop request cut the rescan short.
        mode = rescanDone;
    }
    else if (mode == librarySync)
    {
        syncLibraryEntries (processorName);
    }
}

namespace
{
// A file that can't be read counts as different, so normalisePresetFolder() does not delete it as
// a duplicate.
bool sameBytes (const juce::File& a, const juce::File& b)
{
    if (a.getSize() != b.getSize())
        return false;

    juce::MemoryBlock x, y;
    return a.loadFileAsData (x) && b.loadFileAsData (y) && x == y;
}
} // namespace

void InternalPlugin::PresetSearcher::normalisePresetFolder (const juce::File& folder)
{
    auto* p = owner.get();

    if (p == nullptr || ! folder.isDirectory())
        return;

    // Listed in full first, because the loop below renames and deletes files in the folder being
    // walked.
    juce::Array<juce::File> files;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.fx", juce::File::findFiles))
        files.add (entry.getFile());

    for (auto file : files)
    {
        if (threadShouldExit())
            return;

        if (! file.existsAsFile())
            continue;

        const auto stem = file.getFileNameWithoutExtension();
        const auto display = makeDisplayName (stem);
        const auto legal = makeLegalPathComponent (display);

        if (legal.isNotEmpty() && legal != stem)
        {
            const auto twin = file.getSiblingFile (legal + ".fx");

            // Where file names ignore case, a change of case alone finds the file itself as its
            // twin. Without the second test it would match its own bytes and be deleted.
            if (twin.existsAsFile() && twin != file)
            {
                // A true duplicate goes; a different preset of the same display name stays beside it.
                if (sameBytes (file, twin))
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

    auto list = sharedData->getLibraryManager().getPackList (name);

    for (auto entry : list)
    {
        if (threadShouldExit())
            return;

        if (entry.hasProperty ("id"))
            continue;

        const auto file = findPresetFile (name, entry.getProperty ("name").toString());

        if (! file.existsAsFile())
            continue;

        if (const auto preset = readPresetFile (file); preset.isValid())
        {
            for (int i = 0; i < preset.getNumProperties(); ++i)
            {
                const auto key = preset.getPropertyName (i);

                if (key.toString() != "state")
                    entry.setProperty (key, preset.getProperty (key), nullptr);
            }

            // Set after the copy, so it replaces any "path" property stored in the preset.
            entry.setProperty ("path", file.getFullPathName(), nullptr);
        }
    }

    // Not reached after a stop request inside the loop, so a sync cut short can run again; an
    // empty list counts as done.
    done = true;
    p->sendChangeMessage();
}
