/*
 * Checks the box that describes the selected item in one line and offers a Load button. The first
 * test feeds item trees straight to the box and compares the text and the button with a table. The
 * others open a browser, show an item in its box and click Load: a preset is requested from the
 * processor by name, while a clip must first be in the cache and is downloaded if it is not. The
 * browser hides once something was really loaded.
 */
#include "BrowserTestSupport.h"

namespace properties_box_tests
{
namespace
{
using namespace browser_testing;

// The tree's type is a parameter because the box tells packs, presets and clips apart by it.
juce::ValueTree entry (const char* type, std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::ValueTree tree (type);

    for (const auto& [key, value] : properties)
        tree.setProperty (key, value, nullptr);

    return tree;
}

TEST (PropertiesBoxText, ShowsTitlePackAndAuthorAndOffersLoadOnlyForWhatLoads)
{
    juce::ValueTree pack ("pack");
    pack.setProperty ("name", "Strings", nullptr);
    auto inPack = entry ("Preset", { { "name", "Violin" } });
    // The entry's direct parent is the "presets" list, not the pack. That list has no name, so no
    // pack name may appear for "Violin".
    pack.getOrCreateChildWithName ("presets", nullptr).appendChild (inPack, nullptr);
    juce::ValueTree namedParent ("list");
    namedParent.setProperty ("name", "Keys", nullptr);
    auto underNamedParent = entry ("preset", { { "name", "Organ" }, { "artist", "Ada" } });
    // Here the direct parent does have a name, and it supplies "Pack: Keys" for an entry without a
    // pack property of its own.
    namedParent.appendChild (underNamedParent, nullptr);

    struct Case
    {
        const char* what;
        juce::ValueTree item;
        juce::String line;
        bool loadable;
    };

    // The rows use the different keys a title or author can come under: preset_name, name or
    // title, and producer, user or artist. The type alone does not decide about Load: a "Preset"
    // inside a pack's list has no button, while a "preset" without properties has one.
    const Case cases[] = {
        { "a preset with all three", entry ("Preset", { { "preset_name", "Warm Pad" }, { "pack", "Keys" }, { "producer", "Lee" } }),
          "Warm Pad     Pack: Keys     By: Lee", true },
        { "a pack node", entry ("pack", { { "name", "Strings" }, { "producer", "Lee" } }), "Strings     By: Lee", false },
        { "a clip by its title", entry ("object", { { "title", "Kick" }, { "user", "Bo" } }), "Kick     By: Bo", true },
        { "an entry of a pack's list (the list has no name)", inPack, "Violin", false },
        { "a preset record under a named parent", underNamedParent, "Organ     Pack: Keys     By: Ada", true },
        { "the pack's name when there is no other", entry ("object", { { "pack_name", "Loops" } }), "Loops", false },
        { "nothing at all", juce::ValueTree ("preset"), "", true },
        { "no tree", juce::ValueTree(), "", false },
    };

    PropertiesBox box (nullptr, [] { return 2; });
    box.setSize (500, 40);

    for (const auto& c : cases)
    {
        EXPECT_EQ (PropertiesBox::describe (c.item), c.line) << c.what;
        // One box serves all cases, so the button must be shown again after a case that hid it.
        box.setItem (c.item);
        EXPECT_EQ (box.getLoadButton().isVisible(), c.loadable) << c.what;
        // Right-aligned with a 10 px margin, 500 - 10 - 100 = 390, and centred in the height, (40
        // - 30) / 2 = 5. The place is the same while the button is hidden.
        EXPECT_EQ (box.getLoadButton().getBounds(), juce::Rectangle<int> (390, 5, 100, 30)) << c.what;
    }
}

class PropertiesLoad : public BrowserTest
{
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        // Searches are switched off before any browser is opened, so no search of its own
        // interferes with what a test shows.
        setSharedQuery (false, false);
    }

    void click (PresetBrowserLayout& browser, const juce::ValueTree& item)
    {
        // Load acts on the item the box holds, so the item is shown first.
        browser.showProperties (item);
        browser.getPropertiesBox().getLoadButton().triggerClick();
        // triggerClick only posts the click; nothing has happened until the messages are
        // delivered.
        ASSERT_TRUE (testing_support::deliverPostedMessages());
    }
};

TEST_F (PropertiesLoad, APresetLoadsThroughTheProcessorAndTheBrowserStepsAside)
{
    auto& p = makeProcessor();
    auto& browser = open (p);

    click (browser, entry ("preset", { { "pack", "Keys" } }));
    EXPECT_TRUE (p.getRequestedPresetName().isEmpty()) << "an entry without a name loads nothing";
    EXPECT_TRUE (browser.isVisible());

    // An empty presetName is passed over and the name is used instead.
    click (browser, entry ("Preset", { { "presetName", "" }, { "name", "Warm Pad" } }));
    EXPECT_EQ (p.getRequestedPresetName(), "Warm Pad");
    EXPECT_FALSE (browser.isVisible());
}

TEST_F (PropertiesLoad, AClipIsHandedOverOnceCachedAndDownloadedThroughTheProcessorBefore)
{
    server.setFile ("media/kick.wav", juce::MemoryBlock ("RIFF....WAVE", 12));
    const auto link = server.getBaseUrl() + "media/kick.wav";
    const auto cached = API_Adaptor::getCacheFileForUrl (juce::URL (link), false);
    ASSERT_NE (cached, juce::File());
    // A file already in the cache would be handed over on the first click and nothing would be
    // downloaded.
    ASSERT_FALSE (cached.exists());

    auto& p = makeProcessor ("Sample Player");
    auto& browser = open (p);
    ASSERT_EQ (browser.getSearchLayout().getQuery().kind, 0);
    // The preview link leads to a port the test server does not use, so the request counted below
    // shows that the download link was taken.
    const auto clip = entry ("object", { { "title", "Kick" }, { "preview_link", "http://127.0.0.1:1/elsewhere.mp3" }, { "download_link", link } });

    click (browser, clip);
    EXPECT_TRUE (browser.isVisible()) << "the browser waits for the download";
    EXPECT_TRUE (p.selectedFiles.isEmpty());
    // Waits for the end of the download as well as for the file, so that the second click finds
    // the clip complete.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return cached.existsAsFile() && ! p.getApi().isDownloading(); }));
    EXPECT_EQ (requestsTo ("media/kick.wav"), 1);

    click (browser, clip);
    EXPECT_EQ (p.selectedFiles, juce::StringArray (cached.getFullPathName()));
    EXPECT_FALSE (browser.isVisible());
    // The cache file would otherwise stay behind and break the check at the start of the next run.
    cached.deleteFile();
}
} // namespace

} // namespace properties_box_tests
