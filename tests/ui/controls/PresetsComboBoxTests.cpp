/*
 * Checks the box that lists a plug-in's presets, for three kinds of owner: an internal plug-in
 * with preset files in a temporary data folder, a hosted plug-in with programs, and an effect
 * slot. Helpers flatten the box's menu into paths, ids and ticks; a test then passes an id to
 * handleMenuResult, as a click would, and looks at what the plug-in was asked to load. Other tests
 * change the plug-in's state, hold the lock on its preset names or report a change from another
 * thread, and check what the box shows after a refresh.
 */
#include "ui/controls/PresetsComboBox.h"

#include "ControlTestSupport.h"
#include "effects/EffectFactory.h"
#include "processor/InternalPlugin.h"
#include "parameters/MySharedData.h"
#include "base/SharedConstants.h"
#include "hosting/EffectsHost.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace presets_combo_box_tests
{
namespace
{
/** Every item of a menu as "submenu/text", with its id and tick. */
struct Item
{
    juce::String path;
    int id = 0;
    bool ticked = false;
};

// Walks the menu depth first and keeps its order. A submenu gives no item of its own but puts its
// title before its contents, so "Sub" inside "Bass" becomes "Bass/Sub"; separators and headings
// are left out.
std::vector<Item> itemsOf (const juce::PopupMenu& menu, const juce::String& prefix = {})
{
    std::vector<Item> items;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        if (item.subMenu != nullptr)
        {
            for (auto& inner : itemsOf (*item.subMenu, prefix + item.text + "/"))
                items.push_back (inner);
        }
        else if (! item.isSeparator && ! item.isSectionHeader)
        {
            items.push_back ({ prefix + item.text, item.itemID, item.isTicked });
        }
    }

    return items;
}

// Looks at the top level only; submenus inside submenus are not searched.
juce::StringArray submenuTitles (const juce::PopupMenu& menu)
{
    juce::StringArray titles;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().subMenu != nullptr)
            titles.add (it.getItem().text);

    return titles;
}

class PresetsBoxTest : public testing_support::TempDataFolderTest
{
protected:
    // Stops the worker threads while the plug-in is still whole: this body runs before the members
    // and then the base fixture are destroyed.
    ~PresetsBoxTest() override
    {
        if (plugin != nullptr)
            plugin->stopWorkerThreads();
    }

    /** A preset file of the gain effect, in a pack folder or (empty pack) loose. */
    void makePreset (const juce::String& pack, const juce::String& name)
    {
        // The folder carries the plug-in's own name, so presets made here belong to that effect
        // alone.
        auto folder = SharedConstants::userPresetsFolder().getChildFile (plugin->getName());

        if (pack.isNotEmpty())
            folder = folder.getChildFile (pack);

        // Creates missing parent folders too, so the first preset needs no other preparation.
        folder.createDirectory();
        folder.getChildFile (name + ".fx").replaceWithText ("<Preset/>");
    }

    testing_support::ScopedDefaultStyleSheet styleSheet;
    // Declared after the style sheet, so the plug-in is created later and destroyed earlier than
    // the default look and feel.
    std::unique_ptr<InternalPlugin> plugin { createInternalPlugin (43) };
};

/** A hosted plug-in with three programs, the second one unnamed. */
class ProgramsPlugin : public juce::AudioPluginInstance
{
public:
    ProgramsPlugin() : AudioPluginInstance (BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo())) {}

    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = "Programs"; }
    const juce::String getName() const override { return "Programs"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return names.size(); }
    int getCurrentProgram() override { return current; }
    void setCurrentProgram (int i) override { current = i; }
    // StringArray answers an index outside its range with an empty string, so no check is needed
    // here.
    const juce::String getProgramName (int i) override { return names[i]; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::StringArray names { "Warm", "", "Bright" };
    int current = 0;
};
} // namespace

