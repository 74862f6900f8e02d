/*
 * Keeps a processor's presets in two forms, a list of display names and a tree of records, each
 * behind its own lock. Preset files enter through addFromFile and web records through mergeRecord;
 * both reach their record through getOrCreateEntry, which settles the spelling of its name. That
 * call takes the tree lock again while its caller holds it, which works because
 * juce::CriticalSection is re-entrant. Neither lock is taken here while the other is held, so the
 * two cannot deadlock in this code.
 */
#include "PresetCatalogue.h"

#include "base/CheckedXml.h"
#include "base/Ids.h"
#include "PresetFiles.h"
#include "base/PresetNaming.h"

juce::StringArray PresetCatalogue::getNames() const
{
    const juce::ScopedLock sl (namesLock);
    return names;
}

// The order is taken as given; a caller that needs natural order calls sortNames afterwards.
void PresetCatalogue::setNames (const juce::StringArray& newNames)
{
    const juce::ScopedLock sl (namesLock);
    names = newNames;
}

void PresetCatalogue::addName (const juce::String& displayName, bool sorted)
{
    const juce::ScopedLock sl (namesLock);
    // Letter case counts here, unlike in tryAddNamesAndCopy: "Bass" is added beside "bass".
    names.addIfNotAlreadyThere (displayName);

    if (sorted)
        names.sortNatural();
}

void PresetCatalogue::sortNames()
{
    const juce::ScopedLock sl (namesLock);
    names.sortNatural();
}

bool PresetCatalogue::tryAddNamesAndCopy (const juce::StringArray& toAdd, juce::StringArray& out)
{
    const juce::ScopedTryLock sl (namesLock);

    if (! sl.isLocked())
        return false;

    bool added = false;

    for (const auto& name : toAdd)
    {
        if (name.isNotEmpty() && ! names.contains (name, true))
        {
            names.add (name);
            added = true;
        }
    }

    if (added)
        names.sortNatural();

    // Copied even when nothing was added, so out holds the full list whenever true is returned.
    out = names;
    return true;
}

juce::ValueTree PresetCatalogue::getPresetsTree() const
{
    // The lock covers copying the handle only; the records behind it stay shared with the
    // catalogue.
    const juce::ScopedLock sl (*treeLock);
    return presetsTree;
}

void PresetCatalogue::adoptPresetsTree (const juce::ValueTree& list)
{
    // Records of the former tree are not carried over, and the list of names stays as it is.
    const juce::ScopedLock sl (*treeLock);
    presetsTree = list;
}

// Returns the live record, not a copy. A caller that edits it takes the tree lock first and keeps
// it over both steps, as addFromFile and mergeRecord do.
juce::ValueTree PresetCatalogue::getOrCreateEntry (const juce::String& presetName, const juce::String& currentPresetName)
{
    const juce::ScopedLock sl (*treeLock);
    auto name = makeDisplayName (presetName);

    // The lookup below minds letter case. If the name comes out as "warm pad" while the current
    // preset is "Warm Pad", the current spelling is used, so no second record appears.
    if (currentPresetName.equalsIgnoreCase (name) && currentPresetName != name)
        name = makeDisplayName (currentPresetName);

    if (auto entry = presetsTree.getChildWithProperty (Ids::name, name); entry.isValid())
        return entry;

    juce::ValueTree entry ("Preset");
    entry.setProperty (Ids::name, name, nullptr);
    presetsTree.appendChild (entry, nullptr);
    return entry;
}

void PresetCatalogue::addFromFile (const juce::File& file, const juce::File& processorDir, const juce::String& currentPresetName)
{
    // Parsed before any lock is taken, so a slow disk holds up nobody.
    auto xml = CheckedXml::parse (file, maxPresetFileBytes);

    if (xml == nullptr)
    {
        // Maybe caught mid-write by another process: the file stays, its entry goes.
        const juce::ScopedLock sl (*treeLock);
        // Without a record of that name the lookup gives an invalid tree, and removing it does
        // nothing.
        presetsTree.removeChild (presetsTree.getChildWithProperty (Ids::name, file.getFileNameWithoutExtension()), nullptr);
        juce::Logger::writeToLog ("Preset file not readable, left in place: " + file.getFullPathName());
        return;
    }

    if (xml->getNumAttributes() == 0)
        return;

    const auto tree = presetTreeFromXml (*xml);

    if (tree.getNumProperties() == 0)
    {
        juce::Logger::writeToLog ("Preset file without metadata, left in place: " + file.getFullPathName());
        return;
    }

    juce::String entryName;

    {
        const juce::ScopedLock sl (*treeLock);
        auto entry = getOrCreateEntry (tree.getProperty (Ids::name).toString(), currentPresetName);
        entryName = entry.getProperty (Ids::name).toString();
        // This replaces every property, the name included, which is why entryName is saved before
        // and put back after.
        entry.copyPropertiesAndChildrenFrom (tree, nullptr);
        entry.setProperty (Ids::name, entryName, nullptr); // entries are keyed by the display form
    }

    // The file moves outside the lock: the records' readers never wait for the disk.
    if (file.getParentDirectory() == processorDir)
    {
        // A file without a "pack" property goes to the folder "User"; one whose pack is "Bells"
        // goes to "Bells" below processorDir.
        const auto pack = makeLegalPathComponent (tree.getProperty ("pack", "User").toString());

        // A pack name with nothing left once made legal leaves the file where it is.
        if (pack.isNotEmpty())
        {
            const auto packDir = processorDir.getChildFile (pack);
            packDir.createDirectory();
            file.moveFileTo (packDir.getChildFile (file.getFileName()));
        }
    }

    addName (entryName, true);
}

