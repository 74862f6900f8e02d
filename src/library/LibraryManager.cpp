/*
 * Keeps the user's library as one value tree with a child for each category, and the files it is
 * stored in. Construction reads the settings, then starts a reader thread whose trees are merged
 * in by takeReadCategories, and an audio scan that waits for that reader. Look-ups create missing
 * pack entries and ask the web service about them; its replies come back through
 * changeListenerCallback and are merged into the same entries. Tree callbacks note which
 * categories changed and keep the look-up tables current. libraryLock guards the trees and
 * indexLock the tables; where both are needed, libraryLock is taken first. Destruction stops the
 * threads, then writes the files.
 */
#include "LibraryManager.h"

#include "AudioScanner.h"
#include "LibraryReader.h"
#include "PackDownloader.h"

#include "base/Ids.h"
#include "base/PresetNaming.h"
#include "base/DataFiles.h"
#include "base/Notices.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "base/TreeProperties.h"
#include "online/API_Adaptor.h"
#include "online/WebConnection.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

namespace
{
const juce::Identifier pathKey { "path" };

/** The child type of a plug-in's node in a category; a tree type cannot be empty. */
juce::Identifier pluginNodeType (const juce::String& pluginName)
{
    return pluginName.isNotEmpty() ? juce::Identifier (pluginName) : juce::Identifier ("invalid");
}

// Lists the common and the user presets folder into one array, so a name found in both appears
// once: "Warm.fx" in each gives a single "Warm". A folder that is missing or would lie outside its
// base is passed over. The sort respects case, so "Bass" comes before "acid".
juce::StringArray listBelowBothPresetFolders (const juce::StringArray& relativeParts, int whatToFind, const juce::String& pattern)
{
    juce::StringArray names;

    for (const auto& base : { SharedConstants::commonPresetsFolder(), SharedConstants::userPresetsFolder() })
    {
        // Plug-in and pack names may come from outside (web replies, presets): keep them inside the presets folder.
        const auto folder = SafeFiles::resolveInside (base, relativeParts.joinIntoString ("/"));

        if (! folder.has_value() || ! folder->isDirectory())
            continue;

        for (const auto& entry : juce::RangedDirectoryIterator (*folder, false, pattern, whatToFind))
            names.addIfNotAlreadyThere (entry.getFile().getFileNameWithoutExtension());
    }

    names.sort (false);
    return names;
}

// The position of "Settings" in categoryNames, as a bit of readFiles and changedFiles.
constexpr int settingsBit = 1 << 5;

// Takes the mark off the whole branch. findOrCreatePackEntry asks the server about an entry once
// and then sets this mark; without clearing it, an entry stored before its reply came would not be
// asked about again.
void clearCheckedServer (juce::ValueTree tree)
{
    tree.removeProperty (Ids::checkedServer, nullptr);

    for (auto child : tree)
        clearCheckedServer (child);
}

/** Puts what was read in front of what the library gained meanwhile; with
    byPluginNode a plug-in's node that exists already takes the read entries. */
void mergeRead (juce::ValueTree live, juce::ValueTree read, bool byPluginNode)
{
    // A property the live tree already has is newer than the file and wins; only missing ones are
    // filled in.
    for (int i = 0; i < read.getNumProperties(); ++i)
        if (const auto key = read.getPropertyName (i); ! live.hasProperty (key))
            live.setProperty (key, read.getProperty (key), nullptr);

    // A tree can have one parent at a time, so the children are gathered and taken off the read
    // tree before they are added to the live one. Removing them while walking the tree would upset
    // the walk.
    juce::Array<juce::ValueTree> children;

    for (const auto& child : read)
        children.add (child);

    read.removeAllChildren (nullptr);
    // Counts the entries put in front, which keeps their order: read entries a, b and a live entry
    // c end as a, b, c.
    int insertAt = 0;

    for (auto& child : children)
    {
        if (byPluginNode)
        {
            // The node's type is the plug-in's name, so an equal type means the same plug-in. The
            // nested call passes false, because below that level the children are separate entries
            // that may all share one type.
            if (auto existing = live.getChildWithName (child.getType()); existing.isValid())
            {
                mergeRead (existing, child, false);
                continue;
            }
        }

        live.addChild (child, insertAt++, nullptr);
    }
}

/** Moves a file or folder out of the way of a library file, keeping it beside. */
bool moveAside (const juce::File& file)
{
    // If "Samples.bad" is taken, a numbered name is used instead, so a file kept earlier is not
    // overwritten.
    const auto aside = file.getSiblingFile (file.getFileName() + ".bad").getNonexistentSibling (false);

    if (file.moveFileTo (aside))
    {
        juce::Logger::writeToLog (file.getFullPathName() + " was in the way of the library; kept as " + aside.getFileName());
        return true;
    }

    juce::Logger::writeToLog (file.getFullPathName() + " is in the way of the library and cannot be moved");
    return false;
}

bool isPackContentLink (const juce::URL& link)
{
    // Only the web service's own host, over https (or the loopback service of a test run).
    const auto base = API_Adaptor::getApiBaseUrl();

    // With no service address set, no link can belong to it, so all are refused.
    if (base.isEmpty())
        return false;

    const juce::URL baseUrl (base);
    const auto scheme = link.getScheme().toLowerCase();
    // Plain http passes only if the service address is itself local and http. The port is compared
    // as written in the link: one that spells out 443 does not match a base address without a
    // port, for which getPort gives 0.
    const bool secure = scheme == "https" || (WebConnection::isLocalUrl (baseUrl) && scheme == baseUrl.getScheme().toLowerCase());

    return secure && link.getDomain().equalsIgnoreCase (baseUrl.getDomain()) && link.getPort() == baseUrl.getPort()
        && WebConnection::isAllowedUrl (link);
}
} // namespace