TEST_F (PresetsBoxTest, PacksAndLooseFilesEachLoadTheirOwnPreset)
{
    makePreset ("Bass", "Sub");
    makePreset ("Bass", "Deep");
    makePreset ("Warm Pads", "Pad One");
    makePreset ({}, "Loose One");
    // A name with no file behind it: it stays among the preset names but gets no menu item.
    plugin->getPresetCatalogue().setNames ({ "Zeta" });

    PresetsComboBox box (plugin.get());
    EXPECT_EQ (submenuTitles (box.getMenu()), juce::StringArray ({ "Bass", "Warm Pads", "No Pack" }));

    const auto items = itemsOf (box.getMenu());
    std::vector<juce::String> paths;

    for (const auto& i : items)
        paths.push_back (i.path);

    // The files were made in another order, so this shows that each pack is sorted by name and
    // that the loose files come last.
    EXPECT_EQ (paths, (std::vector<juce::String> { "Bass/Deep", "Bass/Sub", "Warm Pads/Pad One", "No Pack/Loose One" }));
    EXPECT_EQ (plugin->getPresetNames(), juce::StringArray ({ "Deep", "Loose One", "Pad One", "Sub", "Zeta" }))
        << "files missing from the list were added, in order";

    // A name that sorts first arrives before the answer: every item still loads its own preset.
    plugin->getPresetCatalogue().addName ("Aardvark", true);

    // The ids date from before the new name. Read as positions in the present list, they would be
    // one off: "Deep" was first and now "Aardvark" is.
    for (const auto& i : items)
    {
        box.handleMenuResult (i.id);
        EXPECT_EQ (plugin->getRequestedPresetName(), i.path.fromLastOccurrenceOf ("/", false, false)) << i.path;
    }

    // Dismissed: nothing is asked for.
    box.handleMenuResult (0);
    // Still the request of the loop's last item, "No Pack/Loose One".
    EXPECT_EQ (plugin->getRequestedPresetName(), "Loose One");
}

TEST_F (PresetsBoxTest, AChangedPresetShowsBetweenStarsAndTicksNothing)
{
    makePreset ("Bass", "Sub");
    plugin->getMetaTree().setProperty ("name", "Sub", nullptr);

    PresetsComboBox box (plugin.get());
    EXPECT_EQ (box.getText(), "Sub");
    ASSERT_EQ (itemsOf (box.getMenu()).size(), 1u);
    EXPECT_TRUE (itemsOf (box.getMenu())[0].ticked);

    plugin->setStateProperty ("touched", 1);
    EXPECT_TRUE (plugin->isPresetModified());
    box.refresh();
    EXPECT_EQ (box.getText(), "*Sub*");
    // The tick goes with the text shown: "*Sub*" no longer equals the item's name "Sub".
    EXPECT_FALSE (itemsOf (box.getMenu())[0].ticked);

    // The debug flag adds the version, so nothing ticks either.
    getSharedData()->showDebug = true;
    plugin->getMetaTree().setProperty ("product_version", "1.5", nullptr);
    box.refresh();
    // Put back as soon as the text is built, so that the flag does not leak into later tests.
    getSharedData()->showDebug = false;
    EXPECT_EQ (box.getText(), "*Sub* - 1.5");
}

TEST_F (PresetsBoxTest, WithoutPackFoldersTheMenuIsEmpty)
{
    makePreset ({}, "Loose One");
    plugin->getPresetCatalogue().setNames ({ "Loose One", "Other" });

    PresetsComboBox box (plugin.get());
    // Loose files get their "No Pack" submenu only beside real packs; with no pack folder, even a
    // known name with a file is not listed.
    EXPECT_EQ (box.getMenu().getNumItems(), 0);
}

TEST_F (PresetsBoxTest, BusyPresetNamesLeaveTheMenuEmptyWithoutWaiting)
{
    makePreset ("Bass", "Sub");
    PresetsComboBox box (plugin.get());
    // The menu has to start out filled, or finding it empty later would prove nothing.
    ASSERT_EQ (itemsOf (box.getMenu()).size(), 1u);

    // Held until the refresh is done, or in the end in any case, so that a box that
    // waits for the names fails instead of hanging.
    juce::WaitableEvent held, release;
    std::atomic<bool> gaveUp { false };
    // The lock needs another thread: a JUCE critical section lets its own thread in again, so
    // holding it here would not keep the refresh out.
    std::thread holder ([&]
                        {
                            const juce::ScopedLock sl (plugin->getPresetCatalogue().getNamesLock());
                            held.signal();
                            // Set while the lock is still held, so a refresh that had to wait for
                            // the lock cannot return before this is true.
                            gaveUp = ! release.wait (testing_support::patientWaitMs);
                        });
    held.wait();

    box.refresh();
    // Read before the release: from then on the holder ends normally and the flag says nothing
    // about the refresh.
    const bool waited = gaveUp.load();
    release.signal();
    // After the join the lock is surely free, which the second refresh below relies on.
    holder.join();

    EXPECT_FALSE (waited) << "the box never waits for the names";
    EXPECT_EQ (box.getMenu().getNumItems(), 0);

    box.refresh();
    EXPECT_EQ (itemsOf (box.getMenu()).size(), 1u) << "the next refresh fills it";
}

