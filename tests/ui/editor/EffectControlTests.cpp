/*
 * Checks the strip that shows an effect slot, the chooser inside it and the plugin menu the
 * chooser opens. Tests load, unload or click, then compare visibility, bounds, parameter bindings,
 * pixels or the description the slot wants. Many changes arrive through the message loop, so a
 * test waits for a condition or delivers posted messages before it reads the result. The menu's
 * contents and results are tested without opening a window, by walking its items and passing ids
 * to handleResult(). The sort order and the known plugin list belong to the whole process, so
 * tests that change them restore them.
 */
#include "SlotUITestSupport.h"

#include "base/BuiltInEffects.h"
#include "effects/drive/OverdriveProcessor.h"
#include "effects/drive/ZestoraProcessor.h"
#include "effects/utility/GainProcessor.h"
#include "parameters/MySharedData.h"
#include "support/Snapshots.h"
#include "ui/editor/EffectControl.h"
#include "ui/editor/PluginMenu.h"
#include "ui/windows/SettingsWindow.h"

#include <set>

namespace effect_control_tests
{
namespace
{
using namespace slot_ui_testing;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

/** Puts the process-wide menu order back as a new process has it. */
struct ScopedSortOrder
{
    // Done in the destructor so that it also happens when a failed ASSERT returns early from the
    // test.
    ~ScopedSortOrder() { PluginReferencer::setSortMethod (juce::KnownPluginList::sortByManufacturer); }
};

/** Every item of a menu, submenus included. */
std::vector<juce::PopupMenu::Item> allItems (const juce::PopupMenu& menu)
{
    std::vector<juce::PopupMenu::Item> items;

    // The true makes the iterator go down into submenus. Items are copied out, so the result does
    // not depend on the iterator staying alive.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        items.push_back (it.getItem());

    return items;
}

/** The item id that chooses entry index of the menu's list; 0 when the menu has none. */
int idOfEntry (const PluginMenu& m, int index)
{
    // Searches by asking the list which entry each id stands for, so no test has to know how ids
    // are numbered. Items with id 0 cannot be chosen and are skipped, which leaves 0 free to mean
    // "not found".
    for (const auto& item : allItems (m.getMenu()))
        if (item.itemID != 0 && juce::KnownPluginList::getIndexChosenByMenu (m.getList(), item.itemID) == index)
            return item.itemID;

    return 0;
}

class EffectControlTest : public SlotUITest
{
protected:
    // Keeps the strip's own child order, so comparing with a list of several components would
    // depend on that order as well as on what is visible.
    static std::vector<juce::Component*> visibleChildren (EffectControl& strip)
    {
        std::vector<juce::Component*> shown;

        for (auto* c : strip.getChildren())
            if (c->isVisible())
                shown.push_back (c);

        return shown;
    }
};

TEST_F (EffectControlTest, StripShowsOnlyTheChooserUntilTheSlotHoldsAPlugin)
{
    EffectControl strip (slot (0));
    EXPECT_EQ (strip.getName(), "Effects");
    EXPECT_EQ (strip.getBounds(), juce::Rectangle<int> (0, 0, 250, 180));
    // An empty slot hides all but the chooser, which sits in the middle of the strip: (250 - 120)
    // / 2 = 65 and (180 - 22) / 2 = 79.
    EXPECT_EQ (visibleChildren (strip), std::vector<juce::Component*> { &strip.getSelector() });
    EXPECT_EQ (strip.getSelector().getBounds(), juce::Rectangle<int> (65, 79, 120, 22));

    // A menu choice loads the effect; the slot's change message brings the full strip.
    loadGain (0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return strip.getEnableButton().isVisible(); }));
    // Comparing with the full child count shows that no child stays hidden once a plugin is there.
    EXPECT_EQ (visibleChildren (strip).size(), (size_t) strip.getNumChildComponents());

    struct Expected
    {
        juce::Component* c;
        juce::Rectangle<int> bounds;
    };

    // Places are for the strip's first size, 250 x 180. The close button, for instance, keeps 4
    // from the right edge: 250 - 4 - 20 = 226.
    for (const auto& e : { Expected { &strip.getEnableButton(), { 4, 4, 22, 22 } }, Expected { &strip.getLiveButton(), { 4, 26, 22, 22 } },
                           Expected { &strip.getViewButton(), { 4, 52, 22, 22 } }, Expected { &strip.getBrowseButton(), { 4, 74, 22, 22 } },
                           Expected { &strip.getSelector(), { 30, 4, 96, 20 } }, Expected { &strip.getPresetBox(), { 126, 4, 96, 20 } },
                           Expected { &strip.getCloseButton(), { 226, 4, 20, 20 } } })
        EXPECT_EQ (e.c->getBounds(), e.bounds) << e.c->getName();