// The order is a contract. Position i is bit i of readFiles and changedFiles and element i of the
// tree arrays in writeLibraryFiles and, for the first five, takeReadCategories; the name is also
// the file's name, and markChanged matches it against the tree type. For example, "Packs" is
// position 3, so its bit is 8.
const juce::StringArray& LibraryManager::categoryNames()
{
    static const juce::StringArray names { "Samples", "Tracks", "Presets", "Packs", "AudioPacks", "Settings" };
    return names;
}

LibraryManager::LibraryManager()
    : libraryFolder (SharedConstants::libraryFolder())
{
    formatManager.registerBasicFormats();
    libraryApi = std::make_unique<API_Adaptor>();
    packDownloader = std::make_unique<PackDownloader> (*this);

    const auto downloads = SharedConstants::userDataFolder().getChildFile ("Samples").getChildFile ("Downloads");
    downloads.createDirectory();

    // Each goes in at index 0, so the children of root end up reversed: audioPacks, packs,
    // presets, samples, tracks. Bits therefore come from categoryNames, not from a child's
    // position. This happens before the listener is added, so the empty categories do not count as
    // changes.
    for (auto* category : { &tracks, &samples, &presets, &packs, &audioPacks })
        root.addChild (*category, 0, nullptr);

    searchResults = juce::ValueTree ("searchResults");
    root.addListener (this);

    // The settings are small: read here, so the path list is known at once.
    juce::ValueTree settings;
    const auto settingsState = readLibraryFile (libraryFolder.getChildFile ("Settings"), "settings", settings);

    if (settingsState == LibraryFileState::read)
        loadLibrarySettings (settings);

    // A missing file counts as read, since there is nothing to lose by writing it. For an
    // unreadable one the bit stays clear, and writeLibraryFiles passes over a file that is neither
    // read nor changed.
    if (settingsState != LibraryFileState::unreadable)
        readFiles |= settingsBit;
    else
        juce::Logger::writeToLog ("The library settings cannot be read; they are left as they are");

    reader = std::make_unique<LibraryReader> (*this);

    // If the thread cannot start, nobody else would signal readerDone, and the audio scanner would
    // wait in waitForReader until it was told to stop.
    if (! reader->startThread())
        readerDone.signal();

    // Change listeners are added on the message thread; a library made elsewhere has it done there.
    auto attach = [] (LibraryManager& l)
    {
        l.libraryApi->addChangeListener (&l);
        l.packDownloader->getApi().addChangeListener (l.packDownloader.get());
    };

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        attach (*this);
    }
    else
    {
        // The library may be destroyed before the message thread gets to this call; the weak
        // reference is then null and nothing is attached.
        juce::WeakReference<LibraryManager> weakThis (this);
        juce::MessageManager::callAsync ([weakThis, attach]
        {
            if (auto* l = weakThis.get())
                attach (*l);
        });
    }

    // Comes last because the scanner thread calls into this object. Its walk still waits for the
    // reader's signal.
    startAudioScan (downloads);
}

LibraryManager::~LibraryManager()
{
    // From here on a queued attach call finds a null reference, so no listener is added after the
    // two removals below.
    masterReference.clear();
    libraryApi->removeChangeListener (this);
    packDownloader->getApi().removeChangeListener (packDownloader.get());

    // Nothing touches the trees while they are written.
    stopThreads();
    writeLibraryFiles();

    scanner.reset();
    reader.reset();
    packDownloader.reset();
    libraryApi.reset();
    root.removeListener (this);
}

// Joins the reader, the pack download and the audio scanner. The waits have no limit, as each
// thread may be inside this object; a thread that ignored its exit flag would hold up destruction.
void LibraryManager::stopThreads()
{
    // All three are told first, so they end side by side; then each is joined.
    if (reader != nullptr)
        reader->signalThreadShouldExit();

    {
        const juce::ScopedLock sl (scannerLock);

        if (scanner != nullptr)
            scanner->signalThreadShouldExit();
    }

    packDownloader->stop();

    if (reader != nullptr)
        reader->waitForThreadToExit (-1);

    // The lock is held during the join, so code run by the scanner thread must not take
    // scannerLock, or neither side could go on.
    const juce::ScopedLock sl (scannerLock);

    if (scanner != nullptr)
        scanner->waitForThreadToExit (-1);
}

// Writes the five categories and the settings, each to a file named after its category. It reads
// the trees without libraryLock and so must run after stopThreads. A failure is logged and costs
// that one file, except that without a library folder nothing is written.
void LibraryManager::writeLibraryFiles()
{
    const auto folder = libraryFolder;

    if (folder.existsAsFile() && ! moveAside (folder))
        return;

    if (const auto made = folder.createDirectory(); made.failed())
    {
        juce::Logger::writeToLog ("The library folder cannot be made: " + made.getErrorMessage());
        return;
    }

    juce::ValueTree settings ("settings");
    saveLibrarySettings (settings);

    const juce::ValueTree trees[] = { samples, tracks, presets, packs, audioPacks, settings };
    const auto& names = categoryNames();

    for (int i = 0; i < names.size(); ++i)
    {
        // A category that was read is rewritten. One that was not read but changed here has its
        // old file moved aside first, and is skipped if that fails. One neither read nor changed
        // keeps its file untouched.
        const bool read = (readFiles.load() & (1 << i)) != 0;
        const bool changed = (changedFiles.load() & (1 << i)) != 0;

        // A file that could not be read is only ever replaced by something made here, and kept beside.
        if (! read && ! changed)
            continue;

        const auto file = folder.getChildFile (names[i]);

        if (! read && file.exists() && ! moveAside (file))
            continue;

        const auto& tree = trees[i];
        const auto written = SafeFiles::writeAtomically (file, [&tree] (juce::OutputStream& out)
        {
            tree.writeToStream (out);
            return out.getPosition() > 0;
        });

        if (written.failed())
            juce::Logger::writeToLog ("Library file " + file.getFullPathName() + " not written: " + written.getErrorMessage());
    }
}

