/*
 * Checks how the main panel follows the processor and its slot chain: tabs and edit mode, the
 * number and layout of effect strips, the stacking of point editors, and the binding of controls
 * to slots. The tests press real buttons and compare the panel with the chain or the control
 * points. Layout is checked straight after a press or an explicit refresh, whereas control
 * bindings change through the message loop and are waited for.
 */
#include "MainEditorTestSupport.h"

#include "ui/editor/BrindlexUI.h"

namespace main_panel_tests
{
using namespace main_editor_testing;

namespace
{
void click (juce::Button& b)
{
    const auto centre = b.getLocalBounds().getCentre().toFloat();
    // Button hides its mouse handlers as protected; the base class leaves them public.
    juce::Component& c = b;
    c.mouseDown (press (b, centre));
    c.mouseUp (press (b, centre));
}

class MainPanelTest : public MainEditorTest
{
protected:
    // The panel holds a raw pointer to the processor, which the base TearDown destroys, so the
    // panel has to go first.
    void TearDown() override
    {
        ui.reset();
        MainEditorTest::TearDown();
    }

    void open() { ui = std::make_unique<BrindlexUI> (processor.get()); }

    std::unique_ptr<BrindlexUI> ui;
};
} // namespace

TEST_F (MainPanelTest, ANewPanelOpensOnMixAndItsEditButtonShowsTheProcessWideEditMode)
{
    for (const bool editMode : { false, true })
    {
        SCOPED_TRACE (editMode ? "edit mode left on" : "edit mode off");
        // Set before the panel is built, since the test is about what a new panel picks up from
        // state that was already there.
        MainPanelState::setPointEditMode (editMode);
        open();

        EXPECT_EQ (ui->getWidth(), 800);
        EXPECT_EQ (ui->getHeight(), 560);
        EXPECT_TRUE (ui->getMixTab().getToggleState());
        EXPECT_FALSE (ui->getPointsTab().getToggleState() || ui->getEffectsTab().getToggleState());
        EXPECT_TRUE (ui->getMixControls().isVisible());
        EXPECT_FALSE (ui->getEditButton().isVisible()) << "only on the Points page";
        EXPECT_EQ (ui->getEditButton().getToggleState(), editMode);

        click (ui->getPointsTab());
        EXPECT_TRUE (ui->getEditButton().isVisible());
        EXPECT_FALSE (ui->getMixControls().isVisible());

        // One press switches the mode off when it was left on, on when it was off.
        click (ui->getEditButton());
        EXPECT_EQ (MainPanelState::isPointEditMode(), ! editMode);
        // Closed here because the assignment in open() would build the next panel while this one
        // still lived.
        ui.reset();
    }
}

TEST_F (MainPanelTest, TheEffectsPageHasOneStripPerSlotFromFourDownToNoneAndUpToTwelve)
{
    // Starts below four on purpose: opening the panel then has to bring the chain from two slots
    // back to four.
    while (chain->getNumSlots() > 2)
        ASSERT_TRUE (chain->removeLastSlot());

    open();
    EXPECT_EQ (chain->getNumSlots(), 4) << "a new panel gives the chain four slots at least";
    EXPECT_EQ (ui->getNumStrips(), 4);
    click (ui->getEffectsTab());

    for (int expected = 3; expected >= 0; --expected)
    {
        click (ui->getRemoveSlotButton());
        EXPECT_EQ (chain->getNumSlots(), expected);
        EXPECT_EQ (ui->getNumStrips(), expected);
    }

    // A fifth press with the count already at 0 must not go below it.
    click (ui->getRemoveSlotButton());
    EXPECT_EQ (ui->getNumStrips(), 0) << "with no slot left it only refreshes";

    for (int expected = 1; expected <= EffectsHost::maxSlots; ++expected)
    {
        EXPECT_TRUE (ui->getAddSlotButton().isEnabled());
        click (ui->getAddSlotButton());
        EXPECT_EQ (ui->getNumStrips(), expected);
    }

    EXPECT_FALSE (ui->getAddSlotButton().isEnabled()) << "the chain holds twelve";
    // The mouse handlers are called directly, so this press reaches the button although it is
    // disabled; the count must stay at the maximum.
    click (ui->getAddSlotButton());
    EXPECT_EQ (chain->getNumSlots(), EffectsHost::maxSlots);

    // Messages still pending from the removed and added slots are delivered before the collection.
    testing_support::runMessageLoopFor (50);
    DeferredRelease::collect();
}

TEST_F (MainPanelTest, StripsAre75PxEmptyAndAThirdOfThePanelWithAPlugInAndMakeRoomForTheScrollBar)
{
    open();
    click (ui->getEffectsTab());
    loadGain (1);
    // loadGain works on the chain behind the panel's back, so the panel is told to lay itself out
    // again.
    ui->refreshUI();

    // (560 - 8) / 3.2 is 172.5, cut to 172 by the cast.
    const int full = (int) ((560.0f - 8.0f) / 3.2f);
    const int heights[] = { 75, full, 75, 75 };
    const int viewportWidth = ui->getEffectsViewport().getWidth();
    // Running top edge with a 2 px gap after each strip: the tops are 0, 77, 251 and 328, y ends
    // at 405, and the add button is expected at 409.
    int y = 0;

    for (int i = 0; i < 4; ++i)
    {
        const auto b = ui->getStrip (i).getBounds();
        EXPECT_EQ (b.getHeight(), heights[i]) << i;
        EXPECT_EQ (b.getY(), y) << i;
        EXPECT_EQ (b.getWidth(), viewportWidth - 2) << "everything fits: no scroll bar";
        y += heights[i] + 2;
    }

    EXPECT_EQ (ui->getAddSlotButton().getY(), y + 4);

    // Twelve slots no longer fit: the strips give the scroll bar its room.
    while (chain->getNumSlots() < EffectsHost::maxSlots)
        click (ui->getAddSlotButton());

    // Same width as before, less the thickness of the scroll bar.
    EXPECT_EQ (ui->getStrip (0).getWidth(), viewportWidth - ui->getEffectsViewport().getScrollBarThickness() - 2);
    EXPECT_EQ (ui->getEffectsContent().getHeight(), ui->getRemoveSlotButton().getBottom() + 4);
}

TEST_F (MainPanelTest, SwitchingAPointOnMakesItsEditor120PxAndThePageRestacksWithinOneTick)
{
    open();
    click (ui->getPointsTab());
    auto& editor = ui->getPointEditor (5);
    ASSERT_FALSE (processor->getControlPoint (5).enabled);
    EXPECT_EQ (editor.getHeight(), XY_ControlPoint::disabledHeight);

    click (editor.getEnableButton());
    EXPECT_TRUE (processor->getControlPoint (5).enabled);
    // The editor changes its own height during the press; the editors below it move only with the
    // restacking that follows.
    EXPECT_EQ (editor.getHeight(), XY_ControlPoint::enabledHeight) << "at once";

    ui->restackIfResized();
    // The editors stand without gaps, so each top is the sum of the heights above: after one of
    // 120 px and one of 60 px the third starts at 180.
    int y = 0;

    for (int k = 0; k < BrindlexProcessor::numControlPoints; ++k)
    {
        EXPECT_EQ (ui->getPointEditor (k).getY(), y) << k;
        y += ui->getPointEditor (k).getHeight();
    }

    EXPECT_EQ (ui->getPointsContent().getHeight(), y);

    // Switching off shrinks the editor at once too, with no restacking needed for its own height
    // and controls.
    click (editor.getEnableButton());
    EXPECT_EQ (editor.getHeight(), XY_ControlPoint::disabledHeight);
    EXPECT_FALSE (editor.getRangeSlider().isVisible());
    EXPECT_FALSE (editor.getPlugCombo().isEnabled());
}

TEST_F (MainPanelTest, RemovingASlotUnlinksItsControlsKeepingTheirColourAndTheyBindAgainWhenItReturns)
{
    open();
    click (ui->getEffectsTab());
    loadGain (3);
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    processor->rebindControls();

    // Points 6 and 7 belong to slot 3.
    auto& control = processor->getControl (6);
    const auto colour = control.getValueObject()->getColour();
    // The starting point for the rest: control 6 shares the value object of the first parameter in
    // slot 3.
    ASSERT_EQ (control.getValueObject(), chain->getEffect (3)->getParam (0)->getValueObject());

    click (ui->getRemoveSlotButton());
    // Unlinking arrives through the message loop, so the test polls. The control must still have a
    // value object, now under its own name, "Control 7" for index 6.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return control.getValueObject() != nullptr
                                                                 && chain->getNumSlots() == 3
                                                                 && control.getParamName() == "Control 7"; }));
    EXPECT_EQ (control.getValueObject()->getColour(), colour);
    // With its slot gone the control must still take a value and give back a finite one.
    control.setValueInternal (0.3f, true);
    EXPECT_TRUE (std::isfinite (control.getValue()));

    click (ui->getAddSlotButton());
    // The null check comes first because the new slot's effect may not be there yet when the
    // condition is polled. The test loads no gain this time, so the binding cannot depend on one
    // being put in by hand.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return chain->getEffect (3) != nullptr
                                                                 && control.getValueObject() == chain->getEffect (3)->getParam (0)->getValueObject(); }));
    EXPECT_EQ (control.getValueObject()->getColour(), colour);
}

} // namespace main_panel_tests
