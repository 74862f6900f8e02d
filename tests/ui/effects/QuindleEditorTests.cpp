/*
 * Tests an equaliser editor against the effect it controls: an action on one side, such as a
 * double-click, a button or a selection, must show up on the other. The fixture owns the equaliser
 * and builds a new editor on it for each test. Changes reach the panel through the message loop,
 * so the tests select or click, wait until a condition holds, and then compare parameters, band
 * flags, component bounds or processed audio. Band numbers in the code start at 0, while the menus
 * and the messages count from 1.
 */
#include "PanelTestSupport.h"
#include "effects/dynamics/EffectRunSupport.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "base/SharedConstants.h"
#include "effects/eq/QuindleEQAP.h"
#include "modulation/AutoMod.h"
#include "ui/controls/AudioLevelIndicator.h"
#include "ui/editor/AP_Editor.h"
#include "ui/effects/LimiterControl.h"
#include "ui/effects/EqualiserDrawing.h"
#include "ui/effects/QuindleEditor.h"
#include "ui/effects/QuindleFilterBandControls.h"
#include "ui/effects/QuindleFilterSelectorCombo.h"
#include "ui/foundation/StyleSheet.h"

#include <gtest/gtest.h>

namespace quindle_editor_tests
{
namespace
{
using namespace panel_testing;
using Rect = juce::Rectangle<int>;
using Controls = QuindleEditor::FilterBandControls;

class QuindleEditorTest : public testing_support::TempDataFolderTest
{
protected:
    // Needs eq to be constructed already, which holds because SetUp runs after the fixture's
    // members are built. The editor keeps working on this one equaliser, so tests may change eq
    // directly and watch the panel follow.
    void SetUp() override { editor = std::make_unique<QuindleEditor> (&eq); }
    // Drops the editor while the equaliser, the transport and the style sheet are still alive;
    // gtest calls this before it destroys the fixture.
    void TearDown() override { editor.reset(); }

    ParaFreqGraph& graph() { return editor->getGraph(); }
    Controls& controls() { return editor->getBandControls(); }
    // The parameter stores 0 to 1, so its own range converts the value to Hz. Index 0 within a
    // band is the frequency and index 1 the level.
    float bandHz (int b) { return eq.getBandParam (b, 0).convertFrom0to1 (eq.getBandParam (b, 0).getValue()); }

    /** Waits until the editor has taken in the equaliser's selection. */
    bool waitForBandOnPanel (int b)
    {
        // Each band has four parameters in a row, starting at index 2: band 0 has 2 to 5, band 1
        // has 6 to 9 and band 4 starts at 18. The first knob pointing at the band's first
        // parameter is taken as the sign that the panel has switched over.
        return testing_support::runMessageLoopUntil ([&] { return controls().getKnob (0).getParam() == eq.getParam (2 + 4 * b); });
    }

    // A triggered click is delivered as a posted message, so nothing has happened yet when
    // triggerClick returns. The loop runs until done holds; on a timeout the failure names the
    // button and the test goes on.
    void clickAndWait (juce::Button& button, const std::function<bool()>& done)
    {
        button.triggerClick();
        EXPECT_TRUE (testing_support::runMessageLoopUntil (done)) << button.getName();
    }