    // Pointers are compared, so the buttons must be bound to the parameters of the effect now in
    // the slot, not merely to ones with equal values.
    EXPECT_EQ (strip.getEnableButton().getParam(), &slot (0)->getEffect()->getEnabledParam());
    EXPECT_EQ (strip.getLiveButton().getParam(), &slot (0)->getEffect()->getLiveParam());

    // Unloading has to undo the full layout: the chooser returns to the middle at its larger size.
    unloadAndWait (0);
    EXPECT_EQ (visibleChildren (strip), std::vector<juce::Component*> { &strip.getSelector() });
    EXPECT_EQ (strip.getSelector().getBounds(), juce::Rectangle<int> (65, 79, 120, 22));
}

TEST_F (EffectControlTest, ChooserNamesWhatTheSlotHolds)
{
    EXPECT_EQ (EffectSelector (nullptr).getDisplayedText(), " - ");
    EffectSelector selector (slot (0));
    EXPECT_EQ (selector.getDisplayedText(), "Effect");

    // The same selector is asked again after the load, which shows that the text follows the slot
    // and is not fixed at construction.
    loadGain (0);
    EXPECT_EQ (selector.getDisplayedText(), "Gain");

    adoptCounting (1, 2);
    EXPECT_EQ (EffectSelector (slot (1)).getDisplayedText(), "Counting");

    // The triangle sits in the right-hand square, pointing down.
    const auto triangle = EffectSelector::triangleFor ({ 0, 0, 120, 20 }).getBounds();
    // In a 120 x 20 box the right-hand square runs from 100 to 120 with its centre at 110, so the
    // triangle's 106 to 114 is centred across it. Its height of 4 runs from 9 to 13.
    EXPECT_FLOAT_EQ (triangle.getX(), 106.0f);
    EXPECT_FLOAT_EQ (triangle.getRight(), 114.0f);
    EXPECT_FLOAT_EQ (triangle.getY(), 9.0f);
    EXPECT_FLOAT_EQ (triangle.getBottom(), 13.0f);
}

TEST_F (EffectControlTest, SixKnobsOnTheSlotsMacrosAlwaysThreeByTwo)
{
    EffectControl strip (slot (0));

    for (int i = 0; i < EffectControl::numKnobs; ++i)
    {
        auto& knob = strip.getKnob (i);
        // The parameter comes from the slot, while paramOwner is the slot's effect. The test loads
        // nothing first, so the bindings must be there on a strip as built.
        EXPECT_EQ (knob.getParam(), slot (0)->getParam (i));
        EXPECT_EQ (knob.paramOwner, slot (0)->getEffect());
        EXPECT_TRUE (knob.forceKnobShape);
    }

    // The sizes include a small strip and a very wide, low one, where a layout that flowed with
    // the space might change its number of columns.
    for (const auto& size : { juce::Point<int> (250, 180), juce::Point<int> (400, 300), juce::Point<int> (120, 90), juce::Point<int> (900, 120) })
    {
        // Sets drop repeated values, so their sizes count distinct columns and rows.
        std::set<int> xs, ys;

        for (int i = 0; i < EffectControl::numKnobs; ++i)
        {
            const auto b = EffectControl::knobBounds (i, size.x, size.y);
            xs.insert (b.getX());
            ys.insert (b.getY());
        }

        EXPECT_EQ (xs.size(), 3u) << size.x << "x" << size.y;
        EXPECT_EQ (ys.size(), 2u) << size.x << "x" << size.y;
        // Knob 4 is the middle one of the lower row. At 250 x 180 the whole-number division gives
        // x = 29 + 220 / 3 = 102 and y = 30 + 146 / 2 = 103.
        EXPECT_EQ (EffectControl::knobBounds (4, size.x, size.y).getTopLeft(),
                   juce::Point<int> (29 + (size.x - 30) / 3, 30 + (size.y - 34) / 2));
    }
}

