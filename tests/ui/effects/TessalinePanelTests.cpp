/*
 * Drives the effect's panel with simulated mouse and key input on top of a live processor, then
 * checks both sides: what the widgets show and how the processor changes the level of a test tone.
 * The fixture owns the processor and the panel, and a test opens the panel only after preparing
 * the state it should start from. Parameter changes reach the panel through change messages, so
 * tests that depend on a refresh must run the message loop before they look. The last tests edit
 * while audio runs on another thread and write image sheets to disk.
 */
#include "PanelTestSupport.h"
#include "effects/dynamics/EffectRunSupport.h"
#include "effects/dynamics/TessalineTestSupport.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "base/SharedConstants.h"
#include "effects/dynamics/TessalineAP.h"
#include "ui/editor/AP_Editor.h"
#include "ui/effects/TessalineUI.h"
#include "ui/foundation/StyleSheet.h"

#include <gtest/gtest.h>

namespace tessaline_panel_tests
{
namespace
{
using namespace panel_testing;
using namespace effect_testing;
using P = TessalineAP::Param;

juce::Colour lafColour (int id) { return juce::LookAndFeel::getDefaultLookAndFeel().findColour (id); }

// Bank 0 is A and bank 1 is B. A pair is input level, then output level, in dB, so { -60, -60 }, {
// 0, 0 } is a straight line with no gain.
void setBank (TessalineAP& fx, int bank, std::initializer_list<std::pair<float, float>> levels)
{
    effect_testing::setBankLevels (fx.getContour(), bank, levels);
}

/** Counts the processor's change messages, so a test can wait for the panel's refresh. */
struct ChangeCounter : public juce::ChangeListener
{
    explicit ChangeCounter (juce::ChangeBroadcaster& b) : source (b) { source.addChangeListener (this); }
    ~ChangeCounter() override { source.removeChangeListener (this); }
    // JUCE delivers this on the message thread, where the tests also read the count, so a plain
    // int is enough. Several change messages can be merged into one callback, so a wait should ask
    // for more than zero and not for an exact number.
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    // Held by reference and used again in the destructor, so the broadcaster must outlive the
    // counter.
    juce::ChangeBroadcaster& source;
    int count = 0;
};

class TessalinePanelTest : public testing_support::TempDataFolderTest
{
protected:
    TessalinePanelTest()
    {
        // The gain tests measure the curve alone; a working limiter could pull the level down as
        // well and shift the results.
        fx.getLimiter().enabled = false;
        // Tones are named by their peak. An RMS reading of a sine is about 3 dB lower, so a -20 dB
        // tone would be looked up near -23 dB on the curve and get another gain.
        fx.getParam (P::usePeakIndex)->setUnnormalisedValue (1.0f);
        fx.getParam (P::releaseIndex)->setUnnormalisedValue (5000.0f); // the envelope holds the tone's peak
    }

    void openPanel()
    {
        // The panel takes over whatever state the processor has at this moment. The fixture owns
        // the new panel, and a failed assertion leaves only this helper, not the calling test.
        panel.reset (dynamic_cast<TessalineUI*> (fx.createUI()));
        ASSERT_NE (panel, nullptr);
    }

    /** Output over input level in dB of a 1 kHz tone of the given peak level, settled. */
    double toneGainDb (float peakDb, double hz = 1000.0)
    {
        // Turns dB into linear amplitude: -20 dB gives 10^(-1) = 0.1. The result is relative to
        // the input, so 0 means unchanged at whatever level the tone has.
        return settledSineGainDb (fx, hz, std::pow (10.0f, peakDb / 20.0f));
    }

    /** A knob moved by the user, and the panel's refresh that follows it. */
    void moveKnobAndWait (int index, float normalised)
    {
        // Has to be listening before the value changes, or the message could go by uncounted. It
        // unregisters itself when the helper returns.
        ChangeCounter counter (fx);
        // Takes a knob position from 0 to 1, unlike setUnnormalisedValue, which takes the
        // parameter's own units.
        fx.getParam (index)->setValueInternal (normalised, true);
        // The panel listens to the same broadcast, so its refresh has run once ours has.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return counter.count > 0; }));
    }