    // Declaration order matters: the style sheet and the transport exist before the equaliser is
    // built and are destroyed after it, and the editor, declared last, goes first.
    ScopedDefaultStyleSheet sheet;
    effect_testing::ScopedSharedTransport transport { 48000.0, 120.0, 4 };
    QuindleEQAP eq;
    std::unique_ptr<QuindleEditor> editor;
};

/** The summed curve's level in dB at a frequency, between its two nearest points. */
double curveDbAt (const QuindleEQAP& eq, double hz)
{
    const auto& f = eq.getCurveFrequencies();
    const auto& m = eq.getSummedMagnitudes();

    // Starts at 1 so that j - 1 is a valid point. The blend is linear in dB: for points at 1900
    // and 2100 Hz with 2 and 4 dB, 2000 Hz gives t = 0.5 and 3 dB. A frequency above the last
    // point finds no pair and yields 0 dB.
    for (int j = 1; j < f.size(); ++j)
        if (f[j] >= hz)
        {
            const auto t = (hz - f[j - 1]) / (f[j] - f[j - 1]);
            return 20.0 * std::log10 (m[j - 1]) * (1.0 - t) + 20.0 * std::log10 (m[j]) * t;
        }

    return 0.0;
}
} // namespace

//==============================================================================
TEST_F (QuindleEditorTest, ADoubleClickedBandSoundsAsItsCurveShowsAndDragsToANewFrequency)
{
    effect_testing::prepareEffect (eq, 48000.0, 512);
    auto& g = graph();
    // The graph maps Hz to x and dB to y, so the click is given in musical units and doesn't
    // depend on the graph's size.
    const juce::Point<float> spot (g.valueToX (2000.0f), g.valueToY (12.0f));
    doubleClick (g, spot);

    // Bands 0 to 3 are already placed in a new equaliser, which is why the double-click has to
    // take index 4.
    EXPECT_TRUE (eq.getBand (4)->bandSet.load()) << "band 5, the first free one";
    EXPECT_EQ (eq.getSelectedBand(), 4);
    EXPECT_NEAR (bandHz (4), 2000.0f, 20.0f);
    EXPECT_NEAR (ParaFreqGraph::handleLevel (eq.getBandParam (4, 1).getValue()), 12.0f, 0.1f);
    EXPECT_TRUE (waitForBandOnPanel (4));

    // The bands take their knobs in the blocks; then the curve and the sound agree.
    effect_testing::runSilentSecond (eq, 512);
    // Must come after the silent second: before that the curve would be worked out from settings
    // the bands haven't picked up yet.
    eq.updateResponseCurves (1000);
    const auto shown = curveDbAt (eq, 2000.0);
    EXPECT_GT (shown, 3.0) << "the band lifts 2 kHz";

    // Half a second of a quiet 2 kHz sine, right on the band's frequency. The low amplitude of
    // 0.05 leaves headroom for the 12 dB boost.
    auto signal = effect_testing::sineBlock (2, 24000, 2000.0, 48000.0, 0.05f);
    // runBlocks works in place, so the untouched input has to be copied first to have something to
    // compare with.
    const juce::AudioBuffer<float> input (signal);
    effect_testing::runBlocks (eq, signal);
    // Only the second half is measured, when the filter has settled. One cycle is 24 samples, so
    // the 12000 samples hold exactly 500 cycles and the RMS isn't skewed by a cut-off one. The
    // difference of the two levels is the gain in dB, directly comparable with the curve.
    const auto measured = effect_testing::rmsDb (signal.getReadPointer (0, 12000), 12000) - effect_testing::rmsDb (input.getReadPointer (0, 12000), 12000);
    EXPECT_NEAR (measured, shown, 0.5);

    // A drag takes it to 500 Hz at the same level.
    const auto handle = g.getBaseHandle (4);
    // Both drag points keep the handle's y, so the level has to survive the move. The stop at 900
    // Hz makes it a real drag with an intermediate position.
    drag (g, handle, { { g.valueToX (900.0f), handle.y }, { g.valueToX (500.0f), handle.y } });
    EXPECT_NEAR (bandHz (4), 500.0f, 5.0f);
    EXPECT_NEAR (ParaFreqGraph::handleLevel (eq.getBandParam (4, 1).getValue()), 12.0f, 0.1f);
}

TEST_F (QuindleEditorTest, ChannelButtonCyclesBothLeftRightAndALeftBandLeavesTheRightUntouched)
{
    eq.selectBand (0);
    ASSERT_TRUE (waitForBandOnPanel (0));
    auto& button = controls().getChannelModeButton();
    auto& band = *eq.getBand (0);
    // The expected cycle below depends on starting from both channels, mode 2.
    ASSERT_EQ (button.mode, 2);

    struct Step
    {
        int mode;
        bool left, right;
    };

    // From mode 2 the clicks wrap to 0 (left), then go to 1 (right) and 2 (both). The fourth click
    // returns to left only, the state that the audio part below relies on.
    for (const auto& s : { Step { 0, true, false }, Step { 1, false, true }, Step { 2, true, true }, Step { 0, true, false } })
    {
        clickAndWait (button, [&] { return button.mode == s.mode; });
        EXPECT_EQ (band.useLeft.load(), s.left) << s.mode;
        EXPECT_EQ (band.useRight.load(), s.right) << s.mode;
    }

    // Left only, boosted (well below the limiter): the right channel comes out bit for bit as it went in.
    eq.getBandParam (0, 1).setUnnormalisedValue (8.0f);
    // The other bands are switched off because they would also process the right channel and break
    // the exact comparison.
    for (int b = 1; b < QuindleEQAP::numBands; ++b)
        eq.getBand (b)->bandEnabled = false;

    effect_testing::prepareEffect (eq, 48000.0, 512);
    effect_testing::runSilentSecond (eq, 512);
    // The sine sits at the frequency the first band is actually using, so the boost shows up fully
    // in the left channel.
    auto signal = effect_testing::sineBlock (2, 8192, eq.getBandParam (0, 0).getModulatedValue(), 48000.0, 0.05f);
    const juce::AudioBuffer<float> input (signal);
    effect_testing::runBlocks (eq, signal);

    // Exact equality on purpose: a right channel that passed through a filter, even one with no
    // gain, could differ in the last bits. ASSERT stops at the first differing sample instead of
    // reporting thousands.
    for (int i = 0; i < signal.getNumSamples(); ++i)
        ASSERT_EQ (signal.getSample (1, i), input.getSample (1, i)) << i;

    // The left channel must really be boosted, otherwise an equaliser that did nothing at all
    // would pass the loop above. Again the first half is left out as settling time.
    EXPECT_GT (effect_testing::rmsDb (signal.getReadPointer (0, 4096), 4096) - effect_testing::rmsDb (input.getReadPointer (0, 4096), 4096), 3.0);

    // A refresh shows what the band holds.
    band.useLeft = false;
    band.useRight = true;
    // The flags were written straight into the band, past the button, so the button has to be told
    // to read them again. Right only is mode 1.
    controls().refreshFromBand();
    EXPECT_EQ (button.mode, 1);
}

TEST_F (QuindleEditorTest, DeleteUnplacesTheBandDropsItsLinksAndKeepsItSelected)
{
    eq.selectBand (1);
    ASSERT_TRUE (waitForBandOnPanel (1));

    // The links cover parameters 5 to 10, one more than the band's own 6 to 9 at either end.
    // Parameter 5 is the last of band 0 and 10 the first of band 2, so a deletion that reaches too
    // far in either direction is caught.
    auto lfo = eq.getOrCreateModulator (AutoMod::lfoType, eq.getParam (5));
    for (int p = 6; p <= 10; ++p)
        lfo->addLink (eq.getParam (p), 0.5f);

    clickAndWait (controls().getDeleteButton(), [&] { return ! eq.getBand (1)->bandSet.load(); });

    juce::Array<int> linked;
    // Turns the link targets back into parameter indices by comparing pointers. Links are visited
    // in the modulator's order, so the comparison below also expects 5 before 10.
    for (const auto& link : lfo->getLinks())
        for (int p = 0; p < eq.getNumParams(); ++p)
            if (link.target.get() == eq.getParam (p))
                linked.add (p);

    EXPECT_EQ (linked, juce::Array<int> ({ 5, 10 })) << "only band 2's four controls lose their links";
    EXPECT_EQ (eq.getSelectedBand(), 1);
    EXPECT_EQ (controls().getKnob (0).getParam(), eq.getParam (6)) << "its controls stay on the panel";
    // The handle's position can still be asked for after the deletion, but a hit test there has to
    // find nothing.
    EXPECT_EQ (graph().bandAt (graph().getBaseHandle (1)), -1) << "no handles any more";
}

TEST_F (QuindleEditorTest, SwitchingToAMorphingModelAndBackResetsTheModeAndRelabelsTheKnobs)
{
    eq.selectBand (0);
    ASSERT_TRUE (waitForBandOnPanel (0));
    auto& band = *eq.getBand (0);
    auto& models = controls().getTopologyCombo();
    EXPECT_EQ (models.getNumItems(), 12);
    EXPECT_EQ (controls().getModeCombo().getNumItems(), 7);

    struct Step
    {
        const char* model;
        int mode, modeItems;
    };

    // The model goes there, back and there again, so each step is a real change and the names must
    // differ each time. Metamorph brings mode 9 and a list of 3 modes; Modern has to return to
    // mode 1 and the full 7, not keep the 9.
    for (const auto& s : { Step { "Metamorph", 9, 3 }, Step { "Modern", 1, 7 }, Step { "Metamorph", 9, 3 } })
    {
        // Taken before the change. The two names are joined, so one differing name is enough for
        // the check further down.
        const auto before = controls().getKnob (1).getParam()->getParamName() + controls().getKnob (2).getParam()->getParamName();
        int id = 0;
        // The id is looked up by the visible text. If the model isn't in the list, id stays 0,
        // which a combo box treats as no selection, and the wait below fails.
        for (int i = 0; i < models.getNumItems(); ++i)
            if (models.getItemText (i) == s.model)
                id = models.getItemId (i);

        models.setSelectedId (id, juce::sendNotificationSync);
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return band.getFilterMode() == s.mode && controls().getModeCombo().getNumItems() == s.modeItems; }))
            << s.model << ": mode " << band.getFilterMode();
        // Combo ids start at 1 because 0 means nothing selected; model indices start at 0. No
        // audio is processed in this test, so the choice is read as the pending index.
        EXPECT_EQ (band.getPendingTopologyIndex(), id - 1) << s.model;
        EXPECT_EQ (controls().getModeCombo().getSelectedId(), s.mode) << s.model;

        const auto after = controls().getKnob (1).getParam()->getParamName() + controls().getKnob (2).getParam()->getParamName();
        EXPECT_NE (after, before) << s.model << ": the knobs take the model's names";
        EXPECT_EQ (controls().getKnob (2).getParam()->getParamName(), band.getParameterName (2)) << s.model;
    }
}

