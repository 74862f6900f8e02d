/*
 * Checks what the library's tree holds and hands out: the order of its categories, the lists per
 * plugin, the naming of packs, the replacing of samples and the merging of the two preset roots.
 * The fixture waits until the library has loaded before a test body runs. From then on, tests
 * change the tree through the library's calls or through the live nodes these return. They read
 * the result back through the same calls or through a snapshot.
 */
#include "base/SharedConstants.h"
#include "library/LibraryManager.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

namespace library_manager_tests
{
namespace
{
class LibraryTest : public testing_support::TempDataFolderTest
{
protected:
    // The library is a member, so it exists before this runs, and loading ends only while the
    // message loop is pumped. A failed wait stops the test before its body.
    void SetUp() override { ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return library.isLoaded(); })); }

    // Takes a new snapshot on each call, so a result kept from earlier doesn't show later changes.
    // A missing category gives an invalid tree.
    juce::ValueTree category (const char* name) const { return library.createSnapshot().getChildWithName (name); }

    LibraryManager library;
};

TEST_F (LibraryTest, RootHoldsTheCategoriesInTheirOrder)
{
    const juce::StringArray expected { "AudioPacks", "Packs", "Presets", "Samples", "Tracks", "directories" };
    juce::StringArray actual;

    for (const auto& child : library.createSnapshot())
        actual.add (child.getType().toString());

    // The arrays are compared element by element, so a category in another place fails as much as
    // a missing one.
    EXPECT_EQ (actual, expected);
    EXPECT_TRUE (SharedConstants::userDataFolder().getChildFile ("Samples/Downloads").isDirectory());
}

TEST_F (LibraryTest, PackListsPerPlugin)
{
    const auto samples = library.getPackList ("Sample Player");
    EXPECT_EQ (samples.getType().toString(), "Samples");
    EXPECT_EQ (samples.getParent().getType().toString(), "Library");

    auto list = library.getPackList ("Brindlex");
    EXPECT_EQ (list.getType().toString(), "Brindlex");
    EXPECT_EQ (list.getParent().getType().toString(), "Presets");
    // Comparing two ValueTrees asks whether they refer to the same node, not whether their
    // contents match.
    EXPECT_EQ (list.getParent().getParent(), samples.getParent()) << "both live in the library's own tree";
    EXPECT_EQ (library.getPackList ("Brindlex"), list) << "created once, then shared";

    juce::ValueTree entry ("Preset");
    entry.setProperty ("name", "Warm Pad", nullptr);
    // The list is a handle on the library's own node, so this append is what findPack sees below.
    list.appendChild (entry, nullptr);
    EXPECT_EQ (library.findPack ("Brindlex", "Warm Pad"), entry);
    EXPECT_FALSE (library.findPack ("Brindlex", "warm pad").isValid()) << "exact comparison";
    EXPECT_FALSE (library.findPack ("Unknown", "Warm Pad").isValid());
    EXPECT_FALSE (category ("Presets").getChildWithName ("Unknown").isValid()) << "findPack creates nothing";
}

TEST_F (LibraryTest, PackEntriesUseTheDisplayName)
{
    // The name is stored in display form: "my_pack" becomes "My Pack". Asking by either form must
    // reach one entry, hence the count of 1 below.
    auto entry = library.getOrCreatePack ("Brindlex", "my_pack");
    EXPECT_EQ (entry.getProperty ("name").toString(), "My Pack");
    EXPECT_TRUE ((bool) entry.getProperty ("checkedServer"));
    EXPECT_EQ (library.getOrCreatePack ("Brindlex", "My Pack"), entry);
    EXPECT_EQ (category ("Packs").getChildWithName ("Brindlex").getNumChildren(), 1);

    const auto samples = library.getPackList ("Sample Player");
    // Audio packs sit directly under "AudioPacks", with no level for the plugin between.
    auto audio = library.getOrCreatePack ("Sample Player", "drum_loops");
    EXPECT_EQ (audio.getParent().getType().toString(), "AudioPacks");
    EXPECT_EQ (audio.getParent().getParent(), samples.getParent());
    EXPECT_EQ (audio.getProperty ("name").toString(), "Drum Loops");

    auto byId = library.getOrCreatePackById ("Brindlex", 12);
    EXPECT_EQ ((int) byId.getProperty ("id"), 12);
    EXPECT_EQ (library.getOrCreatePackById ("Brindlex", 12), byId);
    EXPECT_EQ (library.getOrCreateAudioPackById (7), library.getOrCreateAudioPackById (7));
}

