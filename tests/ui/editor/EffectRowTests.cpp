/*
 * Checks the effect row against real slots: what it shows when empty, with a hosted plug-in and
 * with a built-in effect, and how its buttons and keys act on the slot. Most tests fill a slot
 * first and then build the row, which reads the slot's state in its constructor. Loading and
 * unloading finish through the message loop, so tests that change a slot by click or key pump that
 * loop before they look at the result. The later tests cover lifetimes: an embedded editor must go
 * before its module, and a row may outlive its chain.
 */
#include "SlotUITestSupport.h"

#include "effects/EffectFactory.h"
#include "processor/InternalPlugin.h"
#include "support/KeyboardFocus.h"
#include "support/PassThroughProcessor.h"
#include "support/Snapshots.h"
#include "ui/editor/ControlsContainer.h"
#include "ui/editor/EffectRowUI.h"
#include "ui/editor/EffectsMixUI.h"
#include "ui/windows/SettingsWindow.h"

namespace effect_row_tests
{
namespace
{
using namespace slot_ui_testing;
using testing_support::pressWithFocusOn;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;
using testing_support::takeKeyboardFocus;

/** A hosted plug-in of another maker whose description claims the built-in category. */
class ImpostorInstance : public chain_testing::CountingInstance
{
public:
    // The four parameters are what the hosted-row test later counts as four visible knobs.
    ImpostorInstance() : CountingInstance (0.25f, 4) {}

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        // The base fills in everything first; the two fields below then overwrite its values, so
        // the order matters.
        CountingInstance::fillInPluginDescription (d);
        d.category = "Native";
        d.manufacturerName = "Quillmarsh Software";
    }
};

/** A built-in effect whose editor is wider than a row may grow. */
class WideModule : public PassThroughProcessor
{
public:
    juce::Component* createUI() override
    {
        auto* panel = new juce::Component ("wide");
        panel->setSize (500, 200);
        return panel;
    }
};

class EffectRowTest : public SlotUITest
{
protected:
    // Counts the knobs on show rather than getNumKnobs(), since a row may hold knobs that its
    // current size leaves no room for.
    int visibleKnobs (const EffectRowUI& row) const
    {
        int n = 0;

        for (int i = 0; i < row.getNumKnobs(); ++i)
            n += row.getKnob (i)->isVisible() ? 1 : 0;

        return n;
    }
};

TEST_F (EffectRowTest, EmptyRowOffersOnlyACentredLoadButton)
{
    EffectRowUI row (slot (0));
    row.setSize (250, 150);

    EXPECT_EQ (row.getName(), "Effect");
    EXPECT_EQ (row.getComponentID(), "Effect0");
    EXPECT_EQ (row.getRememberedWidth(), 250);
    EXPECT_TRUE (row.getLoadButton().isVisible());
    EXPECT_FALSE (row.getLoadButton().getToggleState());
    // A 30 pixel button centred across the row: 110 + 15 is half of 250.
    EXPECT_EQ (row.getLoadButton().getBounds(), juce::Rectangle<int> (110, 58, 30, 30));

    for (auto* hidden : std::initializer_list<juce::Component*> { &row.getViewButton(), &row.getSaveButton(), &row.getBrowseButton(), &row.getPresetBox() })
        EXPECT_FALSE (hidden->isVisible()) << hidden->getName();

    EXPECT_EQ (row.getNumKnobs(), 0);
    EXPECT_EQ (row.getNativeEditor(), nullptr);
    EXPECT_EQ (row.getLevelMeter().getBounds(), juce::Rectangle<int> (235, 100, 10, 40));
    ASSERT_NE (row.getEnableButton(), nullptr);
    // An empty slot still has an effect object, so the enable button is bound to a real parameter
    // before anything is loaded.
    EXPECT_EQ (row.getEnableButton()->getParam(), &slot (0)->getEffect()->getEnabledParam());

    // Too narrow for the button.
    row.setSize (50, 150);
    EXPECT_FALSE (row.getLoadButton().isVisible());
}

TEST_F (EffectRowTest, HostedPluginShowsAKnobPerParameterOnUpToTwoRows)
{
    struct Case
    {
        int numParams, width, height, knobs;
    };

    // f = h / 2; columns = min (n / 2 + 1, (w - 30) / (f - 25)); knobs = min (2 x columns, n).
    const Case cases[] = { { 0, 250, 150, 0 }, { 3, 250, 150, 3 }, { 20, 250, 150, 8 }, { 20, 130, 150, 4 },
                           { 20, 450, 200, 10 }, { 1, 250, 150, 1 } };

    // For 20 parameters at 250x150, f is 75 and columns are min (11, 220 / 50 = 4), so 8 knobs
    // show. At 450x200, f is 100 and 420 / 75 gives 5 columns and 10 knobs. With 3 parameters the
    // first term wins: 2 columns have 4 cells, but only 3 knobs are needed.
    for (const auto& c : cases)
    {
        // The row is built anew for each case and destroyed at the end of it, so no row is
        // watching when the next case replaces the plug-in.
        adoptCounting (0, c.numParams);
        EffectRowUI row (slot (0));
        row.setSize (c.width, c.height);

        EXPECT_EQ (visibleKnobs (row), c.knobs) << c.numParams << " parameters at " << c.width << "x" << c.height;
        EXPECT_EQ (row.getNativeEditor(), nullptr);
        EXPECT_TRUE (row.getLoadButton().getToggleState());
        EXPECT_EQ (row.getLoadButton().getBounds(), juce::Rectangle<int> (c.width - 17, 2, 15, 15));
        EXPECT_EQ (row.getViewButton().getBounds(), juce::Rectangle<int> (c.width - 32, 2, 15, 15));
        EXPECT_TRUE (row.getPresetBox().isVisible());
        EXPECT_EQ (row.getLevelMeter().getBounds(), juce::Rectangle<int> (c.width - 15, c.height - 50, 10, 40));
        EXPECT_EQ (row.getName(), "Counting");

        for (int i = 0; i < c.knobs; ++i)
        {
            auto* knob = row.getKnob (i);
            EXPECT_EQ (knob->getParam(), slot (0)->getEffect()->getParam (i));
            EXPECT_EQ (knob->paramOwner, slot (0)->getEffect());
            EXPECT_EQ (knob->getName(), "Param" + juce::String (i));
            // Two rows at most, each knob inside the row.
            EXPECT_LE (knob->getBottom(), c.height);
            // At height 150 the two rows start at 35 and 95; a knob is 35 high there, so the lower
            // row ends at 130.
            EXPECT_TRUE (knob->getY() == 35 || knob->getY() == 35 + c.height / 2 - 15) << knob->getY();
        }

        if (c.knobs > 0)
        {
            EXPECT_EQ (row.getKnob (0)->getBounds(), juce::Rectangle<int> (25, 35, c.height / 2 - 30, c.height / 2 - 40));
        }
    }
}

TEST_F (EffectRowTest, LowRowsLayOutNoKnobsAndNoRowDividesByZero)
{
    adoptCounting (0, 8);
    EffectRowUI row (slot (0));

    // A knob is h / 2 - 40 high, so 81 is the last height that leaves it nothing (40 - 40). The
    // range also crosses 50 and 51, where the column divisor h / 2 - 25 is zero.
    for (int h = 20; h <= 81; ++h)
    {
        row.setSize (250, h);
        EXPECT_EQ (visibleKnobs (row), 0) << "height " << h;
        EXPECT_TRUE (row.getLoadButton().isVisible()) << "height " << h;
    }

    // One pixel more gives 41 - 40 = 1, the first height at which a knob has any area.
    row.setSize (250, 82);
    EXPECT_GT (visibleKnobs (row), 0);

    for (int i = 0; i < row.getNumKnobs(); ++i)
        if (row.getKnob (i)->isVisible())
        {
            EXPECT_FALSE (row.getKnob (i)->getBounds().isEmpty());
        }

    // The grid alone: no knob without a positive cell, never a negative count.
    for (int h = 0; h < 300; ++h)
        for (int w : { 0, 31, 60, 250, 1000 })
        {
            // Calls the static grid function directly, so sizes are tried that the row tests above
            // don't use: height 0, and widths on both sides of the 30 pixels taken off before the
            // columns are worked out.
            const auto grid = EffectRowUI::knobGrid (w, h, 12);
            EXPECT_GE (grid.count, 0);

            if (grid.count > 0)
            {
                EXPECT_GT (grid.columns, 0);
                // The last knob is checked because it lies furthest into the grid.
                EXPECT_FALSE (EffectRowUI::knobBounds (grid.count - 1, grid).isEmpty()) << w << "x" << h;
            }
        }
}

TEST_F (EffectRowTest, BuiltInEffectEmbedsItsEditorSizedByIt)
{
    loadGain (0);
    // No setSize here: with a built-in effect the constructor sizes the row from the editor, and
    // the bounds below depend on that.
    EffectRowUI row (slot (0));
    auto* editor = row.getNativeEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (EffectRowUI::nativeEditorRows().contains (&row));
    EXPECT_EQ (row.getName(), "Gain");

    // The gain editor is 150 x 150: the row takes 170 x 170 and stretches it to w - 40 x h - 30.
    EXPECT_EQ (row.getRememberedWidth(), 170);
    EXPECT_EQ (row.getBounds(), juce::Rectangle<int> (0, 0, 170, 170));
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (20, 22, 130, 140));
    EXPECT_EQ (visibleKnobs (row), 0);
    EXPECT_TRUE (row.getSaveButton().isEnabled());
    EXPECT_TRUE (row.getBrowseButton().isEnabled());