TEST_F (QuindleEditorTest, BandPanelAppearsBottomLeftOnTheFirstSelectionAndStaysWhereItWasDragged)
{
    // The fixture's editor is replaced by one built with no band selected, since the first
    // appearance of the panel is what is tested here.
    editor.reset();
    eq.selectBand (-1);
    editor = std::make_unique<QuindleEditor> (&eq);
    auto& panel = controls();
    EXPECT_FALSE (panel.isVisible());

    eq.selectBand (2);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return panel.isVisible(); }));
    // Four pixels from the left and bottom edges of the 400 high editor: the top is at 316 and 316
    // + 80 leaves 4 below. The last child in the list is the one drawn in front.
    EXPECT_EQ (panel.getBounds(), Rect (4, 400 - 84, 220, 80));
    EXPECT_EQ (editor->getIndexOfChildComponent (&panel), editor->getNumChildComponents() - 1) << "over the graph";

    // Dragged by the user; the parent keeps 20 px of it (50 on the right) in view.
    struct Case
    {
        // The target is a point in the panel's own coordinates, with the press at (10, 10);
        // position is where the panel's top left corner should end up in the editor.
        juce::Point<float> to;
        juce::Point<int> position;
    };

    // Each case starts where the one before ended. The first moves by (100, -100): 4 + 100 = 104
    // and 316 - 100 = 216. The next four hit the limits: 800 - 50 = 750 on the right, 20 - 220 =
    // -200 on the left, 20 - 80 = -60 at the top and 400 - 20 = 380 at the bottom. The last moves
    // by (300, -300) from (-200, 380) to (100, 80).
    for (const auto& c : { Case { { 110.0f, -90.0f }, { 104, 216 } }, Case { { 5000.0f, 10.0f }, { 750, 216 } }, Case { { -5000.0f, 10.0f }, { -200, 216 } },
                           Case { { 10.0f, -5000.0f }, { -200, -60 } }, Case { { 10.0f, 5000.0f }, { -200, 380 } }, Case { { 310.0f, -290.0f }, { 100, 80 } } })
    {
        const juce::Point<float> down (10.0f, 10.0f);
        panel.mouseDown (at (panel, down, down));
        panel.mouseDrag (at (panel, c.to, down, true));
        panel.mouseUp (at (panel, c.to, down, true));
        EXPECT_EQ (panel.getPosition(), c.position) << c.to.toString();
    }

    eq.selectBand (3);
    ASSERT_TRUE (waitForBandOnPanel (3));
    EXPECT_EQ (panel.getPosition(), juce::Point<int> (100, 80)) << "never placed again";
}