bool PresetCatalogue::mergeRecord (const juce::ValueTree& record, bool force, const juce::String& processorName,
                                   const juce::String& currentPresetName)
{
    const auto name = record.getProperty (Ids::name, juce::String()).toString();

    // Checked before getOrCreateEntry, so a refused record leaves no empty entry behind. A forced
    // merge also needs an "id" property.
    if (name.isEmpty() || ! record.hasProperty ("product_name") || record.getProperty ("product_name").toString() != processorName
        || (force && ! record.hasProperty ("id")))
        return false;

    const juce::ScopedLock sl (*treeLock);
    auto entry = getOrCreateEntry (name, currentPresetName);

    // ValueTree compares identity, not contents: this is true only when the caller passes the
    // catalogue's own record.
    if (entry == record)
        return false;

    const int e = entry.getProperty ("id", -1);
    const int r = record.getProperty ("id", -1);

    // An id of -1 means none. Stored 5 against incoming 9 replaces the record whole if the names
    // agree; 5 against -1, unforced, goes on to the merge below and keeps 5.
    if (e != -1 && e != r)
    {
        if (! entry.getProperty (Ids::name).toString().equalsIgnoreCase (record.getProperty (Ids::name).toString()))
            return false;

        if (force || r != -1)
        {
            entry.removeAllProperties (nullptr);
            entry.removeAllChildren (nullptr);
            entry.copyPropertiesAndChildrenFrom (record, nullptr);
            return false;
        }
    }

    // An "asset" record can replace an entry above but is not merged property by property.
    if (record.getType().toString() == "asset")
        return false;

    for (int i = 0; i < record.getNumProperties(); ++i)
    {
        const auto key = record.getPropertyName (i);
        const auto value = record.getProperty (key);
        const auto text = value.toString();

        if (key == Ids::state || key.toString() == "dirty")
            continue;

        if ((key == Ids::name || key.toString() == "preset_name") && text.isEmpty())
            continue;

        if (key.toString() == "id")
        {
            // A stored -1 gives way to 42, but an incoming -1 never overwrites a stored 42.
            if ((force || ! entry.hasProperty ("id") || (int) entry.getProperty ("id") == -1) && (int) value != -1)
                entry.setProperty (key, value, nullptr);

            continue;
        }

        if (key.toString() == "download_link" && text.endsWith ("fx"))
            continue;

        // Compared as text, and a missing property reads as empty, so an empty value adds no
        // property.
        if (entry.getProperty (key).toString() != text)
            entry.setProperty (key, value, nullptr);
    }

    // Runs after the merge, so it drops these keys whether they were stored before or just came
    // in.
    for (auto* key : { "presetGroup", "preset_group", "group", "userEmail", "pluginVersion", "vexmarket_asset_id", "vexmarket_producer_name" })
        entry.removeProperty (key, nullptr);

    return true;
}

void PresetCatalogue::removeEntries (const juce::String& type, const juce::String& displayName)
{
    // Library lists key their entries by type, the processor's own list by name.
    const juce::ScopedLock sl (*treeLock);

    // Runs backwards because removing a child shifts the ones after it; the loop goes on after a
    // match, so duplicates go too.
    for (int i = presetsTree.getNumChildren(); --i >= 0;)
    {
        const auto entry = presetsTree.getChild (i);

        // With an empty type only the name decides. The type must match in letter case, the name
        // need not.
        if ((type.isNotEmpty() && entry.getType().toString() == type)
            || entry.getProperty (Ids::name).toString().equalsIgnoreCase (displayName))
            presetsTree.removeChild (i, nullptr);
    }
}
