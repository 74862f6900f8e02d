#pragma once

#include "../../online/OnlineTestFixture.h"
#include "../controls/ControlTestSupport.h"
#include "../../core/PresetTestEffect.h"

#include "library/LibraryManager.h"
#include "parameters/MySharedData.h"
#include "ui/browser/PresetBrowserLayout.h"

#include <map>
#include "support/MessageLoop.h"

namespace browser_testing
{
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

/** A processor with presets under a name of the test's choosing; records the audio
    files it is handed. */
class NamedEffect : public testing_support::PresetEffect
{
public:
    explicit NamedEffect (juce::String nameToUse) : name (std::move (nameToUse)) {}
    ~NamedEffect() override { stopWorkerThreads(); }

    const juce::String getName() const override { return name; }
    void audioFileSelected (juce::String path) override { selectedFiles.add (path); }

    /** Adds a preset record (properties as name/value pairs) to the processor's list. */
    juce::ValueTree addPreset (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        juce::ValueTree preset ("Preset");

        for (const auto& [key, value] : properties)
            preset.setProperty (key, value, nullptr);

        const juce::ScopedLock sl (getPresetCatalogue().getTreeLock());
        getPresetCatalogue().getPresetsTree().appendChild (preset, nullptr);
        return preset;
    }

    void addPack (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        juce::ValueTree pack ("pack");

        for (const auto& [key, value] : properties)
            pack.setProperty (key, value, nullptr);

        getPresetCatalogue().getPacksTree().appendChild (pack, nullptr);
    }

    juce::StringArray selectedFiles;

private:
    juce::String name;
};

/** The results as pack name -> names of its entries, in order (taken under the lock). */
inline std::map<juce::String, juce::StringArray> resultsOf (SearchLayout& layout)
{
    std::map<juce::String, juce::StringArray> found;

    for (const auto& pack : layout.getResultsTree().getChildWithName ("packs"))
    {
        auto& names = found[pack["name"].toString()];

        for (const auto& entry : pack.getChildWithName ("presets"))
            names.add (entry["name"].toString());
    }

    return found;
}

inline juce::ValueTree packNode (SearchLayout& layout, const juce::String& name)
{
    return layout.getResultsTree().getChildWithName ("packs").getChildWithProperty ("name", name);
}

inline bool waitForLocalSearch (SearchLayout& layout, int timeoutMs = testing_support::patientWaitMs)
{
    return runMessageLoopUntil ([&] { return ! layout.isSearchingLocally(); }, timeoutMs);
}

/** A stand-in server answering every browser endpoint with an empty object, a
    fresh data folder, the style sheet, and the shared query as a new process has it
    (with the online search as the test wants it). */
class BrowserTest : public online_testing::OnlineTest
{
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();

        for (auto* path : { "presets/get_presets/", "presets/search_packs/", "audioclip/search_audio/", "clip/search_packs/",
                            "presets/get_pack/", "clip/get_pack_info/" })
            server.setJson (path, "{}");

        shared = getSharedData();
        setSharedQuery (true, true);
    }

    void TearDown() override
    {
        browsers.clear();
        processors.clear();
        runMessageLoopFor (20);
        client().clearRequests();
        setSharedQuery (true, true);
        shared.reset();
        OnlineTest::TearDown();
    }

    API_Adaptor& client() { return shared->getLibraryManager().getApi(); }

    void setSharedQuery (bool useLocal, bool useOnline)
    {
        SearchQuery q;
        q.useLocal = useLocal;
        q.useOnline = useOnline;
        client().setLastQuery (q);
    }

    NamedEffect& makeProcessor (const juce::String& name = "Preset Effect")
    {
        processors.push_back (std::make_unique<NamedEffect> (name));
        return *processors.back();
    }

    /** A browser for p; onDesktop puts it in a window of its own, where clicks land as a user's do. */
    PresetBrowserLayout& open (NamedEffect& p, bool onDesktop = false)
    {
        browsers.push_back (std::make_unique<PresetBrowserLayout> (&p));

        if (onDesktop)
            browsers.back()->addToDesktop (juce::ComponentPeer::windowIsTemporary);

        return *browsers.back();
    }

    /** Types text into the search box as a user does: click, type, Return. */
    static void type (SearchBox& box, const juce::String& text)
    {
        const juce::Point<float> middle (10.0f, (float) box.getHeight() * 0.5f);
        box.mouseDown (testing_support::mouseEventOn (box, middle, middle));
        static_cast<juce::Component&> (box).mouseUp (testing_support::mouseEventOn (box, middle, middle));
        auto* editor = box.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        editor->insertTextAtCaret (text);
        editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        runMessageLoopUntil ([&box] { return box.getCurrentTextEditor() == nullptr; }); // Return is handled posted
    }

    /** A reply of the shared client as the web client stores it, announced to its listeners. */
    void deliver (const juce::String& path, std::initializer_list<std::pair<const char*, juce::String>> parameters,
                  const juce::String& json)
    {
        auto url = endpoint (path);

        for (const auto& [name, value] : parameters)
            url = url.withParameter (name, value);

        client().storeResult (url, json);
        client().sendChangeMessage();
    }

    int requestsTo (const char* path) const { return (int) server.getRequests (path).size(); }

    testing_support::ScopedDefaultStyleSheet styleSheet;
    std::shared_ptr<MySharedData> shared;
    std::vector<std::unique_ptr<NamedEffect>> processors; // outlive their browsers
    std::vector<std::unique_ptr<PresetBrowserLayout>> browsers;
};
} // namespace browser_testing