TEST_F (PresetsBoxTest, ChangesFromAnotherThreadRefreshOnTheMessageThread)
{
    PresetsComboBox box (plugin.get());
    plugin->getMetaTree().setProperty ("name", "Later", nullptr);

    std::thread other ([&] { box.audioProcessorChanged (plugin.get(), juce::AudioProcessorListener::ChangeDetails()); });
    other.join();
    // The call has returned on the other thread, but the message thread has not run its loop yet,
    // so the box must still be unchanged.
    EXPECT_EQ (box.getText(), "");
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return box.getText() == "Later"; }));
}

TEST (PresetsBox, HostedPluginsListTheirPrograms)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    ProgramsPlugin plugin;

    // The current program has no name, which equals a new box's empty text: it still gets its list.
    plugin.current = 1;
    PresetsComboBox box (&plugin);
    const auto items = itemsOf (box.getMenu());
    ASSERT_EQ (items.size(), 3u);
    EXPECT_EQ (items[0].path, "Warm");
    EXPECT_EQ (items[1].path, "program");
    EXPECT_EQ (items[2].path, "Bright");
    EXPECT_TRUE (items[1].ticked);

    // Program ids are the index plus one, as 0 means the menu was dismissed: id 3 selects program
    // 2, "Bright".
    box.handleMenuResult (3);
    EXPECT_EQ (plugin.current, 2);
    // This plug-in only stores the new index and tells no listener, so the box is made to read it
    // again.
    box.refresh();
    EXPECT_EQ (box.getText(), "Bright");
    EXPECT_TRUE (itemsOf (box.getMenu())[2].ticked);
}

TEST (PresetsBox, ShapeAndMenuRows)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    ProgramsPlugin plugin;
    PresetsComboBox box (&plugin);

    box.setSize (300, 200);
    EXPECT_EQ (box.getHeight(), 150);

    struct Case { int w, h, rowHeight; };

    // Rows follow the box's height within 12 to 24: 40 is cut to 24, 8 is raised to 12 and 20
    // stays as it is.
    for (auto c : { Case { 200, 40, 24 }, Case { 100, 8, 12 }, Case { 100, 20, 20 } })
    {
        box.setSize (c.w, c.h);
        auto options = box.getMenuOptions();
        EXPECT_EQ (options.getStandardItemHeight(), c.rowHeight) << c.h;
        EXPECT_EQ (options.getMinimumWidth(), c.w);
        EXPECT_EQ (options.getTargetComponent(), &box);
    }
}

TEST_F (PresetsBoxTest, TheSlotFormOffersNothingAndKeepsItsSlot)
{
    // A preset exists, so the empty menu below comes from the slot form and not from a lack of
    // files.
    makePreset ("Bass", "Sub");
    plugin->setEffectsHostMode (true);
    auto slot = plugin->getEffectsHost()->getSlot (0);
    ASSERT_NE (slot, nullptr);
    // Others may hold the slot as well, so the count is compared with this start and not with a
    // fixed number.
    const auto references = slot->getReferenceCount();

    {
        PresetsComboBox box (slot.get());
        EXPECT_EQ (slot->getReferenceCount(), references + 1);
        // Delivered before the call returns, so the box has already handled the change when its
        // text is read.
        slot->sendSynchronousChangeMessage();
        EXPECT_EQ (box.getText(), "");
        EXPECT_EQ (box.getMenu().getNumItems(), 0);

        box.handleMenuResult (1);
        EXPECT_FALSE (plugin->isPresetLoadRequested());
    }

    // The box gives back its one reference when it is destroyed at the end of the block.
    EXPECT_EQ (slot->getReferenceCount(), references);
}

} // namespace presets_combo_box_tests