    // The order of these members matters: they are destroyed in reverse, so the panel goes before
    // the processor it shows, and the processor before the transport and the style sheet.
    ScopedDefaultStyleSheet sheet;
    ScopedSharedTransport transport { 48000.0, 120.0, 4 };
    TessalineAP fx;
    std::unique_ptr<TessalineUI> panel;
};
} // namespace

//==============================================================================
TEST_F (TessalinePanelTest, ABankBPresetWithTheMorphOffStillPlaysBAfterTheEditorOpens)
{
    setBank (fx, 1, { { -60.0f, -60.0f }, { 0.0f, 0.0f } }); // B: unity
    fx.getParam (P::morphIndex)->setActive (false);
    fx.setStateProperty ("morphEnabled", false);
    fx.setBankB (true);

    openPanel();
    // Two knob moves and one direct refresh give the panel three chances to write its own idea of
    // the bank back to the processor; none may change it.
    moveKnobAndWait (P::driveIndex, 0.5f);
    moveKnobAndWait (P::attackIndex, 0.01f);
    panel->refreshControls();

    EXPECT_TRUE ((bool) fx.getStateProperty ("bankB", false));
    EXPECT_FLOAT_EQ (fx.getMorph(), 1.0f);
    EXPECT_EQ (panel->getCurveGraph().getShownBank(), 1) << "the graph edits the bank that plays";
    auto& morph = panel->getMorph();
    EXPECT_TRUE (morph.getBButton().getToggleState());
    EXPECT_FALSE (morph.getAButton().getToggleState());
    // With the morph off the buttons cannot be clicked, yet they still have to show which bank
    // plays.
    EXPECT_FALSE (morph.getBButton().isEnabled());
    EXPECT_NEAR (toneGainDb (-20.0f), 0.0, 0.2) << "bank B's unity curve plays, not bank A's lift";
}

TEST_F (TessalinePanelTest, APointDraggedToMinus20InMinus10OutLiftsAMinus20DbToneBy10Db)
{
    openPanel();
    auto& graph = panel->getCurveGraph();
    ASSERT_EQ (graph.getShownBank(), 0);
    const auto w = (float) graph.getWidth(), h = (float) graph.getHeight();
    // The drag must start on an existing point, so this relies on the default bank A having one at
    // -40 dB in, -20 dB out.
    const juce::Point<float> from (CurveGraph::levelToX (-40.0f, w), CurveGraph::levelToY (-20.0f, h));
    const juce::Point<float> to (CurveGraph::levelToX (-20.0f, w), CurveGraph::levelToY (-10.0f, h));
    // The pointer first goes half way across at the same height, then to the target, so the graph
    // sees a moving drag and not a single jump.
    drag (graph, from, { { (from.x + to.x) * 0.5f, from.y }, to });

    // The first argument is linear amplitude, 0.1 for -20 dB. The point now gives -10 dB out for
    // -20 dB in, which is a gain of 10 dB.
    EXPECT_NEAR (fx.getCurveGainDb (0.1f, 0.0f), 10.0f, 0.3f);
    EXPECT_NEAR (toneGainDb (-20.0f), 10.0, 0.5);
}

TEST_F (TessalinePanelTest, AuditionSilencesWhatLiesOutsideTheDraggedBand)
{
    // A unity curve in bank A makes the expected gain 0 dB inside the band, so a drop can only
    // come from the audition.
    setBank (fx, 0, { { -60.0f, -60.0f }, { 0.0f, 0.0f } });
    openPanel();
    clickButton (panel->getAuditionSwitch());
    EXPECT_TRUE (fx.getBandOnly());

    // The band's edges dragged in from the strip's ends to 200 Hz and 2 kHz.
    auto& band = panel->getBand();
    const auto w = (float) band.getWidth();
    const auto& range = SharedConstants::melFrequencyRange();
    const auto loX = w * range.convertTo0to1 (200.0f), hiX = w * range.convertTo0to1 (2000.0f);
    const juce::Point<float> left (1.0f, 15.0f), right (w - 1.0f, 15.0f);
    // A real pointer hovers over a place before it presses there, so the move is sent ahead of the
    // drag.
    band.mouseMove (at (band, left, left));
    // The pointer starts one pixel inside the strip and ends at loX + 1, so it travels exactly loX
    // and carries the edge from 0 to loX. The right edge works the same way, from w to hiX.
    drag (band, left, { { loX + 1.0f, 15.0f } });
    band.mouseMove (at (band, right, right));
    drag (band, right, { { hiX - 1.0f, 15.0f } });
    EXPECT_NEAR (fx.getParam (P::loCrossoverIndex)->getModulatedValue(), 200.0f, 10.0f);
    // The tolerance is wider than at 200 Hz because on a mel scale one pixel spans more hertz the
    // higher it lies.
    EXPECT_NEAR (fx.getParam (P::hiCrossoverIndex)->getModulatedValue(), 2000.0f, 60.0f);

    EXPECT_LT (toneGainDb (-20.0f, 50.0), -40.0);
    EXPECT_LT (toneGainDb (-20.0f, 10000.0), -40.0);
    // 630 Hz is close to the geometric middle of 200 Hz and 2 kHz (about 632 Hz), well away from
    // both edges.
    EXPECT_NEAR (toneGainDb (-20.0f, 630.0), 0.0, 0.5);

    clickButton (panel->getAuditionSwitch());
    EXPECT_FALSE (fx.getBandOnly());
    // The edges still stand at 200 Hz and 2 kHz, so 50 Hz coming back shows that the audition had
    // silenced it and not the band setting.
    EXPECT_NEAR (toneGainDb (-20.0f, 50.0), 0.0, 0.5);
}

TEST_F (TessalinePanelTest, MorphOnBankBAtHalfPlaysBetweenTheBanks)
{
    setBank (fx, 1, { { -60.0f, -60.0f }, { 0.0f, 0.0f } });
    openPanel();
    auto& morph = panel->getMorph();
    EXPECT_FALSE (morph.getAButton().isEnabled());

    clickButton (morph.getMorphSwitch());
    EXPECT_TRUE ((bool) fx.getStateProperty ("morphEnabled", false));
    EXPECT_TRUE (morph.getBButton().isEnabled());
    clickButton (morph.getBButton());
    // The graph may follow the click only after messages have run. The result of the wait is
    // ignored because the next line reports a timeout as a failed expectation.
    testing_support::runMessageLoopUntil ([&] { return panel->getCurveGraph().getShownBank() == 1; });
    EXPECT_EQ (panel->getCurveGraph().getShownBank(), 1);
    EXPECT_TRUE ((bool) fx.getStateProperty ("bankB", false));

    fx.getParam (P::morphIndex)->setUnnormalisedValue (50.0f);
    const double a = 8.5, b = 0.0; // the default bank A lifts -20 dB by 8.5 dB; B is unity
    const double half = toneGainDb (-20.0f);
    // Only a result clearly between the banks is required, here 1 to 7.5 dB, not the exact middle
    // of 4.25 dB.
    EXPECT_GT (half, b + 1.0);
    EXPECT_LT (half, a - 1.0);

    // Switched off again: the buttons rest, and the bank shown stays the one that plays.
    clickButton (morph.getMorphSwitch());
    EXPECT_FALSE (morph.getBButton().isEnabled());
    // The morph value is still 50 here. The refresh after this knob move must not drop bank B now
    // that the switch is off.
    moveKnobAndWait (P::driveIndex, 0.6f);
    EXPECT_TRUE ((bool) fx.getStateProperty ("bankB", false));
}

TEST_F (TessalinePanelTest, FullAndCompactLayouts)
{
    openPanel();
    // Asserted, not just expected, because the positions below hold for this size only.
    ASSERT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 700, 450));
    EXPECT_TRUE ((bool) panel->getProperties()["miniview"]);
    EXPECT_EQ (panel->getMorph().getBounds(), juce::Rectangle<int> (226, 371, 120, 75));
    EXPECT_EQ (panel->getControls().getBounds(), juce::Rectangle<int> (354, 371, 200, 75));

    auto& history = panel->getHistoryGraph();
    auto& curve = panel->getCurveGraph();
    EXPECT_EQ (panel->getBand().getBounds(), juce::Rectangle<int> (0, 0, 636, 30));
    EXPECT_EQ (history.getBounds(), juce::Rectangle<int> (0, 38, 636, 416));
    EXPECT_EQ (panel->getAuditionSwitch().getBounds(), juce::Rectangle<int> (660, 5, 20, 20));
    EXPECT_EQ (panel->getInputMeter().getBounds(), juce::Rectangle<int> (640, 42, 30, 205));
    EXPECT_EQ (panel->getOutputMeter().getBounds(), juce::Rectangle<int> (670, 42, 30, 205));
    EXPECT_EQ (panel->getMakeupSwitch().getBounds(), juce::Rectangle<int> (670, 251, 30, 15));
    // The right-hand column is 60 pixels wide, from 640 to 700, and starts 4 pixels after the
    // strip and the history, which end at 636.
    EXPECT_EQ (panel->getKnobs().knob (P::mixIndex)->getBounds(), juce::Rectangle<int> (640, 270, 60, 50));
    EXPECT_EQ (panel->getLimiter().getBounds(), juce::Rectangle<int> (640, 324, 60, 126));
    // The curve graph covers the history's 0 to -60 dB rows.
    EXPECT_EQ (curve.getX(), 20);
    EXPECT_EQ (curve.getWidth(), 424);
    // levelToY counts from the history's own top, while the curve's bounds are in panel
    // coordinates; adding the history's y of 38 converts one to the other. One pixel is left for
    // rounding.
    EXPECT_NEAR ((float) curve.getY(), 38.0f + history.levelToY (0.0f), 1.0f);
    EXPECT_NEAR ((float) curve.getBottom(), 38.0f + history.levelToY (-60.0f), 1.0f);

    panel->setSize (500, 300);
    // Starting at -17 with a width of 517 puts the right edge exactly at 500, the panel's width.
    EXPECT_EQ (history.getBounds(), juce::Rectangle<int> (-17, 0, 517, 300));
    const int y0 = (int) history.levelToY (0.0f);
    // The history now starts at y = 0, so the 0 dB row needs no offset, and the curve fills
    // everything below it.
    EXPECT_EQ (curve.getBounds(), juce::Rectangle<int> (0, y0, 500, 300 - y0));
    EXPECT_EQ (panel->getMorph().getBounds(), juce::Rectangle<int> (226, 371, 120, 75)) << "the layout never moves the boxes";

    panel->setSize (140, 90);
    EXPECT_EQ (history.getBounds(), juce::Rectangle<int> (-17, 0, 517, 300)) << "too small: left as it was";
}