TEST_F (EffectControlTest, AnEffectSwitchedOffShowsItAcrossItsKnobsFromTheMomentItLoads)
{
    // The knobs' area as the strip is painted.
    const auto knobArea = [] (EffectControl& strip)
    {
        // Starts from knob 0 and not from an empty rectangle, then grows to the smallest area that
        // holds all the knobs.
        auto area = EffectControl::knobBounds (0, strip.getWidth(), strip.getHeight());

        for (int i = 1; i < EffectControl::numKnobs; ++i)
            area = area.getUnion (EffectControl::knobBounds (i, strip.getWidth(), strip.getHeight()));

        // A clipped image refers to the pixels of the whole render; the copy gives the picture
        // pixels of its own.
        return snapshots::render (strip).getClippedImage (area).createCopy();
    };

    // How far two pictures of the knobs' area differ, as a mean over their pixels (0 to 1).
    const auto difference = [] (const juce::Image& a, const juce::Image& b)
    {
        // Absolute differences keep brighter and darker pixels from cancelling out. If half the
        // pixels differ by 0.04, the mean is 0.02. b is read at a's coordinates, so both pictures
        // must have the same size.
        double sum = 0.0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                sum += std::abs (a.getPixelAt (x, y).getPerceivedBrightness() - b.getPixelAt (x, y).getPerceivedBrightness());

        return sum / (double) (a.getWidth() * a.getHeight());
    };

    // The strip's own power switch, clicked as a user does.
    const auto clickPower = [] (EffectControl& strip)
    {
        // The press and release go straight to the button at its centre, so the strip needs no
        // desktop window.
        auto& b = strip.getEnableButton();
        const auto centre = b.getLocalBounds().getCentre().toFloat();
        b.mouseDown (testing_support::mouseEventOn (b, centre, centre));
        b.mouseUp (testing_support::mouseEventOn (b, centre, centre));
    };

    const auto knobsEnabled = [] (EffectControl& strip)
    {
        // One disabled knob is enough for false; true needs all of them enabled.
        for (int i = 0; i < EffectControl::numKnobs; ++i)
            if (! strip.getKnob (i).isEnabled())
                return false;

        return true;
    };

    // startsOff is the state expected straight after loading: the two drive effects come up
    // switched off, Gain comes up on.
    const struct
    {
        int effectId;
        bool startsOff;
    } rows[] { { OverdriveProcessor::effectTypeId, true }, { ZestoraProcessor::effectTypeId, true }, { GainProcessor::effectTypeId, false } };

    int index = 0;

    for (const auto& row : rows)
    {
        const auto* entry = findBuiltInEffect (row.effectId);
        ASSERT_NE (entry, nullptr);
        SCOPED_TRACE (entry->name);
        // Each row takes a slot of its own, so the switch state left by one effect cannot reach
        // the next.
        auto s = slot (index++);
        EffectControl strip (s);
        // The strip already exists when the description is set, so it has to learn of the effect
        // through the slot's change.
        s->setDescription (describeBuiltInEffect (*entry), true);
        // Waits for both sides, the module in the slot and the strip showing it, since the checks
        // below read from each.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return s->getEffect()->getNativeModule() != nullptr && strip.getEnableButton().isVisible(); }));
        // Messages still queued could change the knobs, so they are delivered before the "as
        // loaded" state is read.
        ASSERT_TRUE (testing_support::deliverPostedMessages());
        auto& enabled = s->getEffect()->getEnabledParam();
        ASSERT_EQ (enabled.getValue() == 0.0f, row.startsOff);
        EXPECT_EQ (knobsEnabled (strip), ! row.startsOff) << "as loaded";
        const auto loaded = knobArea (strip);

        // Switched the other way and back with the strip's own switch.
        clickPower (strip);
        // The parameter and the knobs must both have turned over. For Overdrive that means a
        // non-zero value with the knobs enabled; for Gain, a value of 0 with at least one knob
        // disabled.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return (enabled.getValue() == 0.0f) != row.startsOff && knobsEnabled (strip) == row.startsOff; }))
            << "the knobs do not follow the switch";
        const auto other = knobArea (strip);
        // Disabling the knobs is not enough; the mean brightness across their area has to move by
        // more than 2 per cent of full scale.
        EXPECT_GT (difference (loaded, other), 0.02) << "on and off look alike across the knobs";

        clickPower (strip);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return (enabled.getValue() == 0.0f) == row.startsOff && knobsEnabled (strip) != row.startsOff; }));
    }
}