TEST_F (QuindleEditorTest, SideColumnGlidesOpenInTwentyPercentStepsAndClosesAgain)
{
    // With the column closed its width is 24: controls of 20 and a gap of 4, with another 4 at the
    // right edge. The graph gets the rest, 800 - 28 = 772.
    EXPECT_EQ (graph().getBounds(), Rect (0, 0, 772, 400));
    EXPECT_EQ (editor->getMixKnob().getBounds(), Rect (776, 0, 20, 80));
    EXPECT_EQ (editor->getOutputMeter().getBounds(), Rect (776, 84, 20, 160));
    EXPECT_EQ (editor->getLimiterControl().getBounds(), Rect (776, 248, 20, 132));
    EXPECT_EQ (editor->getSideButton().getBounds(), Rect (776, 380, 20, 20));
    EXPECT_FALSE (editor->getBandSelector().isVisible());

    auto& side = editor->getSideButton();
    side.triggerClick();
    // The click arrives by message, so the timer starts a little later. Only its start is awaited;
    // the ticks are then made by hand.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return editor->isTimerRunning(); }));
    EXPECT_EQ (editor->getTimerInterval(), 60);

    // Each tick covers a fifth of what is left, until it is within half a pixel.
    editor->stopTimer();
    int ticks = 0;
    // From 24 the width goes to 33.2, then 40.56 and so on; the gap of 46 shrinks by a fifth each
    // time and the width snaps to 70 on the 22nd tick. That last step assigns 70 exactly, so the
    // loop can compare floats directly. The bound of 100 ends a glide that never arrives.
    for (float before = editor->getSideWidth(); before != 70.0f && ticks < 100; ++ticks, before = editor->getSideWidth())
    {
        editor->timerCallback();
        const auto expected = std::abs (70.0f - before) < 0.5f ? 70.0f : before + (70.0f - before) * 0.2f;
        ASSERT_FLOAT_EQ (editor->getSideWidth(), expected) << "tick " << ticks;
    }

    EXPECT_GT (ticks, 10);
    // At full width the same margins apply: 800 - 70 - 4 = 726 for the graph and 70 - 4 = 66 for
    // the controls.
    EXPECT_EQ (graph().getWidth(), 726);
    EXPECT_EQ (editor->getMixKnob().getWidth(), 66);

    // Closing runs on the real timer.
    side.triggerClick();
    // The timer was stopped by hand above, so this click has to start it again, and it must stop
    // by itself at the end. The long limit allows for a slow machine.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return editor->getSideWidth() == 24.0f && ! editor->isTimerRunning(); }, 30000));
    EXPECT_EQ (graph().getWidth(), 772);
}