//==============================================================================
void LibraryManager::takeReadCategories (const juce::Array<juce::ValueTree>& read, int readMask)
{
    // The order must match the trees the reader passes in read, and the first five names of
    // categoryNames.
    const juce::ValueTree live[] = { samples, tracks, presets, packs, audioPacks };

    // One category at a time, so no look-up waits for the whole library.
    for (int i = 0; i < numCategories && i < read.size(); ++i)
    {
        // An invalid tree means there is nothing to take for that category; what is live stays as
        // it is.
        if (read[i].isValid())
        {
            const juce::ScopedLock sl (libraryLock);
            // Positions 2 and 3 are presets and packs, whose children are plug-in nodes holding
            // the entries, so they are merged node by node. The other three are plain lists of
            // entries.
            mergeRead (live[i], read[i], i == 2 || i == 3);
        }
    }

    {
        // The mask keeps bits 0 to 4, the categories handled here, so the settings bit set by the
        // constructor cannot be altered. Once loaded is true, look-ups attach the entries they
        // make, instead of returning them detached.
        const juce::ScopedLock sl (libraryLock);
        clearCheckedServer (packs);
        clearCheckedServer (audioPacks);
        readFiles |= (readMask & 0x1f);
        loaded = true;
    }

    sendChangeMessage();
}

// Waits in steps of 20 ms so that the waiting thread notices a request to stop. True means the
// reader has finished and the caller may go on; a stop that arrives together with the signal still
// gives false.
bool LibraryManager::waitForReader (juce::Thread& waiting)
{
    while (! readerDone.wait (20))
        if (waiting.threadShouldExit())
            return false;

    return ! waiting.threadShouldExit();
}

// Climbs from the changed node to the child of root that contains it and sets that category's bit.
// A pack under packs and its plug-in's node, for example, leads up to packs. For root itself, or a
// node outside it, the climb ends at an invalid tree and nothing is marked; the "directories"
// child of root has no name in the list and is passed over too.
void LibraryManager::markChanged (const juce::ValueTree& tree)
{
    auto category = tree;

    while (category.isValid() && category.getParent() != root)
        category = category.getParent();

    if (const auto index = categoryNames().indexOf (category.getType().toString()); category.isValid() && index >= 0)
        changedFiles |= 1 << index;
}

void LibraryManager::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    markChanged (tree);

    // The name table is keyed by the old name, so it is dropped and built again at the next
    // look-up.
    if (property == Ids::name)
        if (const auto parent = tree.getParent(); isPackList (parent))
            dropPackNames (parent);

    if (property == pathKey)
    {
        const auto parent = tree.getParent();

        if (parent == samples || parent == tracks)
        {
            // Tree callbacks run on the thread that made the change, such as the scanner, hence
            // the lock. The key for the old path stays in the map; findEntryByPath throws it out
            // when it meets it.
            const juce::ScopedLock il (indexLock);
            (parent == samples ? samplePaths : trackPaths).set (tree.getProperty (pathKey).toString(), tree);
        }
    }

    sendChangeMessage();
}

void LibraryManager::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    markChanged (parent);

    // The table is extended rather than dropped, so adding many packs one after another does not
    // cost a rebuild for each.
    if (isPackList (parent))
        notePackAppended (parent, child);

    // Entries are indexed as they arrive if their path is already set; one that gains its path
    // later is indexed by valueTreePropertyChanged.
    if ((parent == samples || parent == tracks) && child.hasProperty (pathKey))
    {
        const juce::ScopedLock il (indexLock);
        (parent == samples ? samplePaths : trackPaths).set (child.getProperty (pathKey).toString(), child);
    }

    sendChangeMessage();
}

void LibraryManager::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int)
{
    markChanged (parent);

    // A list taken out is no longer heard from: its table must not outlive it.
    if (isPackList (parent))
        dropPackNames (parent);
    else if (parent == packs || parent == root)
        dropPackNames ({});

    sendChangeMessage();
}

void LibraryManager::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    markChanged (parent);

    // A table holds the first entry of each name, and a new order may put another entry first.
    if (isPackList (parent))
        dropPackNames (parent);

    sendChangeMessage();
}

void LibraryManager::valueTreeParentChanged (juce::ValueTree&)
{
    // An invalid list stands for all lists: the tables rely on where a list hangs in the tree, and
    // that may have changed.
    dropPackNames ({});
    sendChangeMessage();
}

void LibraryManager::valueTreeRedirected (juce::ValueTree&)
{
    dropPackNames ({});
    sendChangeMessage();
}

// A pack list is audioPacks itself or a plug-in's node directly below packs. The packs category is
// not one, as its children are lists rather than packs.
bool LibraryManager::isPackList (const juce::ValueTree& tree) const
{
    return tree.isValid() && (tree == audioPacks || tree.getParent() == packs);
}

void LibraryManager::dropPackNames (const juce::ValueTree& list)
{
    const juce::ScopedLock il (indexLock);

    if (! list.isValid())
    {
        packNameTables.clear();
        return;
    }

    packNameTables.erase (std::remove_if (packNameTables.begin(), packNameTables.end(), [&] (const PackNames& t) { return t.list == list; }),
                          packNameTables.end());
}

// Keeps an existing table right after an entry was added to its list. A list without a table needs
// nothing, as findPackEntry builds one on demand.
void LibraryManager::notePackAppended (const juce::ValueTree& list, const juce::ValueTree& entry)
{
    const juce::ScopedLock il (indexLock);

    for (auto& table : packNameTables)
    {
        if (table.list != list)
            continue;

        // A table marked unusable stays so until it is dropped, and findPackEntry searches the
        // children in the meantime. Names are keyed as text, so a name of another type also ends
        // the table's use. An entry without a name is left out, as it would not be found by name
        // anyway.
        const auto* name = entry.getPropertyPointer (Ids::name);

        if (list.getChild (list.getNumChildren() - 1) != entry)
            table.usable = false; // placed before others: it may now be the first of its name
        else if (name != nullptr && ! name->isString())
            table.usable = false;
        else if (name != nullptr)
            table.first.emplace (name->toString(), entry); // a later entry of a known name stays unseen

        return;
    }
}

