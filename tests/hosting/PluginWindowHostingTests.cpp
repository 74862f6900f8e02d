/*
 * Loads plug-ins into the slots of an effect chain, opens windows for their instances and checks
 * what those windows show, how they are listed and when they go. Loading finishes on the message
 * loop, so the tests pump that loop until a slot reports the right plug-in before they touch its
 * instance. The list of open plug-in windows is shared by all chains, so a test has to leave it
 * empty for the next one. Windows go before the chain, and deferred releases are collected last.
 * The plug-in list windows are opened by a command instead and found by searching the desktop.
 */
#include <gtest/gtest.h>

#include "parameters/MySharedData.h"
#include "support/PassThroughProcessor.h"
#include "hosting/EffectsHost.h"
#include "ui/windows/PluginListWindow.h"
#include "ui/windows/PluginWindow.h"
#include "hosting_unit/ChainTestSupport.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"
#include "base/ProductColours.h"

namespace plugin_window_hosting_tests
{
// Plug-in windows over real slots (the fixture VST3s and the built-in gain effect)
// and the "Available Plugins" window; they need a display (xvfb).

namespace
{
juce::File fixtureBundle (const juce::String& name) { return juce::File (BRINDLEX_FIXTURE_DIR).getChildFile (name + ".vst3"); }

// Scans the bundle on disk, enters the first type it finds in the shared list of known plug-ins
// and returns a copy of it. Further types in the same bundle are ignored.
juce::PluginDescription knownFixture (const juce::String& name)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, fixtureBundle (name).getFullPathName());

    // found[0] would be a null pointer here, and the lines below dereference it.
    if (found.isEmpty())
        return {};

    getSharedData()->knownPlugins.addType (*found[0]);
    return *found[0];
}

// Returns true once the slot holds the plug-in asked for, or false after ten seconds.
bool load (EffectsHost& chain, int slotIndex, const juce::PluginDescription& d)
{
    auto slot = chain.getSlot (slotIndex);
    slot->setDescription (d, true);
    // Comparing identifiers matters when the slot is already filled: hasPluginLoaded() alone could
    // be true at once for the old plug-in, and the wait would end before the replacement arrived.
    return testing_support::runMessageLoopUntil ([&]
                                                 { return slot->hasPluginLoaded() && slot->getEffect()->getIdentifier() == d.createIdentifierString(); },
                                                 10000);
}

void saveSnapshot (juce::Component& c, const juce::String& name)
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds());
    const auto file = juce::File (BRINDLEX_SNAPSHOT_DIR).getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    // FileOutputStream writes on from the end of an existing file, so an image from an earlier run
    // would otherwise stay in front of the new one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// The user area leaves out desktop bars and docks, so this point can differ from the centre of the
// whole display.
juce::Point<int> userAreaCentre() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre(); }

/** A top-level processor with its slot chain. */
class ChainProcessor : public PassThroughProcessor
{
public:
    ChainProcessor() { setEffectsHostMode (true); }
};

// Gives each test a new chain and clears up in a fixed order: windows, chain, posted messages,
// deferred releases.
class PluginWindowTest : public testing_support::TempDataFolderTest
{
protected:
    void TearDown() override
    {
        // The windows hold editors of plug-ins that the chain owns, so they close while those
        // plug-ins still exist.
        closeAllPluginWindows();
        // The pointer may be empty already, as the "chain deleted" case resets it; a second reset
        // does nothing.
        host.reset();
        testing_support::runMessageLoopFor (50);
        DeferredRelease::collect();
    }

    // Keeps the shared data, and the known plug-ins in it, alive for the whole test. Declared
    // before host, it is also released after it.
    std::shared_ptr<MySharedData> shared = getSharedData();
    std::unique_ptr<EffectsHost> host { std::make_unique<EffectsHost> (nullptr) };
};