TEST_F (LibraryTest, SamplesAreReplacedWholeByTheirId)
{
    juce::ValueTree record ("sample");
    record.setProperty ("id", 31, nullptr);
    record.setProperty ("name", "Kick", nullptr);
    record.setProperty ("bpm", 120, nullptr);
    record.appendChild (juce::ValueTree ("asset"), nullptr);
    library.addOrUpdateSample (record);

    // Has the same id but neither "bpm" nor the child, so anything left over from the first record
    // would show.
    juce::ValueTree update ("sample");
    update.setProperty ("id", 31, nullptr);
    update.setProperty ("name", "Kick 2", nullptr);
    library.addOrUpdateSample (update);

    ASSERT_EQ (category ("Samples").getNumChildren(), 1);
    const auto stored = library.getSampleById (31);
    EXPECT_EQ (stored.getProperty ("name").toString(), "Kick 2");
    EXPECT_FALSE (stored.hasProperty ("bpm")) << "properties missing from the record are removed";
    EXPECT_EQ (stored.getNumChildren(), 0);

    update.setProperty ("name", "changed later", nullptr);
    EXPECT_EQ (library.getSampleById (31).getProperty ("name").toString(), "Kick 2") << "a copy is stored";

    library.addOrUpdateSample (juce::ValueTree ("sample"));
    EXPECT_EQ (category ("Samples").getNumChildren(), 1) << "a record without id changes nothing";
    EXPECT_FALSE (library.getSampleById (-1).isValid());
}

TEST_F (LibraryTest, PackFoldersAndPresetFilesMergeBothPresetRoots)
{
    auto make = [] (const juce::File& f) { f.getParentDirectory().createDirectory(); f.replaceWithText ("<Preset/>"); };
    const auto user = SharedConstants::userPresetsFolder().getChildFile ("Brindlex");
    const auto common = SharedConstants::commonPresetsFolder().getChildFile ("Brindlex");

    // "Pad One" lies in both roots and must be listed once. The text file and the preset outside a
    // pack folder must not be listed.
    make (user.getChildFile ("Warm Pads/Pad One.fx"));
    make (user.getChildFile ("User/Mine.fx"));
    make (user.getChildFile ("User/notes.txt"));
    make (common.getChildFile ("Warm Pads/Pad Two.fx"));
    make (common.getChildFile ("Warm Pads/Pad One.fx"));
    make (common.getChildFile ("Bass/Sub.fx"));
    make (user.getChildFile ("loose.fx"));

    // "Bass" comes from the common root alone, "User" from the user's alone and "Warm Pads" from
    // both, in sorted order.
    EXPECT_EQ (listPackFolders ("Brindlex"), juce::StringArray ({ "Bass", "User", "Warm Pads" }));
    EXPECT_EQ (listPresetFiles ("Brindlex", "Warm Pads"), juce::StringArray ({ "Pad One", "Pad Two" }));
    EXPECT_EQ (listPresetFiles ("Brindlex", "User"), juce::StringArray ({ "Mine" }));
    EXPECT_TRUE (listPackFolders ("Nothing Here").isEmpty());
    EXPECT_TRUE (listPresetFiles ("Brindlex", "../../Settings").isEmpty()) << "names from outside stay inside the presets folders";
}
} // namespace

} // namespace library_manager_tests