// Gives the same answer as a search through the children, the first entry with this name, but from
// a hash table built at the first look-up. A list outside the library's tree sends no callbacks to
// keep a table current, so it is searched directly.
juce::ValueTree LibraryManager::findPackEntry (const juce::ValueTree& list, const juce::String& name)
{
    // Only lists this library's callbacks hear about can be trusted to a table.
    const auto heard = root.isValid() && (list == audioPacks ? audioPacks.getParent() == root
                                                             : list.getParent() == packs && packs.getParent() == root);

    if (! heard)
        return list.getChildWithProperty (Ids::name, name);

    const juce::ScopedLock il (indexLock);
    auto table = std::find_if (packNameTables.begin(), packNameTables.end(), [&] (const PackNames& t) { return t.list == list; });

    if (table == packNameTables.end())
    {
        PackNames made;
        made.list = list;
        // The spare room lets a few packs be appended before the table has to grow.
        made.first.reserve ((size_t) list.getNumChildren() + 16);

        for (const auto& child : list)
        {
            if (const auto* value = child.getPropertyPointer (Ids::name); value != nullptr)
            {
                if (! value->isString())
                {
                    made.usable = false;
                    made.first.clear();
                    break;
                }

                made.first.emplace (value->toString(), child);
            }
        }

        // push_back may move the vector's storage, which makes earlier iterators invalid, so the
        // position is taken afresh.
        packNameTables.push_back (std::move (made));
        table = packNameTables.end() - 1;
    }

    if (! table->usable)
        return list.getChildWithProperty (Ids::name, name);

    // The table covers every named child, so a miss here is final and needs no search.
    const auto found = table->first.find (name);
    return found != table->first.end() ? found->second : juce::ValueTree();
}

// Takes an entry from the path index without walking the category. The index is not updated when
// an entry is removed or its path changes, so a hit counts only if the entry still hangs in the
// category under that path; a stale one is erased and reported as not found. Any category other
// than samples is looked up among the tracks.
juce::ValueTree LibraryManager::findEntryByPath (const juce::ValueTree& category, const juce::String& path)
{
    const juce::ScopedLock il (indexLock);
    auto& index = category == samples ? samplePaths : trackPaths;

    if (index.contains (path))
    {
        const auto entry = index[path];

        if (entry.getParent() == category && entry.getProperty (pathKey).toString() == path)
            return entry;

        index.remove (path);
    }

    return {};
}

juce::ValueTree LibraryManager::createSnapshot() const
{
    const juce::ScopedLock sl (libraryLock);
    // A deep copy, so the caller can read it without the lock while other threads change the
    // library.
    return root.createCopy();
}

//==============================================================================
void LibraryManager::loadLibrarySettings (juce::ValueTree settings)
{
    settings.getOrCreateChildWithName ("Library", nullptr);
    const auto list = settings.getOrCreateChildWithName ("PathList", nullptr);
    const juce::ScopedLock sl (libraryLock);

    for (const auto& item : list)
    {
        const auto path = item.getProperty (pathKey).toString();

        // The test for an absolute path comes before a File is made from the text, as juce::File
        // expects a full path. A folder that does not exist now is left out of pathList, which is
        // also the list saveLibrarySettings writes.
        if (path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).exists())
            pathList.addIfNotAlreadyThere (juce::File (path));
    }
}

// Fills the tree passed in: a ValueTree is a handle, so the caller sees the new children. Items
// are appended without a check for earlier ones, so the tree should start empty, as in
// writeLibraryFiles.
void LibraryManager::saveLibrarySettings (juce::ValueTree settings) const
{
    settings.getOrCreateChildWithName ("Library", nullptr);
    auto list = settings.getOrCreateChildWithName ("PathList", nullptr);
    const juce::ScopedLock sl (libraryLock);

    for (const auto& folder : pathList)
    {
        juce::ValueTree item ("pathType");
        item.setProperty (pathKey, folder.getFullPathName(), nullptr);
        list.appendChild (item, nullptr);
    }
}

juce::Array<juce::File> LibraryManager::getPathList() const
{
    const juce::ScopedLock sl (libraryLock);
    return pathList;
}

//==============================================================================
void LibraryManager::startAudioScan (const juce::File& folder)
{
    juce::StringArray list;

    {
        const juce::ScopedLock sl (libraryLock);
        // This node hangs below root but is not among the trees writeLibraryFiles writes. It
        // gathers the folders asked for while the library lives, so each new scan covers the
        // earlier folders as well.
        auto dirs = root.getOrCreateChildWithName ("directories", nullptr);
        const auto path = folder.getFullPathName();

        if (! dirs.getChildWithProperty (pathKey, path).isValid())
        {
            juce::ValueTree dir ("dir");
            dir.setProperty (pathKey, path, nullptr);
            dirs.appendChild (dir, nullptr);
        }

        for (const auto& dir : dirs)
            if (const auto p = dir.getProperty (pathKey).toString(); juce::File::isAbsolutePath (p) && juce::File (p).exists())
                list.addIfNotAlreadyThere (p);
    }

    if (const auto downloads = SharedConstants::userDownloadsFolder(); downloads.exists())
        list.addIfNotAlreadyThere (downloads.getFullPathName());

    // Built but not started; the old scanner is joined first, so two walks do not run side by
    // side.
    auto next = std::make_unique<AudioScanner> (*this, list);
    std::unique_ptr<AudioScanner> previous;

    {
        // Only the pointer is moved under the lock. Joining the old thread can take as long as
        // opening one file, and isScanning would have to wait for it if the lock were held.
        const juce::ScopedLock sl (scannerLock);
        previous = std::move (scanner);
    }

    previous.reset(); // stops and joins it

    const juce::ScopedLock sl (scannerLock);
    scanner = std::move (next);
    scanner->startThread();
}

bool LibraryManager::isScanning() const
{
    const juce::ScopedLock sl (scannerLock);
    return scanner != nullptr && scanner->isThreadRunning();
}

juce::ValueTree LibraryManager::addSampleFile (const juce::File& file)
{
    return addSampleFile (file, nullptr);
}