TEST_F (EffectControlTest, BrowsingIsForBuiltInEffectsOnly)
{
    adoptCounting (0, 4);
    EffectControl hosted (slot (0));
    EXPECT_FALSE (hosted.getBrowseButton().isEnabled());
    // Called directly, past the disabled button, to show that the method itself also opens nothing
    // for a hosted plugin.
    hosted.browsePresets();
    // A screen might open later through the message loop, so it gets 20 ms to appear before the
    // list is checked.
    runMessageLoopFor (20);
    EXPECT_TRUE (openScreens().empty());

    loadGain (1);
    EffectControl builtIn (slot (1));
    ASSERT_TRUE (builtIn.getBrowseButton().isEnabled());
    // triggerClick() only posts the click, so the screen cannot be expected until the message loop
    // has run.
    builtIn.getBrowseButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([] { return ! openScreens().empty(); }));
    // The cast gives null for any other kind of content, and the ASSERT then stops the test before
    // the title is read.
    auto* window = dynamic_cast<SettingsWindow*> (openScreens().front()->getContent());
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getTitle(), "Gain Presets");
}

TEST_F (EffectControlTest, CloseRelayoutsUnlessTheOwnerReplacedIt)
{
    EffectControl strip (slot (0));
    loadGain (0);
    ASSERT_TRUE (testing_support::deliverPostedMessages());

    strip.setSize (300, 200);
    strip.getCloseButton().triggerClick();
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    // The button keeps 4 from the right edge of the new width: 300 - 4 - 20 = 276. With no onClose
    // set, the strip deals with the click itself.
    EXPECT_EQ (strip.getCloseButton().getBounds(), juce::Rectangle<int> (276, 4, 20, 20));

    int closes = 0;
    // The handler is set after the first click, so only the second one counts, and it must call
    // the handler exactly once.
    strip.onClose = [&] { ++closes; };
    strip.getCloseButton().triggerClick();
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    EXPECT_EQ (closes, 1);
}

TEST_F (EffectControlTest, PressingTheChooserOpensThePluginMenu)
{
    EffectSelector selector (slot (0));
    selector.setSize (120, 22);
    // An open menu is a desktop window of its own, so a rise above this count shows that it has
    // appeared.
    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();
    selector.mouseDown (testing_support::mouseEventOn (selector, { 10.0f, 10.0f }, { 10.0f, 10.0f }));
    // The menu opens asynchronously: on a busy machine it may take a while.
    testing_support::runMessageLoopUntil ([&] { return juce::Desktop::getInstance().getNumComponents() > windowsBefore; });
    // Returns true only if a menu was open, so this closes the menu and also checks that there was
    // one.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    runMessageLoopFor (20);

    // With no slot, a press must open nothing. After 50 ms for a late menu, the false from
    // dismissing shows that none was there.
    EffectSelector none (nullptr);
    none.mouseDown (testing_support::mouseEventOn (none, { 1.0f, 1.0f }, { 1.0f, 1.0f }));
    runMessageLoopFor (50);
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
}

TEST_F (EffectControlTest, MenuListsTheEffectsThenManagePluginsThenTheSortOrders)
{
    ScopedSortOrder restore;
    auto shared = getSharedData();
    const PluginMenu m (*shared);
    const auto effects = shared->getEffectPluginList();
    ASSERT_GE (effects.size(), 20);
    // The sizes must match before the loop, which uses one index for both lists and so also
    // requires the same order.
    ASSERT_EQ (m.getList().size(), effects.size());

    for (int i = 0; i < effects.size(); ++i)
        EXPECT_TRUE (m.getList()[i].isDuplicateOf (effects[i]));

    std::vector<juce::PopupMenu::Item> top;

    // The false keeps the iterator at the top level, so the last three items can be checked by
    // position.
    for (juce::PopupMenu::MenuItemIterator it (m.getMenu(), false); it.next();)
        top.push_back (it.getItem());

    ASSERT_GE (top.size(), 4u);
    const auto& sortBy = top.back();
    EXPECT_EQ (sortBy.text, "Sort By");
    ASSERT_NE (sortBy.subMenu, nullptr);

    std::vector<std::pair<int, juce::String>> sortItems;
    int ticked = 0;

    for (const auto& item : allItems (*sortBy.subMenu))
    {
        sortItems.emplace_back (item.itemID, item.text);
        // Adds up the ids of ticked items, so a second tick cannot go unnoticed: 1001 and 1003
        // together would give 2004, not 1003.
        ticked += item.isTicked ? item.itemID : 0;
    }

    // Each id is 1000 plus the number of JUCE's sort method. 1004, sorting by format, is not
    // offered.
    EXPECT_EQ (sortItems, (std::vector<std::pair<int, juce::String>> { { 1001, "ABC" }, { 1002, "Category" }, { 1003, "Manufacturer" }, { 1005, "Folder" } }));
    EXPECT_EQ (ticked, 1003) << "a new process sorts by manufacturer";

    EXPECT_EQ (top[top.size() - 2].itemID, (int) MySharedData::managePluginsCommand);
    EXPECT_EQ (top[top.size() - 2].commandManager, shared->getCommandManager());
    EXPECT_TRUE (top[top.size() - 3].isSeparator);

    // Every effect once, nothing else.
    std::set<int> chosen;

    // Ids that stand for no list entry, such as the sort orders, give a negative index and are
    // passed over.
    for (const auto& item : allItems (m.getMenu()))
        if (const int index = juce::KnownPluginList::getIndexChosenByMenu (m.getList(), item.itemID); index >= 0)
        {
            // insert() reports false for an index already present. With the count below, this
            // proves that each effect appears exactly once.
            EXPECT_TRUE (chosen.insert (index).second);
        }

    EXPECT_EQ ((int) chosen.size(), effects.size());
}