TEST_F (TessalinePanelTest, RefreshShowsSwitchesWithoutWritingThem)
{
    openPanel();
    // Set on the processor and not through the switch, so the switch can only show it after a
    // refresh.
    fx.setBandOnly (true);
    moveKnobAndWait (P::autoMakeupIndex, 1.0f);
    EXPECT_TRUE (panel->getAuditionSwitch().getToggleState());
    EXPECT_FALSE (panel->getOutputMeter().getSlider()->isEnabled()) << "PostGain rests under the automatic make-up";

    moveKnobAndWait (P::autoMakeupIndex, 0.0f);
    EXPECT_TRUE (panel->getOutputMeter().getSlider()->isEnabled());
    // Two refreshes have updated the switches by now. Had that set off their click handlers, the
    // audition or the bank would have changed.
    EXPECT_TRUE (fx.getBandOnly());
    EXPECT_FALSE ((bool) fx.getStateProperty ("bankB", false));
}

TEST_F (TessalinePanelTest, BoxesDragFreelyButKeepTwentyPixelsInside)
{
    openPanel();
    auto& box = panel->getControls();

    struct Case
    {
        juce::Point<float> by;
    };

    // The distances are far larger than the panel, so each drag runs into the limits on both axes.
    // The box is not put back in between: each case starts where the last one left it.
    for (const auto& c : { Case { { 5000.0f, 5000.0f } }, Case { { -5000.0f, -5000.0f } }, Case { { 5000.0f, -5000.0f } } })
    {
        const juce::Point<float> grab (100.0f, 5.0f);
        box.mouseDown (at (box, grab, grab));
        // The dragger works in screen terms: the event's position moves with the box.
        box.mouseDrag (at (box, grab + c.by, grab, true));
        const auto overlap = box.getBounds().getIntersection (panel->getLocalBounds());
        // A box pushed fully outside would give an empty intersection, so both axes are checked
        // separately.
        EXPECT_GE (overlap.getWidth(), TessalineUI::FloatingBox::keptInside) << c.by.toString();
        EXPECT_GE (overlap.getHeight(), TessalineUI::FloatingBox::keptInside) << c.by.toString();
    }

    const juce::Point<float> grab (100.0f, 5.0f);
    box.setTopLeftPosition (300, 200);
    box.mouseDown (at (box, grab, grab));
    box.mouseDrag (at (box, grab + juce::Point<float> (-40.0f, 30.0f), grab, true));
    // (300, 200) moved by (-40, 30) gives (260, 230). The box stays wholly inside the panel, so no
    // limit comes into play.
    EXPECT_EQ (box.getPosition(), juce::Point<int> (260, 230)) << "inside, it follows the mouse";
}