juce::ValueTree LibraryManager::addTrackFile (const juce::File& file)
{
    return addTrackFile (file, nullptr);
}

void LibraryManager::readFileInfo (juce::ValueTree entry)
{
    readFileInfo (entry, nullptr);
}

// Fills in only what the entry lacks, so values set by the caller beforehand win and those set
// afterwards replace these. For "Kick 01.wav" in a folder "Drums", the title becomes "Kick 01" and
// the artist "Drums". An entry without an absolute path, or whose file cannot be opened, is left
// unchanged.
void LibraryManager::readFileInfo (juce::ValueTree entry, const juce::AudioFormatReader* openReader)
{
    const juce::String path = entry.getProperty (pathKey).toString();

    // A reader already open stands for the file; only a path alone is looked up.
    if (! juce::File::isAbsolutePath (path) || (openReader == nullptr && ! juce::File (path).exists()))
        return;

    const juce::File file (path);
    std::unique_ptr<juce::AudioFormatReader> own;

    if (openReader == nullptr)
    {
        // own keeps the reader alive to the end of the method; a reader passed in stays the
        // caller's.
        own.reset (formatManager.createReaderFor (file));
        openReader = own.get();
    }

    // The length is divided by the sample rate below, so a rate of zero must stop here.
    if (openReader == nullptr || openReader->sampleRate <= 0.0)
        return;

    const auto stem = file.getFileNameWithoutExtension();
    const auto seconds = (double) (float) openReader->lengthInSamples / openReader->sampleRate;

    auto setIfMissing = [&entry] (const juce::Identifier& key, const juce::var& value)
    {
        if (! entry.hasProperty (key))
            entry.setProperty (key, value, nullptr);
    };

    setIfMissing ("filename", stem);
    setIfMissing (Ids::name, stem);
    setIfMissing ("title", stem);
    setIfMissing ("source", file.getFullPathName());
    setIfMissing ("length", seconds);
    setIfMissing ("duration", seconds);
    setIfMissing ("artist", file.getParentDirectory().getFileName());
}

// Records a file as a sample, or refreshes the entry that already has its path. A file no format
// can open is still added, without its length. The scanner passes its open reader, which spares a
// second opening and the check that the file exists.
juce::ValueTree LibraryManager::addSampleFile (const juce::File& file, const juce::AudioFormatReader* openReader)
{
    if (openReader == nullptr && ! file.existsAsFile())
        return {};

    // Made outside the lock; only finding and inserting happen under it.
    const auto path = file.getFullPathName();
    const auto legal = juce::File::createLegalFileName (file.getFileNameWithoutExtension());
    juce::ValueTree fresh ("Sample");
    fresh.setProperty ("title", legal, nullptr);
    fresh.setProperty ("filename", legal, nullptr);
    fresh.setProperty (pathKey, path, nullptr);
    fresh.setProperty ("source", path, nullptr);
    fresh.setProperty ("originalFile", path, nullptr);
    fresh.setProperty ("artist", file.getParentDirectory().getFileName(), nullptr);
    // Title, filename, source and artist are set already, so this adds the name and, when the file
    // can be read, the length.
    readFileInfo (fresh, openReader);

    juce::ValueTree entry;

    {
        const juce::ScopedLock sl (libraryLock);
        entry = findEntryByPath (samples, path);

        if (entry.isValid())
        {
            // These six follow the file at each scan. Others, such as a name or an id the entry
            // already has, are kept, and only missing ones are filled in below.
            for (auto* key : { "title", "filename", "path", "source", "originalFile", "artist" })
                entry.setProperty (key, fresh.getProperty (key), nullptr);

            for (int i = 0; i < fresh.getNumProperties(); ++i)
                if (const auto key = fresh.getPropertyName (i); ! entry.hasProperty (key))
                    entry.setProperty (key, fresh.getProperty (key), nullptr);
        }
        else
        {
            // The entry is complete before it is appended, so listeners hear of one new child
            // instead of a change for each property, and its path is indexed on arrival.
            entry = fresh;
            samples.appendChild (entry, nullptr);
        }
    }

    sendChangeMessage();
    return entry;
}

// Like addSampleFile, but a file that no format can open gives an invalid tree and no entry. For a
// known path, only the original file and the artist are replaced; the rest is filled in where
// missing.
juce::ValueTree LibraryManager::addTrackFile (const juce::File& file, const juce::AudioFormatReader* openReader)
{
    if (openReader == nullptr && ! file.existsAsFile())
        return {};

    std::unique_ptr<juce::AudioFormatReader> own;

    if (openReader == nullptr)
    {
        own.reset (formatManager.createReaderFor (file));
        openReader = own.get();
    }

    if (openReader == nullptr)
        return {};

    const auto path = file.getFullPathName();
    juce::ValueTree fresh ("Track");
    fresh.setProperty (pathKey, path, nullptr);
    fresh.setProperty ("originalFile", path, nullptr);
    readFileInfo (fresh, openReader);
    fresh.setProperty ("artist", file.getParentDirectory().getFileName(), nullptr);

    const juce::ScopedLock sl (libraryLock);
    auto entry = findEntryByPath (tracks, path);

    if (! entry.isValid())
    {
        tracks.appendChild (fresh, nullptr);
        return fresh;
    }

    entry.setProperty ("originalFile", path, nullptr);
    entry.setProperty ("artist", fresh.getProperty ("artist"), nullptr);

    for (int i = 0; i < fresh.getNumProperties(); ++i)
        if (const auto key = fresh.getPropertyName (i); ! entry.hasProperty (key))
            entry.setProperty (key, fresh.getProperty (key), nullptr);

    return entry;
}