    row.setSize (300, 220);
    // Resizing must keep the same editor object and only stretch it, here to 300 - 40 by 220 - 30.
    // A rebuilt editor would fail this pointer check.
    EXPECT_EQ (row.getNativeEditor(), editor);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (20, 22, 260, 190));
    EXPECT_EQ (row.getSizeLimits().getMinimumWidth(), 105);
    EXPECT_EQ (row.getSizeLimits().getMaximumHeight(), 300);

    // An editor wider than 430 px: the row stops at 450.
    slot (1)->getEffect()->setNativeInstance (std::make_unique<WideModule>());
    EffectRowUI wide (slot (1));
    ASSERT_NE (wide.getNativeEditor(), nullptr);
    // 500 + 20 would be 520, which is cut to 450, while the height is 200 + 20 uncut. The editor
    // then gets 450 - 40 = 410 of its 500 pixels.
    EXPECT_EQ (wide.getBounds(), juce::Rectangle<int> (0, 0, 450, 220));
    EXPECT_EQ (wide.getNativeEditor()->getBounds(), juce::Rectangle<int> (20, 22, 410, 190));
}

TEST_F (EffectRowTest, APluginOnlyClaimingToBeBuiltInIsTreatedAsHosted)
{
    slot (0)->getEffect()->adoptInstance (std::make_unique<ImpostorInstance>(), "impostor");
    slot (0)->getEffect()->rebuildProxies();
    EffectRowUI row (slot (0));
    row.setSize (250, 150);

    // The claimed category alone must not earn an embedded editor; the row falls back to knobs,
    // one for each of the four parameters.
    EXPECT_EQ (row.getNativeEditor(), nullptr);
    EXPECT_FALSE (EffectRowUI::nativeEditorRows().contains (&row));
    EXPECT_EQ (visibleKnobs (row), 4);

    // Its presets are not the product's: save and browse open nothing, however reached.
    EXPECT_FALSE (row.getSaveButton().isEnabled());
    EXPECT_FALSE (row.getBrowseButton().isEnabled());
    // Calls the handler directly, which a disabled button would not do, so the handler itself has
    // to refuse.
    row.buttonClicked (&row.getSaveButton());
    row.buttonClicked (&row.getBrowseButton());
    // Gives a panel that opens through the message loop time to appear; checking at once could
    // pass too early.
    runMessageLoopFor (20);
    EXPECT_TRUE (openScreens().empty());
}