TEST_F (EffectControlTest, MenuResultsSortLoadOrDoNothing)
{
    ScopedSortOrder restore;
    auto shared = getSharedData();
    auto target = slot (0);
    const PluginMenu m (*shared);
    int gainIndex = -1;

    // The position of Gain depends on the sort order, so it is looked up and not assumed; -1 stays
    // if it is missing.
    for (int i = 0; i < m.getList().size(); ++i)
        if (m.getList()[i].isDuplicateOf (chain_testing::gainDescription()))
            gainIndex = i;

    ASSERT_GE (gainIndex, 0);

    // An empty wantedAfter means that the slot has not been asked for any plugin.
    struct Case
    {
        int result;
        int sortAfter;
        const char* wantedAfter;
    };

    // In this order; an id the menu never showed leaves the slot as it is.
    const Case cases[] = { { 0, 3, "" }, { MySharedData::managePluginsCommand, 3, "" }, { 1001, 1, "" }, { 1002, 2, "" },
                           { 1005, 5, "" }, { 1003, 3, "" }, { idOfEntry (m, gainIndex), 3, "Gain" }, { 999999, 3, "Gain" } };

    // State carries over from case to case. 1002 and 1005 change the order, 1003 sets it back to
    // 3, and the last case still expects the "Gain" chosen by the one before it.
    for (const auto& c : cases)
    {
        m.handleResult (c.result, target.get());
        EXPECT_EQ (PluginReferencer::getSortMethod(), c.sortAfter) << c.result;
        // The wanted name is set as soon as handleResult() returns, whereas the loading itself is
        // waited for after the loop.
        EXPECT_EQ (target->getWantedDescription().name, juce::String (c.wantedAfter)) << c.result;

        // Whatever a strip or a row opens next ticks the order now in force.
        int ticked = 0;

        // Builds a new menu for each case, because m was made before the order changed.
        for (const auto& item : allItems (PluginMenu (*shared).getMenu()))
            if (item.isTicked)
                ticked = item.itemID;

        EXPECT_EQ (ticked, 1000 + c.sortAfter) << c.result;
    }

    EXPECT_TRUE (runMessageLoopUntil ([&] { return target->hasPluginLoaded(); }));
}

TEST_F (EffectControlTest, AChoiceMadeAfterTheListChangedLoadsWhatTheMenuShowed)
{
    auto shared = getSharedData();
    const PluginMenu m (*shared);
    // The last entry is the telling one: when an earlier entry goes, its old index lies just past
    // the end of the shortened list.
    const int last = m.getList().size() - 1;
    const auto shown = m.getList()[last];
    const int id = idOfEntry (m, last);
    ASSERT_NE (id, 0);

    // A scan finishing while the menu is open takes an entry out of the list.
    const auto removed = m.getList()[0];
    shared->knownPlugins.removeType (removed);
    // last is the old size minus one, so this confirms that exactly one entry has gone.
    ASSERT_EQ (shared->getEffectPluginList().size(), last);

    // The id comes from the menu's own list. With 20 entries it means index 19, while the live
    // list now ends at 18, so the choice must be looked up in what the menu showed.
    m.handleResult (id, slot (0).get());
    EXPECT_EQ (slot (0)->getWantedDescription().createIdentifierString(), shown.createIdentifierString());

    // The known list is shared by the process, so the entry goes back for later tests.
    shared->knownPlugins.addType (removed);
}
} // namespace

} // namespace effect_control_tests