//==============================================================================
void LibraryManager::downloadPack (const juce::String& pluginName, int packId)
{
    // One pack is fetched at a time, so a running download is given up before the next is looked
    // at, even when the plug-in name turns out to be empty.
    packDownloader->stop();

    if (pluginName.isEmpty())
        return;

    const auto entry = getOrCreatePackById (pluginName, packId);
    juce::ValueTree copy;

    {
        const juce::ScopedLock sl (libraryLock);
        libraryApi->requestPackByName (pluginName, entry.getProperty (Ids::name).toString());
        // The downloader gets a copy of its own, so it can read the entry without libraryLock
        // while merges change the original.
        copy = entry.createCopy();
    }

    // Looking up id -1 for a plug-in creates nothing, so there may be no entry to download.
    if (! copy.isValid())
        return;

    // A pack known only by its id has no plug-in yet: it is the one asked for.
    if (copy.getProperty ("plugin").toString().isEmpty())
        copy.setProperty ("plugin", pluginName, nullptr);

    packDownloader->start (copy);
}

void LibraryManager::stopPackDownload()
{
    packDownloader->stop();
}

bool LibraryManager::isDownloadingPack (int packId) const
{
    // The id -1 stands for no known pack and so does not count as running, whatever the downloader
    // reports.
    return packDownloader->getRunningPackId() == packId && packId != -1;
}

float LibraryManager::getPackDownloadProgress() const
{
    return packDownloader->getProgress();
}

void LibraryManager::downloadPackLink (const juce::URL& link)
{
    const auto address = link.toString (false);

    if (! juce::URL::isProbablyAWebsiteURL (address) || ! isPackContentLink (link))
    {
        juce::Logger::writeToLog ("Pack link refused (not the web service's own https address): " + juce::URL (address).getDomain());
        return;
    }

    libraryApi->downloadUrl (link);
}

//==============================================================================
void LibraryManager::mergePackRecord (juce::ValueTree node, const juce::ValueTree& record)
{
    // Both are needed: the id finds the entry, and the name finds one that was made before its id
    // was known.
    if (! record.hasProperty (Ids::id) || ! record.hasProperty (Ids::name))
        return;

    // A record may list tens of thousands of names: they are read in one pass, looked
    // up in a set of the entry's names rather than among its children, and their
    // entries are made outside the lock and added a slice at a time, so the merge
    // takes time linear in the names and no other thread waits long for the library.
    const auto listed = TreeProperties::valuesOf (record.getChildWithName ("presets"));
    juce::ValueTree entryPresets;
    std::unordered_set<juce::String> known;
    int seen = 0; // children of entryPresets when last looked at under the lock

    {
        const juce::ScopedLock sl (libraryLock);
        auto entry = node.getChildWithProperty (Ids::id, record.getProperty (Ids::id));

        if (! entry.isValid())
        {
            // An entry that has this name but not this id, such as one made by a look-up by name,
            // gives way to the record's entry, so the pack is not listed twice.
            if (const auto sameName = node.getChildWithProperty (Ids::name, record.getProperty (Ids::name)); sameName.isValid())
                node.removeChild (sameName, nullptr);

            entry = juce::ValueTree ("pack");
            node.appendChild (entry, nullptr);
        }

        // This replaces all properties: those missing from the record are removed, including the
        // checkedServer mark. Children are not touched, so presets already listed stay.
        entry.copyPropertiesFrom (record, nullptr);
        entryPresets = entry.getOrCreateChildWithName ("presets", nullptr);
        seen = entryPresets.getNumChildren();

        for (const auto& preset : entryPresets)
            known.insert (preset.getProperty (Ids::name).toString());
    }

    std::vector<std::pair<juce::String, juce::ValueTree>> added;

    for (const auto& value : listed)
    {
        // insert reports whether the name was new, which filters both names the entry has and
        // repeats in the record: with A known, the list A, B, B adds one B. The name is moved from
        // only after the preset has its copy.
        if (auto name = value.toString(); known.insert (name).second)
        {
            juce::ValueTree preset ("preset");
            preset.setProperty (Ids::name, name, nullptr);
            added.emplace_back (std::move (name), preset);
        }
    }

    constexpr size_t slice = 512;

    // The lock is taken afresh for each slice, so other threads get a turn in between: 1200 new
    // names go in as 512, 512 and 176.
    for (size_t next = 0; next < added.size();)
    {
        const juce::ScopedLock sl (libraryLock);

        // Another merge of this pack added entries meanwhile: theirs are not added twice.
        if (entryPresets.getNumChildren() != seen)
        {
            // Only names from next on are checked, as those before it are this merge's own and
            // already in the tree. The erase shortens added, so the end of the slice is worked out
            // after it.
            std::unordered_set<juce::String> present;

            for (const auto& preset : entryPresets)
                present.insert (preset.getProperty (Ids::name).toString());

            added.erase (std::remove_if (added.begin() + (std::ptrdiff_t) next, added.end(),
                                         [&present] (const auto& a) { return present.count (a.first) > 0; }),
                         added.end());
        }

        for (const auto end = std::min (next + slice, added.size()); next < end; ++next)
            entryPresets.appendChild (added[next].second, nullptr);

        seen = entryPresets.getNumChildren();
    }
}

void LibraryManager::storePackInfo (const juce::String& pluginName, juce::ValueTree record)
{
    if (pluginName == samplePlayerName)
    {
        storeAudioPackInfo (record);
        return;
    }

    // Checked before the plug-in's node is looked up, since that look-up creates the node: an
    // incomplete record must not leave an empty one behind.
    if (! record.hasProperty (Ids::id) || ! record.hasProperty (Ids::name) || pluginName.isEmpty())
        return;

    juce::ValueTree node;

    {
        const juce::ScopedLock sl (libraryLock);
        node = getPluginNode (packs, pluginName);
    }

    // Called without the lock, which mergePackRecord takes for short stretches. The lock can be
    // entered repeatedly by one thread, so holding it here would keep other threads out for the
    // whole merge.
    mergePackRecord (node, record);
}

void LibraryManager::storeAudioPackInfo (juce::ValueTree record)
{
    mergePackRecord (audioPacks, record);
}

