#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

class API_Adaptor;
class LibraryReader;
class AudioScanner;
class PackDownloader;

/** The process's content library: an in-memory index of samples, tracks, each
    plug-in's presets and the preset and audio packs, held as value trees.

    One instance per process, owned by the shared state. It reads its category
    files on its reader thread when it is made and writes them back when it goes,
    indexes audio files on its scanner thread, fetches whole packs on its pack
    downloader thread and merges the replies of its own web client.

    Every tree is reached through the operations below; an edit of a tree handed
    out here is made under getLock(). The lock is never held for a whole file or
    folder: the reader swaps in what it has read, the scanner locks per entry, a
    pack record's merge per slice of its preset names.
*/
class LibraryManager : public juce::ChangeBroadcaster,
                       public juce::ChangeListener,
                       private juce::ValueTree::Listener,
                       private juce::ComponentListener
{
public:
    LibraryManager();
    ~LibraryManager() override;

    /** The plug-in name whose presets are samples and whose packs are audio packs. */
    static inline const juce::String samplePlayerName { "Sample Player" };

    /** The files of the library folder, in the order they are read and written: the
        categories, then the settings. */
    static const juce::StringArray& categoryNames();
    static constexpr int numCategories = 5;

    //==============================================================================
    // Look-ups

    juce::ValueTree getOrCreatePack (const juce::String& pluginName, const juce::String& packName);
    juce::ValueTree getOrCreatePackById (const juce::String& pluginName, int packId);
    juce::ValueTree getOrCreateAudioPackByName (const juce::String& name);
    juce::ValueTree getOrCreateAudioPackById (int id);

    /** The plug-in's preset list: the "Samples" tree for the sample player, else
        the plug-in's child of "Presets", created when missing. Shared, not copied. */
    juce::ValueTree getPackList (const juce::String& pluginName);

    /** The entry of the plug-in's preset list whose "name" is exactly name. */
    juce::ValueTree findPack (const juce::String& pluginName, const juce::String& name);

    juce::ValueTree getSampleById (int id);

    /** Stores a copy of a server asset record in "Samples", replacing the entry with its "id". */
    void addOrUpdateSample (const juce::ValueTree& record);

    /** A deep copy of the whole library (the root "Library" with its categories), taken under the lock. */
    juce::ValueTree createSnapshot() const;

    /** The tree the preset browser keeps its results in; not part of the library files. */
    juce::ValueTree getSearchResults() const { return searchResults; }

    //==============================================================================
    // Settings

    void loadLibrarySettings (juce::ValueTree settings);
    void saveLibrarySettings (juce::ValueTree settings) const;
    juce::Array<juce::File> getPathList() const;

    //==============================================================================
    // Audio scanning (the scanner thread calls the three steps)

    /** Adds folder to the scan folders and starts a new scan of all of them. */
    void startAudioScan (const juce::File& folder);
    bool isScanning() const;

    juce::ValueTree addSampleFile (const juce::File& file);
    juce::ValueTree addTrackFile (const juce::File& file);
    void readFileInfo (juce::ValueTree entry);

    //==============================================================================
    // Pack download (message thread)

    void downloadPack (const juce::String& pluginName, int packId);
    void stopPackDownload();
    bool isDownloadingPack (int packId) const;
    float getPackDownloadProgress() const;

    /** Downloads a pack zip from the web service's own host (https) and installs it. */
    void downloadPackLink (const juce::URL& link);

    //==============================================================================
    // Web replies

    void storePackInfo (const juce::String& pluginName, juce::ValueTree record);
    void storeAudioPackInfo (juce::ValueTree record);

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Listeners told (on the message thread, with getApi() as the source) whenever the
        library's web client has new replies. Unlike the client's own listeners they may
        be added and removed on any thread; removing waits for a call in progress. */
    void addReplyListener (juce::ChangeListener* listener) { replyListeners.add (listener); }
    void removeReplyListener (juce::ChangeListener* listener) { replyListeners.remove (listener); }

    //==============================================================================
    /** False until the reader has been through the category files. */
    bool isLoaded() const noexcept { return loaded.load(); }

    /** Guards every tree of the library (re-entrant). */
    juce::CriticalSection& getLock() const noexcept { return libraryLock; }

    /** The library's web client, shared with the preset browser; processors only read its replies. */
    API_Adaptor& getApi() noexcept { return *libraryApi; }

    juce::AudioFormatManager& getFormatManager() noexcept { return formatManager; }
    juce::AudioThumbnailCache& getThumbnailCache() noexcept { return thumbnailCache; }

private:
    friend class LibraryReader;
    friend class AudioScanner;
    friend class PackDownloader;

    /** Called under libraryLock. */
    juce::ValueTree getPluginNode (juce::ValueTree category, const juce::String& pluginName);
    juce::ValueTree findOrCreatePackEntry (juce::ValueTree node, const juce::String& packName, bool isAudioPack,
                                           const juce::String& pluginName);
    void mergePackRecord (juce::ValueTree node, const juce::ValueTree& record);

    /** Asks the web service about a pack or sample; answered through the library's web client. */
    void requestServerInfo (const juce::String& endpoint, const juce::String& pluginName, const juce::String& name, int id);

    /** The reader's hand-over: merges what was read and marks which files may be written back. */
    void takeReadCategories (const juce::Array<juce::ValueTree>& read, int readMask);
    /** The scanner's steps with the reader it has already opened. */
    juce::ValueTree addSampleFile (const juce::File& file, const juce::AudioFormatReader* openReader);
    juce::ValueTree addTrackFile (const juce::File& file, const juce::AudioFormatReader* openReader);
    void readFileInfo (juce::ValueTree entry, const juce::AudioFormatReader* openReader);
    bool waitForReader (juce::Thread& waiting);

    void installPack (const juce::File& zip);
    void writeLibraryFiles();
    void stopThreads();
    void markChanged (const juce::ValueTree& tree);

    juce::ValueTree findEntryByPath (const juce::ValueTree& category, const juce::String& path);

    void valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& p, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree& p, int, int) override;
    void valueTreeParentChanged (juce::ValueTree&) override;
    void valueTreeRedirected (juce::ValueTree&) override;

    //==============================================================================
    mutable juce::CriticalSection libraryLock;

    // Taken once: the files are written back where they were read from.
    const juce::File libraryFolder;

    juce::Array<juce::File> pathList;
    juce::ValueTree root { "Library" };
    juce::ValueTree samples { "Samples" }, tracks { "Tracks" }, presets { "Presets" }, packs { "Packs" }, audioPacks { "AudioPacks" };
    juce::ValueTree searchResults;
    std::atomic<bool> loaded { false };

    // The node type of the plug-in looked up last; guarded by libraryLock.
    juce::String lastPluginName;
    juce::Identifier lastPluginType;

    // Which files may be written back: those read (or absent) and those changed here since.
    std::atomic<int> readFiles { 0 }, changedFiles { 0 };
    juce::WaitableEvent readerDone { true };

    // Samples and tracks by "path", kept up to date by the tree callbacks; an entry is
    // trusted only while it still sits in its category with that path.
    juce::CriticalSection indexLock;
    juce::HashMap<juce::String, juce::ValueTree> samplePaths, trackPaths;

    // A pack list's first entry of each name, built at a look-up and kept whole by the tree
    // callbacks: an entry appended is added, any other change to the list or to an entry's
    // name drops the table. Guarded by indexLock.
    struct PackNames
    {
        juce::ValueTree list;
        bool usable = true; // false while a name is held as other than text
        std::unordered_map<juce::String, juce::ValueTree> first;
    };

    std::vector<PackNames> packNameTables;

    bool isPackList (const juce::ValueTree& tree) const;
    void dropPackNames (const juce::ValueTree& list);
    void notePackAppended (const juce::ValueTree& list, const juce::ValueTree& entry);
    juce::ValueTree findPackEntry (const juce::ValueTree& list, const juce::String& name);

    juce::AudioFormatManager formatManager;
    std::unique_ptr<API_Adaptor> libraryApi;
    juce::AudioThumbnailCache thumbnailCache { 40 };

    juce::ListenerList<juce::ChangeListener, juce::Array<juce::ChangeListener*, juce::CriticalSection>> replyListeners;

    std::unique_ptr<PackDownloader> packDownloader;
    std::unique_ptr<LibraryReader> reader;
    std::unique_ptr<AudioScanner> scanner;
    juce::CriticalSection scannerLock; // guards the scanner pointer, never taken by the scanner

    JUCE_DECLARE_WEAK_REFERENCEABLE (LibraryManager)
    JUCE_DECLARE_NON_COPYABLE (LibraryManager)
};

/** The sorted names of the sub-folders of the plug-in's folder in the all-users
    and the user presets folders, without duplicates. */
juce::StringArray listPackFolders (const juce::String& pluginName);

/** The names (without extension) of the ".fx" files of one pack folder of the
    plug-in, looked up in both presets folders, sorted, without duplicates. */
juce::StringArray listPresetFiles (const juce::String& pluginName, const juce::String& packName);