TEST_F (PluginWindowTest, OpeningTheSameSlotTwiceRaisesTheWindowItAlreadyHas)
{
    ASSERT_TRUE (load (*host, 0, knownFixture ("FixtureHz")));
    ASSERT_TRUE (load (*host, 1, knownFixture ("FixtureOnOff")));

    auto* first = host->getSlot (0)->openPluginWindow();
    auto* other = host->getSlot (1)->openPluginWindow();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (other, first);

    auto& desktop = juce::Desktop::getInstance();
    // The desktop lists its windows from back to front, so the last is the frontmost. This must be
    // the other window first, or the check after reopening would pass without anything being
    // raised.
    ASSERT_EQ (desktop.getComponent (desktop.getNumComponents() - 1), other);

    EXPECT_EQ (host->getSlot (0)->openPluginWindow(), first);
    EXPECT_EQ (getOpenPluginWindows().size(), 2);
    EXPECT_EQ (desktop.getComponent (desktop.getNumComponents() - 1), first) << "brought to the front";

    EXPECT_EQ (host->getSlot (2)->openPluginWindow(), nullptr) << "an empty slot has nothing to show";
}

TEST_F (PluginWindowTest, WindowsShowTheRightEditorInABlackAlwaysOnTopFrame)
{
    ASSERT_TRUE (load (*host, 0, knownFixture ("FixtureHz")));
    ASSERT_TRUE (load (*host, 1, chain_testing::gainDescription()));
    auto* hosted = host->getPluginInstance (0);
    auto* module = host->getPluginInstance (1);

    // The built-in module appears twice on purpose: windows are told apart by instance and type
    // together, so type 1 must give a second window and not the one made for type 0.
    const struct
    {
        const char* what;
        juce::AudioPluginInstance* instance;
        int windowType;
        bool generic;
    } cases[] = {
        { "hosted plug-in without an editor", hosted, 0, true },
        { "built-in module, its own editor", module, 0, false },
        { "built-in module, type 1", module, 1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto* w = getOrCreatePluginWindow (*c.instance, c.windowType);
        auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (w->getContentComponent());
        ASSERT_NE (editor, nullptr);

        EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor) != nullptr, c.generic);
        EXPECT_EQ (w->instance, c.instance);
        EXPECT_EQ (w->windowType, c.windowType);
        EXPECT_EQ (w->getName(), c.instance->getName());
        EXPECT_EQ (editor->getName(), c.instance->getName());
        EXPECT_EQ (w->getTitleBarHeight(), 15);
        EXPECT_EQ (w->getBackgroundColour(), juce::Colour (0xff000000));
        EXPECT_NE (w->getMinimiseButton(), nullptr);
        EXPECT_NE (w->getCloseButton(), nullptr);
        EXPECT_EQ (w->getMaximiseButton(), nullptr);
        EXPECT_TRUE (w->isAlwaysOnTop());
        EXPECT_TRUE (w->isOnDesktop() && w->isVisible());

        // Centred at the editor's size plus ten, which the editor then fills less the frame.
        const auto content = w->getContentComponentBorder().subtractedFrom (w->getLocalBounds());
        EXPECT_EQ (editor->getBounds(), content);
        EXPECT_EQ (w->getBounds().getCentre(), userAreaCentre());
    }

    // The sizes the editors asked for: a fresh generic editor of the hosted plug-in.
    const juce::GenericAudioProcessorEditor reference (*hosted);
    // The windows of the loop are still open, and index 0 is the first one made, for the hosted
    // plug-in. With a reference editor of 400 by 300 the window must be 410 by 310, frame
    // included.
    EXPECT_EQ (getOpenPluginWindows()[0]->getWidth(), reference.getWidth() + 10);
    EXPECT_EQ (getOpenPluginWindows()[0]->getHeight(), reference.getHeight() + 10);

    saveSnapshot (*getOpenPluginWindows()[0], "PluginWindow-FixtureHz");
}