void LibraryManager::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == libraryApi.get())
    {
        // The readers of the shared client first: nothing below may keep a reply from them.
        replyListeners.call ([this] (juce::ChangeListener& l) { l.changeListenerCallback (libraryApi.get()); });

        // A copy of the list, so taking a result out of the client below does not disturb the
        // loop.
        const auto results = libraryApi->getAllResults();
        const auto base = API_Adaptor::getApiBaseUrl();
        // The addresses are compared without their parameters, so all requests to one endpoint
        // match. With no base address set, nothing matches.
        auto is = [&base] (const juce::String& url, const juce::String& path) { return base.isNotEmpty() && url == base + path; };

        for (int i = results.size(); --i >= 0;)
        {
            const auto& result = results.getReference (i);
            const auto url = result.url.toString (false);

            // These replies are left in the client for whoever asked for them, until they are
            // purged as old.
            if (is (url, ApiPaths::searchAudio) || is (url, ApiPaths::getPreset) || is (url, ApiPaths::getAudioInfo))
                continue;

            // Pack replies stay in the client as well and may be merged again at the next message.
            // That does no harm, since the merge skips names it knows and sets the same
            // properties.
            if (is (url, ApiPaths::getPackInfo))
            {
                storeAudioPackInfo (result.tree);
            }
            else if (is (url, ApiPaths::getPack))
            {
                if (result.tree.hasProperty ("plugin"))
                    storePackInfo (result.tree.getProperty ("plugin").toString(), result.tree);
            }
            else if (url.startsWith ("file"))
            {
                // For a download, the text of the result is the path of the saved file. Anything
                // but an absolute path becomes an empty File, which fails the test for a zip
                // below.
                const auto file = juce::File::isAbsolutePath (result.text) ? juce::File (result.text) : juce::File();

                if (file.getFileExtension() == ".zip" && file.existsAsFile())
                {
                    // Only packs fetched into the download cache are installed, each once.
                    libraryApi->removeResult (result);

                    if (SafeFiles::isInside (file, SharedConstants::userDownloadsFolder()))
                        installPack (file);
                }
                else if (const auto wanted = result.url.getLocalFile(); result.text.isEmpty() && wanted.getFileExtension() == ".zip"
                                                                        && SafeFiles::isInside (wanted, SharedConstants::userDownloadsFolder()))
                {
                    // A pack whose download failed or stopped half way: nothing of it is there.
                    libraryApi->removeResult (result);
                    juce::Logger::writeToLog ("Pack " + wanted.getFileName() + " not downloaded (status " + juce::String (result.status) + ")");
                    showDisplayWindow ("Pack Download Failed");
                }
            }
            else if (is (url, "presets/list_packs/"))
            {
                // The reply is filed under the plug-in named in the request's own "product"
                // parameter.
                const auto index = result.url.getParameterNames().indexOf ("product");
                const auto product = index >= 0 ? result.url.getParameterValues()[index] : juce::String();

                if (product.isEmpty())
                    return;

                for (const auto& record : result.tree.getChildWithName ("packs"))
                    storePackInfo (product, record);
            }
        }

        // Replies nobody took go after their lifetime.
        libraryApi->purgeOldResults();
    }

    sendChangeMessage();
}

void LibraryManager::installPack (const juce::File& zip)
{
    // Single entries may be refused while the pack as a whole installs, so refusals are logged
    // whatever the outcome. The zip is deleted after a failure too; another try needs a new
    // download.
    const auto install = installZipPack (zip, true);

    for (const auto& refusal : install.refused)
        juce::Logger::writeToLog ("Pack entry refused (outside the content folders): " + refusal);

    if (! install.succeeded)
        juce::Logger::writeToLog ("Pack " + zip.getFileName() + " not installed: " + install.error);

    showDisplayWindow (install.succeeded ? "New Presets Installed" : "Install Failed");

    if (! zip.deleteFile())
        juce::Logger::writeToLog ("Installed pack could not be removed: " + zip.getFullPathName());
}

//==============================================================================
juce::ValueTree LibraryManager::getPluginNode (juce::ValueTree category, const juce::String& pluginName)
{
    // An identifier made from text is looked up in the framework's shared pool under its
    // lock: the last plug-in's is kept, as look-ups come for one plug-in at a time.
    if (lastPluginType.isNull() || pluginName != lastPluginName)
    {
        // The null test is needed at first use, when lastPluginName is still empty and would match
        // an empty plug-in name without a type having been made. These two fields have no lock of
        // their own, so callers hold libraryLock.
        lastPluginType = pluginNodeType (pluginName);
        lastPluginName = pluginName;
    }

    // A look-up of an unknown plug-in adds an empty node, which also marks the category as
    // changed.
    return category.getOrCreateChildWithName (lastPluginType, nullptr);
}

// Finds a pack by the name given or by its display form, or makes an entry under the display form.
// The caller must hold libraryLock. The returned entry may have no id yet; the id arrives with the
// server's reply.
juce::ValueTree LibraryManager::findOrCreatePackEntry (juce::ValueTree node, const juce::String& packName, bool isAudioPack,
                                                       const juce::String& pluginName)
{
    const auto display = makeDisplayName (packName);
    auto entry = findPackEntry (node, packName);

    // Most names are in their display form already: one search then says it all.
    if (! entry.isValid() && display != packName)
        entry = findPackEntry (node, display);

    if (! entry.isValid())
    {
        entry = juce::ValueTree ("pack");
        entry.setProperty (Ids::name, display, nullptr);

        // Before the library has been read a new entry stays detached, so the
        // server is asked again once the real entry can be kept.
        if (loaded)
            node.appendChild (entry, nullptr);
    }

    // An entry found under the raw name is renamed to the display form. Setting an equal value
    // sends no callback, so the name table is dropped only when the name really changes.
    if (packName != display)
        entry.setProperty (Ids::name, display, nullptr);

    // The mark is set before the request goes out, so repeated look-ups do not ask again while the
    // reply is on its way. The server is asked for the name as given, not for its display form.
    if (! entry.hasProperty (Ids::id) && ! entry.hasProperty (Ids::checkedServer))
    {
        entry.setProperty (Ids::checkedServer, true, nullptr);
        requestServerInfo (isAudioPack ? ApiPaths::getPackInfo : ApiPaths::getPack, pluginName, packName, -1);
    }

    return entry;
}