//==============================================================================
// The user edits everything at once while the effect plays on its audio thread.
TEST_F (TessalinePanelTest, EditingWhileAudioPlaysStaysRealtimeSafe)
{
    openPanel();
    ScopedWindow window (*panel);
    transport.setPlaying (true, 0.0);
    auto& graph = panel->getCurveGraph();
    auto& band = panel->getBand();
    auto& morph = panel->getMorph();
    const auto w = (float) graph.getWidth(), h = (float) graph.getHeight();

    for (const int block : { 64, 512 })
    {
        // The audio runs until the edits have gone round a few times, however slow the machine.
        AudioWhilePainting audio (fx, 48000.0, block, Signal::sine, 1 << 20);
        int step = 0;

        // Ends early if the audio runs out first; the check of step after the loop then fails, so
        // a run with too few edits cannot pass.
        for (; step < 6 && audio.isRunning(); ++step)
        {
            const float f = (float) (step % 10) / 10.0f;
            // Read again on each pass, since the drag before has moved the point and a stale
            // position would miss it.
            const auto point = graph.getPointPosition (1);
            drag (graph, point, { { point.x + 3.0f, point.y - 2.0f }, { w * (0.2f + 0.5f * f), h * (0.3f + 0.2f * f) } });
            doubleClick (graph, { w * 0.5f, h * 0.95f });
            doubleClick (graph, { w * 0.5f, h * 0.95f });
            key (graph, juce::KeyPress (juce::KeyPress::deleteKey));
            clickButton (morph.getMorphSwitch());
            // The switch above flips on each pass, starting from off: even steps turn the morph on
            // and click B, odd steps turn it off and click the resting A. Six steps leave it off
            // again for the next block size.
            clickButton (step % 2 == 0 ? morph.getBButton() : morph.getAButton());
            fx.getParam (P::morphIndex)->setUnnormalisedValue (100.0f * f);
            const juce::Point<float> mid (band.getWidth() * 0.5f, 15.0f);
            band.mouseMove (at (band, mid, mid));
            drag (band, mid, { { mid.x + 20.0f * (f - 0.5f), 15.0f + 10.0f * f } });
            auto& zoom = panel->getHistoryGraph().getZoomButton();
            drag (zoom, { 5.0f, 5.0f }, { { 5.0f + 4.0f * (f - 0.5f), 5.0f } });
            paintOf (*panel);
        }

        // The audio is stopped before its findings are collected and judged.
        audio.stop();
        expectRealtimeSafe (audio.finish());
        EXPECT_EQ (step, 6);
    }
}