TEST_F (QuindleEditorTest, BelowTheMinimumSizeOnlyTheGraphShows)
{
    struct Case
    {
        int w, h;
        bool compact;
    };

    // The limits are 790 by 390, both inclusive. The first two cases miss one dimension by a
    // single pixel, which is enough to go compact; the empty size must also be laid out without
    // trouble.
    for (const auto& c : { Case { 789, 400, true }, Case { 800, 389, true }, Case { 790, 390, false }, Case { 1000, 600, false }, Case { 0, 0, true } })
    {
        editor->setSize (c.w, c.h);
        EXPECT_EQ (editor->isCompact(), c.compact) << c.w << "x" << c.h;

        if (c.compact)
        {
            EXPECT_EQ (graph().getBounds(), editor->getLocalBounds()) << c.w << "x" << c.h;
            EXPECT_EQ (editor->getIndexOfChildComponent (&graph()), editor->getNumChildComponents() - 1) << "in front";
        }
        else
        {
            // Growing back restores the side column, still closed: 790 gives a graph of 762, 1000
            // one of 972.
            EXPECT_EQ (graph().getBounds(), Rect (0, 0, c.w - 28, c.h)) << c.w << "x" << c.h;
        }
    }
}

//==============================================================================
TEST_F (QuindleEditorTest, BandPanelFollowsTheSelectedBandsColourAndSwitch)
{
    eq.selectBand (3);
    ASSERT_TRUE (waitForBandOnPanel (3));
    auto& band = *eq.getBand (3);
    EXPECT_EQ (controls().getStyleSheet().getPalette().seed, equaliser_drawing::bandColour (3));
    EXPECT_TRUE (controls().getEnableButton().getToggleState());
    // The model list uses index + 1 as its id, while the mode list uses the mode number itself, so
    // no offset is added there.
    EXPECT_EQ (controls().getTopologyCombo().getSelectedId(), band.getTopologyIndex() + 1);
    EXPECT_EQ (controls().getModeCombo().getSelectedId(), band.getFilterMode());

    clickAndWait (controls().getEnableButton(), [&] { return ! band.bandEnabled.load(); });
    // Switching a band off is not deleting it: it stays placed.
    EXPECT_TRUE (band.bandSet.load());

    // The band chooser lists all ten, greys the switched-off one and selects by id.
    auto& selector = editor->getBandSelector();
    const auto menu = selector.createBandMenu();
    int n = 0;

    // n is the band's index and goes up after each item. Ids are n + 1 because a popup menu
    // returns 0 when it is dismissed. Band 3 is selected and off, so its item is ticked and grey
    // at once.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next(); ++n)
    {
        const auto& item = it.getItem();
        EXPECT_EQ (item.itemID, n + 1);
        EXPECT_EQ (item.text, juce::String (n + 1));
        EXPECT_EQ (item.isTicked, n == 3);
        EXPECT_EQ (item.colour.getSaturation() < 0.1f, ! eq.getBand (n)->bandEnabled.load()) << n;
        EXPECT_NE (item.image, nullptr);
    }

    EXPECT_EQ (n, 10);
    EXPECT_FALSE (band.bandEnabled.load());
    selector.handleBandMenuResult (8);
    EXPECT_EQ (eq.getSelectedBand(), 7);
    EXPECT_TRUE (eq.getBand (7)->bandSet.load()) << "a band never placed is placed when chosen";
    EXPECT_TRUE (waitForBandOnPanel (7));
    // A dismissed menu must not change the selection; taken as an id, 0 would mean band -1.
    selector.handleBandMenuResult (0);
    EXPECT_EQ (eq.getSelectedBand(), 7);
}

