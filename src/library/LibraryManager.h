#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The process's content library: an in-memory index of samples, tracks, each
    plug-in's presets and the preset and audio packs, held as value trees.

    One instance per process, owned by the shared state. Its pack and sample
    look-ups are used by the processors; the category files, reader, scanner,
    pack downloader and web client complete the class with the content library
    itself.
*/
class LibraryManager : public juce::ChangeBroadcaster,
                       private juce::ValueTree::Listener,
                       private juce::ComponentListener
{
public:
    LibraryManager();
    ~LibraryManager() override;

    /** The plug-in name whose presets are samples and whose packs are audio packs. */
    static inline const juce::String samplePlayerName { "Sample Player" };

    //==============================================================================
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

    //==============================================================================
    juce::ValueTree root { "Library" };
    juce::ValueTree samples { "Samples" }, tracks { "Tracks" }, presets { "Presets" }, packs { "Packs" }, audioPacks { "AudioPacks" };
    juce::ValueTree searchResults;
    juce::Array<juce::File> pathList;
    std::atomic<bool> loaded { false };
    juce::CriticalSection libraryLock;

private:
    juce::ValueTree getPluginNode (juce::ValueTree category, const juce::String& pluginName);
    juce::ValueTree findOrCreatePackEntry (juce::ValueTree node, const juce::String& packName, bool isAudioPack,
                                           const juce::String& pluginName);

    /** Asks the web service about a pack or sample; answered through the library's web client. */
    void requestServerInfo (const juce::String& endpoint, const juce::String& pluginName, const juce::String& name, int id);

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { sendChangeMessage(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { sendChangeMessage(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { sendChangeMessage(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { sendChangeMessage(); }
    void valueTreeParentChanged (juce::ValueTree&) override { sendChangeMessage(); }
    void valueTreeRedirected (juce::ValueTree&) override { sendChangeMessage(); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryManager)
};

/** The sorted names of the sub-folders of the plug-in's folder in the all-users
    and the user presets folders, without duplicates. */
juce::StringArray listPackFolders (const juce::String& pluginName);

/** The names (without extension) of the ".fx" files of one pack folder of the
    plug-in, looked up in both presets folders, sorted, without duplicates. */
juce::StringArray listPresetFiles (const juce::String& pluginName, const juce::String& packName);