//==============================================================================
TEST_F (TessalinePanelTest, Snapshots)
{
    // Comes before the editor is built and the palette is read, so both use this seed colour.
    sheet.get().setSeedColour (TessalineAP::getSeedColour());
    prepareEffect (fx, 48000.0, 512);
    transport.setPlaying (true, 0.0);
    setBank (fx, 1, { { -60.0f, -55.0f }, { -30.0f, -20.0f }, { 0.0f, -6.0f } });
    fx.getParam (P::loCrossoverIndex)->setUnnormalisedValue (300.0f);
    fx.getParam (P::hiCrossoverIndex)->setUnnormalisedValue (3000.0f);
    fx.setStateProperty ("morphEnabled", true);
    fx.getParam (P::morphIndex)->setUnnormalisedValue (40.0f);

    std::unique_ptr<juce::AudioProcessorEditor> editor (fx.createEditor());
    ASSERT_NE (editor, nullptr);
    ScopedWindow window (*editor);
    // The editor owns this panel, so the pointer is valid only while the editor lives; the
    // fixture's own panel stays empty in this test.
    auto* shown = dynamic_cast<TessalineUI*> (dynamic_cast<AP_Editor&> (*editor).bar.getPanel());
    ASSERT_NE (shown, nullptr);

    // A bent segment with its handle, and a trail of detector pairs.
    auto& graph = shown->getCurveGraph();
    const auto p1 = graph.getPointPosition (1), p2 = graph.getPointPosition (2);
    const juce::Point<float> between ((p1.x + p2.x) * 0.5f, (p1.y + p2.y) * 0.5f);
    // The button is pressed and dragged but not released, so the pictures are taken in the middle
    // of the gesture.
    press (graph, between);
    dragTo (graph, between, { between.x, p1.y });

    juce::Random random (5);

    for (int frame = 0; frame < 30; ++frame)
    {
        // The level climbs from 0.05 to 0.40 over eight frames and then starts again, which
        // spreads the detector readings over a range of inputs.
        auto signal = noiseBlock (2, 4096, frame, 0.05f + 0.4f * (float) (frame % 8) / 8.0f);
        runBlocks (fx, signal);
        paintOf (*editor);
    }

    const std::vector<snapshots::Swatch> palette { { "seed", lafColour (StyleSheet::seedColourId) }, { "control 10020", lafColour (StyleSheet::controlColourId) },
                                                   { "accent 10005", lafColour (StyleSheet::accentColourId) }, { "shadow 10034", lafColour (StyleSheet::shadowColourId) } };
    snapshots::Sheet window1x ("Tessaline editor 1x (olive seed at brightness 0.1), panel 700 x 450", 1, 760, 560);
    window1x.add ("editor window 1x", *editor, palette);
    // Passes once the file has been written; the picture is not compared with a reference.
    EXPECT_TRUE (window1x.save ("tessaline-editor-1x").existsAsFile());

    snapshots::Sheet out ("Tessaline editor 2x and its graphs", 1, 1500, 1000);
    // At double scale the image has twice the editor's width and height, so the bounds are doubled
    // to match.
    out.add ("editor window 2x", snapshots::render (*editor, 2.0f), {}, editor->getLocalBounds() * 2);
    out.add ("curve graph 2x (morph 40 %, bank B ghost)", snapshots::render (graph, 2.0f), {}, graph.getLocalBounds() * 2);
    out.add ("strip 2x (300 Hz .. 3 kHz)", snapshots::render (shown->getBand(), 2.0f), {}, shown->getBand().getLocalBounds() * 2);
    EXPECT_TRUE (out.save ("tessaline-editor").existsAsFile());

    snapshots::Sheet compact ("Tessaline panel, compact 500 x 300", 2, 1100, 700);
    // A second panel on the same processor, so the compact picture shows the same curves and
    // settings as the editor.
    TessalineUI small (&fx);
    small.setSize (500, 300);
    compact.add ("compact 1x", small, palette);
    compact.add ("compact 2x", snapshots::render (small, 2.0f), {}, small.getLocalBounds() * 2);
    EXPECT_TRUE (compact.save ("tessaline-compact").existsAsFile());
}

} // namespace tessaline_panel_tests