TEST_F (PluginWindowTest, AnInstanceGivenUpTakesItsWindowsWithIt)
{
    // Each way a slot's node lets its instance go; an address-sanitizer run shows any
    // editor left on a deleted plug-in once deferred release has run.
    const struct
    {
        const char* what;
        // Takes the owning pointer as well as the slot because deleting the chain needs it. Slot
        // numbers count from one and load() from zero, so "replace" turns number 1 into index 0.
        std::function<void (std::unique_ptr<EffectsHost>&, PluginReferencer&)> giveUp;
    } cases[] = {
        { "unload", [] (std::unique_ptr<EffectsHost>&, PluginReferencer& slot)
          {
              slot.unloadPlugin();
              // The slot may still report its plug-in when unloadPlugin() returns, so this case
              // waits until it is empty.
              testing_support::runMessageLoopUntil ([&] { return ! slot.hasPluginLoaded(); });
          } },
        { "replace", [] (std::unique_ptr<EffectsHost>&, PluginReferencer& slot)
          { load (*slot.getEffect()->host, slot.getNumber() - 1, knownFixture ("FixtureOnOff")); } },
        { "release", [] (std::unique_ptr<EffectsHost>&, PluginReferencer& slot) { slot.getEffect()->releaseInstance(); } },
        { "chain deleted", [] (std::unique_ptr<EffectsHost>& chain, PluginReferencer&) { chain.reset(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // An earlier case may have deleted the chain or left its slot changed, so each case starts
        // with a new one.
        host = std::make_unique<EffectsHost> (nullptr);
        ASSERT_TRUE (load (*host, 0, knownFixture ("FixtureHz")));
        auto slot = host->getSlot (0);
        // Valid only until giveUp runs; after that it may point to a deleted plug-in and must not
        // be used.
        auto* instance = slot->getEffect()->getInstance();
        getOrCreatePluginWindow (*instance, 0);
        // A second window on the same instance shows that all its windows go, not just the first
        // one found.
        getOrCreatePluginWindow (*instance, 1);
        ASSERT_EQ (getOpenPluginWindows().size(), 2);

        c.giveUp (host, *slot);
        // Checked before any further messages are delivered: the windows must be gone by the time
        // giveUp returns.
        EXPECT_TRUE (getOpenPluginWindows().isEmpty());

        // The test lets go of its own handle first, so that it cannot hold back a release the next
        // lines look for.
        slot = nullptr;
        ASSERT_TRUE (testing_support::deliverPostedMessages());
        EXPECT_EQ (DeferredRelease::collect(), 0);
        // If the expectations above failed, leftover windows would spoil the next case's count of
        // two.
        closeAllPluginWindows();
    }
}

TEST_F (PluginWindowTest, ClosingWindowsShrinksTheListButNeverBelowEight)
{
    ASSERT_TRUE (load (*host, 0, knownFixture ("FixtureHz")));
    auto* instance = host->getPluginInstance (0);

    // Forty types on one instance make forty separate windows.
    for (int type = 1; type <= 40; ++type)
        getOrCreatePluginWindow (*instance, type);

    const auto widest = getOpenPluginWindowsCapacity();
    // Without this much room to begin with, there would be no shrinking to observe.
    ASSERT_GE (widest, 40u);
    auto narrowest = widest;

    // Ends only because closing a window takes it off the list at once.
    while (! getOpenPluginWindows().isEmpty())
    {
        getOpenPluginWindows().getLast()->closeButtonPressed();
        narrowest = std::min (narrowest, getOpenPluginWindowsCapacity());
        EXPECT_GE (getOpenPluginWindowsCapacity(), 8u);
        // With 20 windows left the capacity may be at most 40; with 3 left, twice the count is 6,
        // so the floor of 8 applies.
        EXPECT_LE (getOpenPluginWindowsCapacity(), std::max<size_t> (8, 2 * (size_t) getOpenPluginWindows().size())) << "room for at most twice the windows";
    }

    EXPECT_EQ (narrowest, 8u);
}

TEST_F (PluginWindowTest, DestroyingOneProcessorLeavesTheWindowsOfAnother)
{
    auto first = std::make_unique<ChainProcessor>();
    ChainProcessor second;
    // Both processors load the same plug-in, so their windows can be told apart only by instance.
    const auto d = knownFixture ("FixtureHz");
    ASSERT_TRUE (load (*first->getEffectsHost(), 0, d));
    ASSERT_TRUE (load (*second.getEffectsHost(), 0, d));

    first->getEffectsHost()->getSlot (0)->openPluginWindow();
    auto* kept = second.getEffectsHost()->getSlot (0)->openPluginWindow();
    ASSERT_EQ (getOpenPluginWindows().size(), 2);

    first.reset();
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    DeferredRelease::collect();

    ASSERT_EQ (getOpenPluginWindows().size(), 1);
    EXPECT_EQ (getOpenPluginWindows()[0], kept);
    EXPECT_EQ (kept->instance, second.getEffectsHost()->getPluginInstance (0));
    // second is destroyed when this body ends, before TearDown runs, so its window has to close
    // here.
    closeAllPluginWindows();
}

//==============================================================================
std::vector<PluginListWindow*> listWindowsOnDesktop()
{
    // Collects raw pointers in the desktop's back-to-front order; they are stale once the windows
    // close.
    std::vector<PluginListWindow*> found;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* w = dynamic_cast<PluginListWindow*> (desktop.getComponent (i)))
            found.push_back (w);

    return found;
}

TEST_F (PluginWindowTest, ManagePluginsOpensAnAvailablePluginsWindowEachTime)
{
    ASSERT_NE (shared->getCommandManager(), nullptr);
    // The false makes the call synchronous, so the window exists when it returns and no message
    // loop is needed.
    ASSERT_TRUE (shared->getCommandManager()->invokeDirectly (MySharedData::managePluginsCommand, false));
    ASSERT_TRUE (shared->getCommandManager()->invokeDirectly (MySharedData::managePluginsCommand, false));

    const auto windows = listWindowsOnDesktop();
    ASSERT_EQ (windows.size(), 2u);
    auto* w = windows.front();
    auto* list = dynamic_cast<juce::PluginListComponent*> (w->getContentComponent());
    ASSERT_NE (list, nullptr);

    const auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
    EXPECT_EQ (w->getName(), "Available Plugins");
    EXPECT_EQ (w->getTitleBarHeight(), 20);
    EXPECT_NE (w->getCloseButton(), nullptr);
    EXPECT_EQ (w->getMinimiseButton(), nullptr);
    EXPECT_EQ (w->getMaximiseButton(), nullptr);
    EXPECT_TRUE (w->isAlwaysOnTop());
    EXPECT_EQ (w->getBackgroundColour(), findProductColour (10000, lf.findColour (juce::ResizableWindow::backgroundColourId)));
    EXPECT_EQ (w->findColour (juce::DocumentWindow::textColourId), findProductColour (10005, lf.findColour (juce::DocumentWindow::textColourId)));
    EXPECT_EQ (w->getBounds().getCentre(), userAreaCentre());
    auto& table = list->getTableListBox();
    const auto columnsWidth = table.getHeader().getTotalWidth() + table.getVerticalScrollBar().getWidth();
    EXPECT_GE (list->getWidth(), columnsWidth) << "every column shows at its own width";
    // For example, columns and scroll bar of 700 with a border of 1 on either side give 700 + 8 +
    // 2 + 20 = 730.
    EXPECT_EQ (w->getWidth(), columnsWidth + 8 + w->getBorderThickness().getLeftAndRight() + 20) << "the window fitted to the columns, plus twenty";
    EXPECT_EQ (list->getBounds(), w->getContentComponentBorder().subtractedFrom (w->getLocalBounds()));

    saveSnapshot (*w, "AvailablePlugins");

    // Runs over the collected vector, since closing a window changes the desktop's own list.
    for (auto* window : windows)
        window->closeButtonPressed();

    EXPECT_TRUE (listWindowsOnDesktop().empty());
}
} // namespace

} // namespace plugin_window_hosting_tests