TEST_F (EffectRowTest, SaveAndBrowseOfABuiltInEffectOpenItsPanelsOverTheDisplay)
{
    loadGain (0);
    EffectRowUI row (slot (0));

    struct Case
    {
        juce::Button* button;
        const char* title;
    };

    for (const auto& c : { Case { &row.getSaveButton(), "Save Preset" }, Case { &row.getBrowseButton(), "Gain Presets" } })
    {
        row.buttonClicked (c.button);
        auto screens = openScreens();
        ASSERT_EQ (screens.size(), 1u) << c.title;
        auto* window = dynamic_cast<SettingsWindow*> (screens.front()->getContent());
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getTitle(), c.title);
        // The global desktop scale is divided out, so the check for 1.25 holds whatever scale the
        // machine uses.
        EXPECT_FLOAT_EQ (window->getScale() / juce::Desktop::getInstance().getGlobalScaleFactor(), 1.25f);
        // Closes the panel so that the next case again finds exactly one open screen.
        delete screens.front();
    }
}

TEST_F (EffectRowTest, LoadOnALoadedSlotUnloadsWithoutAMenuAndOnAnEmptyOneOpensIt)
{
    adoptCounting (0, 3);
    EffectRowUI row (slot (0));
    row.setSize (250, 150);

    // triggerClick only posts the click, so it has to be delivered before anything can be checked.
    row.getLoadButton().triggerClick();
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    // Returns false when there was no menu to dismiss, which shows that unloading did not open
    // one.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! slot (0)->hasPluginLoaded(); }));
    EXPECT_FALSE (row.getLoadButton().getToggleState());
    // After the unload the row has gone back to the empty layout by itself, with the large centred
    // button, although its size never changed.
    EXPECT_EQ (row.getLoadButton().getBounds(), juce::Rectangle<int> (110, 58, 30, 30));
    EXPECT_FALSE (row.getViewButton().isVisible());
    EXPECT_EQ (visibleKnobs (row), 0);

    // The click and the menu's opening both go through the message loop, which a loaded
    // machine may take longer over than any fixed wait: wait for the menu itself.
    row.getLoadButton().triggerClick();
    EXPECT_TRUE (runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    // True this time: a menu was open. Dismissing it without a choice must leave the slot empty,
    // as checked below.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    runMessageLoopFor (20);
    EXPECT_FALSE (slot (0)->hasPluginLoaded());
}

TEST_F (EffectRowTest, DeleteOnTheFocusedRowUnloadsAndOnAFocusedKnobDoesNothing)
{
    adoptCounting (0, 3);
    juce::Component window;
    window.setSize (400, 300);
    auto row = std::make_unique<EffectRowUI> (slot (0));
    row->setSize (250, 150);
    window.addAndMakeVisible (*row);
    // Keyboard focus needs a native window, so the row's parent goes on the desktop before focus
    // is asked for.
    window.addToDesktop (0);
    window.setVisible (true);

    ASSERT_GT (row->getNumKnobs(), 0);
    auto& knob = *row->getKnob (0);
    // Makes sure the knob can take focus, so that the keys below go to it and not to the row.
    knob.setWantsKeyboardFocus (true);
    ASSERT_TRUE (takeKeyboardFocus (knob));

    for (const auto& key : { deleteKey(), backspaceKey() })
        pressWithFocusOn (knob, key);

    // An unload would arrive through the message loop, so the loop runs for a while before the
    // slot is found still loaded.
    runMessageLoopFor (20);
    EXPECT_TRUE (slot (0)->hasPluginLoaded());

    ASSERT_TRUE (takeKeyboardFocus (*row));
    // A key the row has no use for is reported as not handled, which lets it travel on; backspace
    // below is consumed.
    EXPECT_FALSE (pressWithFocusOn (*row, juce::KeyPress ('a')));
    EXPECT_TRUE (slot (0)->hasPluginLoaded());
    EXPECT_TRUE (pressWithFocusOn (*row, backspaceKey()));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! slot (0)->hasPluginLoaded(); }));
    // The row stays, now empty.
    EXPECT_EQ (window.getNumChildComponents(), 1);
    EXPECT_FALSE (row->getLoadButton().getToggleState());

    window.removeFromDesktop();
}