TEST_F (QuindleEditorTest, TheEffectMakesThisEditorInItsShell)
{
    // createUI hands over a bare pointer, so the caller owns the component and must delete it,
    // here through the unique_ptr.
    std::unique_ptr<juce::Component> ui (eq.createUI());
    auto* panel = dynamic_cast<QuindleEditor*> (ui.get());
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getName(), "Para EQ UI");
    EXPECT_TRUE ((bool) panel->getProperties()["miniview"]);
    EXPECT_EQ (panel->getBounds(), Rect (0, 0, 800, 400));
    ui.reset();

    std::unique_ptr<juce::AudioProcessorEditor> shellEditor (eq.createEditor());
    auto* shell = dynamic_cast<AP_Editor*> (shellEditor.get());
    ASSERT_NE (shell, nullptr);
    EXPECT_TRUE (shell->bar.getAutomationButton().isVisible());
    // Read from the shared style sheet after the shell was made, since it is the effect's colour
    // in the shell that counts, not the band colour the panel uses.
    EXPECT_EQ (sheet.get().getPalette().seed, juce::Colour (0xff7fffd4).withBrightness (0.1f));
}

//==============================================================================
TEST_F (QuindleEditorTest, AudioStaysRealtimeSafeWhileBandsAreEditedThroughTheEditor)
{
    effect_testing::prepareEffect (eq, 48000.0, 512);
    editor->setVisible (true);
    auto& g = graph();
    auto& options = g.getGraphOptions();
    auto& models = controls().getTopologyCombo();
    int round = 0;

    {
        // The audio plays until the edits have gone round a few times, however slow the
        // painting is (the count only bounds it).
        AudioWhilePainting audio (eq, 48000.0, 512, Signal::noise, 1000000);

        // isRunning guards against a run that ends early, which would otherwise leave the edits
        // going on without audio.
        while (round < 4 && audio.isRunning())
        {
            // Place a band, drag it, switch its model and channels, then delete it.
            const juce::Point<float> spot (g.valueToX (300.0f + 200.0f * (float) (round % 20)), g.valueToY (6.0f));
            doubleClick (g, spot);
            // Noted right after the double-click, so that the deletion at the end of the round
            // refers to this band.
            const int b = eq.getSelectedBand();
            drag (g, spot, { spot.translated (30.0f, -20.0f), spot.translated (60.0f, 10.0f) });
            models.setSelectedItemIndex (round % models.getNumItems(), juce::sendNotificationSync);
            // The handler is called directly and takes effect at once, without waiting for a
            // posted click as the other tests do.
            controls().getChannelModeButton().onClick();
            options.getLengthButton (round % 3).onClick();
            g.renderGraph();
            paintOf (*editor);
            // Gives posted updates two milliseconds to run, so that the editor's delayed reactions
            // also meet the running audio.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);

            // The four bands placed from the start are kept; deleting the new one frees its slot,
            // so the next round can place a band again.
            if (b >= 4 && eq.getBand (b)->bandSet.load())
                controls().getDeleteButton().onClick();

            ++round;
        }

        // Has to be checked before stop, after which it would say nothing about the run.
        EXPECT_TRUE (audio.isRunning()) << "the audio played throughout";
        audio.stop();
        effect_testing::expectRealtimeSafe (audio.finish());
    }

    EXPECT_GE (round, 4) << "every edit met running blocks";
}

} // namespace quindle_editor_tests