juce::ValueTree LibraryManager::getOrCreatePack (const juce::String& pluginName, const juce::String& packName)
{
    if (pluginName == samplePlayerName)
        return getOrCreateAudioPackByName (packName);

    const juce::ScopedLock sl (libraryLock);
    return findOrCreatePackEntry (getPluginNode (packs, pluginName), packName, false, pluginName);
}

juce::ValueTree LibraryManager::getOrCreateAudioPackByName (const juce::String& name)
{
    const juce::ScopedLock sl (libraryLock);
    return findOrCreatePackEntry (audioPacks, name, true, {});
}

juce::ValueTree LibraryManager::getOrCreateAudioPackById (int id)
{
    const juce::ScopedLock sl (libraryLock);
    auto entry = audioPacks.getChildWithProperty (Ids::id, id);

    if (entry.isValid())
        return entry;

    // Holds no more than the id and the mark until the reply is merged in by id. Before the
    // library is loaded the entry is not kept, so the next call makes another and asks again.
    entry = juce::ValueTree ("pack");
    entry.setProperty (Ids::id, id, nullptr);
    entry.setProperty (Ids::checkedServer, true, nullptr);

    if (loaded)
        audioPacks.appendChild (entry, nullptr);

    requestServerInfo (ApiPaths::getPackInfo, {}, {}, id);
    return entry;
}

juce::ValueTree LibraryManager::getOrCreatePackById (const juce::String& pluginName, int packId)
{
    if (pluginName == samplePlayerName)
        return getOrCreateAudioPackById (packId);

    const juce::ScopedLock sl (libraryLock);
    auto node = getPluginNode (packs, pluginName);
    auto entry = node.getChildWithProperty (Ids::id, packId);

    // With id -1 this is a plain look-up and may return an invalid tree. An entry that exists but
    // lacks the mark is asked about as well, so a known pack can be brought up to date.
    if (packId != -1 && ! entry.hasProperty (Ids::checkedServer))
    {
        if (! entry.isValid())
        {
            entry = juce::ValueTree ("pack");
            entry.setProperty (Ids::id, packId, nullptr);
            node.appendChild (entry, nullptr);
        }

        entry.setProperty (Ids::checkedServer, true, nullptr);
        requestServerInfo (ApiPaths::getPack, pluginName, {}, packId);
    }

    return entry;
}

juce::ValueTree LibraryManager::getPackList (const juce::String& pluginName)
{
    const juce::ScopedLock sl (libraryLock);

    // The sample player has no presets; its list is the samples category itself. What is returned
    // is the live tree, not a copy.
    if (pluginName == samplePlayerName)
        return samples;

    return getPluginNode (presets, pluginName);
}

juce::ValueTree LibraryManager::findPack (const juce::String& pluginName, const juce::String& name)
{
    const juce::ScopedLock sl (libraryLock);
    // Uses getChildWithName instead of getPluginNode, so searching for an unknown plug-in does not
    // add a node.
    const auto list = pluginName == samplePlayerName ? samples : presets.getChildWithName (pluginNodeType (pluginName));
    return list.isValid() ? list.getChildWithProperty (Ids::name, name) : juce::ValueTree();
}

// Unlike the pack look-ups, a miss creates no entry and leaves no mark, so each further call asks
// the server again until a sample with this id has been added. The id -1 means none and is not
// asked about.
juce::ValueTree LibraryManager::getSampleById (int id)
{
    if (id == -1)
        return {};

    const juce::ScopedLock sl (libraryLock);
    auto entry = samples.getChildWithProperty (Ids::id, id);

    if (! entry.isValid())
        requestServerInfo (ApiPaths::getAudioInfo, {}, {}, id);

    return entry;
}

void LibraryManager::addOrUpdateSample (const juce::ValueTree& record)
{
    const int id = record.getProperty (Ids::id, -1);

    if (id == -1)
        return;

    const juce::ScopedLock sl (libraryLock);
    auto entry = samples.getChildWithProperty (Ids::id, id);

    if (! entry.isValid())
    {
        entry = juce::ValueTree ("sample");
        entry.setProperty (Ids::id, id, nullptr);
        samples.appendChild (entry, nullptr);
    }

    // The node is emptied and refilled rather than replaced, so trees held elsewhere keep pointing
    // at the entry. Local properties the record lacks, such as a path, are lost.
    entry.removeAllProperties (nullptr);
    entry.removeAllChildren (nullptr);
    entry.copyPropertiesAndChildrenFrom (record.createCopy(), nullptr);
}

// Picks the client call for an endpoint. An id other than -1 takes precedence over the name, and
// an endpoint not listed here sends nothing.
void LibraryManager::requestServerInfo (const juce::String& endpoint, const juce::String& pluginName, const juce::String& name, int id)
{
    if (endpoint == ApiPaths::getPack)
    {
        if (id != -1)
            libraryApi->requestPackById (id);
        else
            libraryApi->requestPackByName (pluginName, name);
    }
    else if (endpoint == ApiPaths::getPackInfo)
    {
        if (id != -1)
            libraryApi->requestPackInfoById (id);
        else
            libraryApi->requestPackInfoByName (name);
    }
    else if (endpoint == ApiPaths::getAudioInfo)
    {
        libraryApi->requestClipInfoById (id, false);
    }
}

//==============================================================================
juce::StringArray listPackFolders (const juce::String& pluginName)
{
    return listBelowBothPresetFolders ({ pluginName }, juce::File::findDirectories, "*");
}

juce::StringArray listPresetFiles (const juce::String& pluginName, const juce::String& packName)
{
    // Looks in the pack's folder below the plug-in's, in both presets folders, and returns names
    // without the extension: "Warm Pad.fx" becomes "Warm Pad".
    return listBelowBothPresetFolders ({ pluginName, packName }, juce::File::findFiles, "*.fx");
}