TEST_F (EffectRowTest, ReleasingTheModuleDropsTheEmbeddedEditorButUnloadsNothing)
{
    loadGain (0);
    EffectRowUI row (slot (0));
    auto* module = slot (0)->getEffect()->getNativeModule();
    ASSERT_NE (row.getNativeEditor(), nullptr);

    // A static call that is given only the module, so it has to find the affected row itself. The
    // row drops its editor at once, while the slot keeps the module loaded.
    EffectRowUI::pluginInstanceRemoved (module);

    EXPECT_EQ (row.getNativeEditor(), nullptr);
    EXPECT_FALSE (EffectRowUI::nativeEditorRows().contains (&row));
    runMessageLoopFor (50);
    EXPECT_TRUE (slot (0)->hasPluginLoaded());
    EXPECT_EQ (slot (0)->getWantedDescription().name, "Gain");
    EXPECT_EQ (slot (0)->getEffect()->getNativeModule(), module);

    // Another instance leaves the row alone.
    row.refresh();
    // The module is still in the slot, so a refresh builds the editor again. That gives the
    // unrelated instance below something it could wrongly remove.
    ASSERT_NE (row.getNativeEditor(), nullptr);
    chain_testing::CountingInstance other;
    EffectRowUI::pluginInstanceRemoved (&other);
    EXPECT_NE (row.getNativeEditor(), nullptr);
}

TEST_F (EffectRowTest, EmbeddedEditorGoesBeforeItsModuleHoweverTheSlotLetsItGo)
{
    struct Case
    {
        const char* how;
        // Runs on the effect directly, without going through the row, so the row must learn of the
        // change from the effect.
        std::function<void (PluginEffect&)> replace;
    };

    const Case cases[] = {
        { "released", [] (PluginEffect& e) { e.releaseInstance(); } },
        { "swapped for a hosted plug-in", [] (PluginEffect& e) { e.adoptInstance (std::make_unique<chain_testing::CountingInstance> (0.5f, 2), "counting"); } },
        { "swapped for another built-in effect", [] (PluginEffect& e) { e.setNativeInstance (createInternalPlugin (43)); } },
    };

    for (const auto& c : cases)
    {
        loadGain (0);
        EffectRowUI row (slot (0));
        row.setSize (250, 150);
        auto* effect = slot (0)->getEffect();
        // Kept for comparing addresses only; after the replacement it may point to a deleted
        // module.
        auto* before = effect->getNativeModule();
        ASSERT_NE (row.getNativeEditor(), nullptr) << c.how;

        c.replace (*effect);

        // At once, before the module can be deleted.
        EXPECT_FALSE (EffectRowUI::nativeEditorRows().contains (&row)) << c.how;
        EXPECT_EQ (row.getNativeEditor(), nullptr) << c.how;
        EXPECT_NE (effect->getNativeModule(), before) << c.how;

        // Pumps the loop until nothing is left to collect, so the old module is really gone before
        // the row is refreshed and drawn.
        runMessageLoopUntil ([] { return DeferredRelease::collect() == 0; });
        row.refresh();
        // Drawing the row touches nothing of the deleted module.
        snapshots::render (row);

        // The expected editor depends on what the slot holds now: a new built-in module brings its
        // own editor, anything else leaves none.
        if (effect->getNativeModule() != nullptr)
            EXPECT_NE (row.getNativeEditor(), nullptr) << c.how;
        else
            EXPECT_EQ (row.getNativeEditor(), nullptr) << c.how;

        // Empties the slot and drains the releases, so that the next case starts from a fresh
        // load.
        unloadAndWait (0);
        runMessageLoopUntil ([] { return DeferredRelease::collect() == 0; });
    }
}

TEST_F (EffectRowTest, ChainMakesItsMixPanelControlsPanelAndOneRowPerSlotInOrder)
{
    ASSERT_TRUE (host->getSlot (4) != nullptr);
    adoptCounting (2, 3);
    auto parts = host->createComponents();

    // One mix panel, one controls panel and five rows; slot 4 is the fifth slot.
    ASSERT_EQ (parts.size(), 7u);
    EXPECT_NE (dynamic_cast<EffectsHost::EffectsMixUI*> (parts[0].get()), nullptr);
    auto* container = dynamic_cast<ControlsContainer*> (parts[1].get());
    ASSERT_NE (container, nullptr);
    EXPECT_EQ (container->getControlledObject(), host.get());

    for (int i = 0; i < 5; ++i)
    {
        // Rows follow the two panels, so slot i is found at index i + 2; the plug-in adopted in
        // slot 2 is therefore in parts[4].
        auto* row = dynamic_cast<EffectRowUI*> (parts[(size_t) i + 2].get());
        ASSERT_NE (row, nullptr) << i;
        EXPECT_EQ (&row->getSlot(), slot (i).get());
        EXPECT_EQ (row->getComponentID(), "Effect" + juce::String (i));
        EXPECT_EQ (row->getControlledObject(), host.get());
    }

    EXPECT_EQ (parts[4]->getName(), "Counting");

    // A row that outlives its chain controls nothing any more, and still lays itself out.
    auto* hostedRow = dynamic_cast<EffectRowUI*> (parts[4].get());
    // Destroys the chain while the parts are still alive. The row must then report no controlled
    // object instead of a dangling one, and still keep its ID, resize and draw.
    host.reset();
    EXPECT_EQ (hostedRow->getControlledObject(), nullptr);
    hostedRow->setSize (260, 150);
    EXPECT_EQ (hostedRow->getComponentID(), "Effect2");
    snapshots::render (*hostedRow);

    // The mix panel is solid green.
    parts[0]->setSize (20, 10);
    const auto image = snapshots::render (*parts[0]);
    EXPECT_EQ (image.getPixelAt (10, 5), juce::Colour (0xff008000));
}
} // namespace

} // namespace effect_row_tests
