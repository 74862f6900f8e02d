/*
 * Checks that each modulator kind makes its own editor and that the step sequencer, LFO and
 * envelope follower editors turn mouse positions into modulator values and back into pictures.
 * Three fixtures hold a modulator without any processor, and the tests call the mouse and paint
 * methods directly. No audio runs, so what changes comes from the gestures, from values set by the
 * test or from delivered messages. Expected numbers follow from the fixed editor sizes, mostly a
 * graph of 242 by 90 pixels, so a layout change shifts the positions used here too.
 */
#include "modulation/ModulatorFactory.h"
#include "support/MessageLoop.h"
#include "ui/controls/ControlTestSupport.h"
#include "ui/editor/ADSRModUI.h"
#include "ui/editor/CurveModUI.h"
#include "ui/editor/EnvFollModUI.h"
#include "ui/editor/SeqModUI.h"
#include "ui/editor/WaveGenModUI.h"
#include "ui/foundation/StyleSheet.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace modulator_editor_tests
{
namespace
{
using namespace testing_support;

// Sends a click with no drag in between. The release carries no button, as the button is already
// up by then.
void pressAndRelease (juce::Component& c, juce::Point<float> at)
{
    c.mouseDown (mouseEventOn (c, at, at));
    c.mouseUp (mouseEventOn (c, at, at, {}));
}

TEST (ModulatorEditors, EachKindMakesItsOwnEditorOnItsOwnParameters)
{
    ScopedDefaultStyleSheet sheet;

    struct Case
    {
        int typeCode;
        std::function<bool (juce::Component*)> isRightEditor;
    };

    // Each check is a dynamic_cast, so it accepts the named editor type or one derived from it. A
    // new kind of modulator needs its own line here.
    const Case cases[] = {
        { AutoMod::lfoType, [] (juce::Component* c) { return dynamic_cast<WaveGenModUI*> (c) != nullptr; } },
        { AutoMod::envelopeFollowerType, [] (juce::Component* c) { return dynamic_cast<EnvFollModUI*> (c) != nullptr; } },
        { AutoMod::adsrType, [] (juce::Component* c) { return dynamic_cast<ADSRModUI*> (c) != nullptr; } },
        { AutoMod::stepSequencerType, [] (juce::Component* c) { return dynamic_cast<SeqModUI*> (c) != nullptr; } },
        { AutoMod::curveType, [] (juce::Component* c) { return dynamic_cast<CurveModUI*> (c) != nullptr; } },
    };

    for (const auto& c : cases)
    {
        auto modulator = ModulatorFactory::create (c.typeCode);
        // The editor is owned here from the start, so it is deleted even when a check fails.
        std::unique_ptr<juce::Component> editor (modulator->createUI());
        ASSERT_TRUE (editor != nullptr) << c.typeCode;
        EXPECT_TRUE (c.isRightEditor (editor.get())) << c.typeCode;
        // The editor keeps its modulator alive.
        EXPECT_EQ (static_cast<AutoModUI*> (editor.get())->getModulator(), modulator.get());
    }

    juce::ReferenceCountedObjectPtr<SeqMod> seq (new SeqMod());
    SeqModUI seqUI (seq.get());
    // Compares addresses, so a knob tied to another modulator's parameter, or to a copy with the
    // same value, would fail.
    EXPECT_EQ (seqUI.getKnob ("Steps").getParam(), &seq->stepsParam);
    EXPECT_EQ (seqUI.getKnob ("Length").getParam(), &seq->lengthParam);
    EXPECT_EQ (seqUI.getKnob ("Range").getParam(), &seq->rangeParam);
    EXPECT_TRUE (seqUI.getKnob ("Length").valueBoxMode);
    EXPECT_FALSE (seqUI.getKnob ("Steps").valueBoxMode);

    juce::ReferenceCountedObjectPtr<CurveMod> curveMod (new CurveMod());
    CurveModUI curveUI (curveMod.get());
    // The editor has to work on the modulator's own curve, or edits would never reach the sound.
    EXPECT_EQ (curveUI.getEditor().getCurve(), &curveMod->curve);
    EXPECT_EQ (curveUI.getKnob (0).getParam(), &curveMod->rateParam);
    EXPECT_EQ (curveUI.getKnob (2).getParam(), &curveMod->loopModeParam);
}

//==============================================================================
struct SeqModUITest : public ::testing::Test
{
    // The members are already built when this body runs, so the editor sees the step count and
    // values change after its creation. All steps start at 0.5, a value the tests can tell from
    // what they draw.
    SeqModUITest()
    {
        seq->stepsParam.setUnnormalisedValue (16.0f);
        seq->setAllSteps (0.5f);
        editor.setSize (250, 150);
    }

    // The order counts: the style sheet must exist before the editor, and the editor is made from
    // the sequencer.
    ScopedDefaultStyleSheet sheet;
    juce::ReferenceCountedObjectPtr<SeqMod> seq { new SeqMod() };
    SeqModUI editor { seq.get() };
};

TEST_F (SeqModUITest, DrawingSetsTheStepUnderTheMouseFromPlusOneAtTheTopToMinusOneAtTheBottom)
{
    auto& graph = editor.getGraph();
    // The positions below are worked out for this size, so a different layout stops the test here
    // and not with puzzling values later.
    ASSERT_EQ (graph.getBounds(), juce::Rectangle<int> (4, 0, 242, 90));

    // A press position in the graph, the step start expected for it as a share of the pattern, and
    // the value from 1 to -1.
    struct Case
    {
        juce::Point<float> at;
        float position, value;
    };

    // Step starts fall on multiples of 1/16.
    const Case cases[] = {
        { { 60.5f, 0.0f }, 0.25f, 1.0f },
        { { 121.0f, 90.0f }, 0.5f, -1.0f },
        { { 181.5f, 45.0f }, 0.75f, 0.0f },
        { { -40.0f, -30.0f }, 0.0f, 1.0f },  // beyond the left and top edges
        { { 30.25f, 400.0f }, 0.125f, -1.0f }, // beyond the bottom
    };

    // The x of 60.5 out of 242 is 0.25. The y of 45 out of 90 is half way down, giving 1 - 2 * 0.5
    // = 0. Positions outside the graph count as the nearest edge, so (-40, -30) is the first step
    // at 1.
    for (const auto& c : cases)
    {
        const auto step = SeqModUI::ModGraph::stepAt (c.at, 242.0f, 90.0f);
        EXPECT_FLOAT_EQ (step.x, c.position) << c.at.toString();
        EXPECT_FLOAT_EQ (step.y, c.value) << c.at.toString();

        // The mapping is checked first and then the whole way through a click, so a failure tells
        // whether the conversion or the writing is at fault. The cases hit different steps, so
        // none hides the result of another.
        pressAndRelease (graph, c.at);
        EXPECT_NEAR (seq->getStepCurveValue (c.position), c.value, 1.0e-4f) << c.at.toString();
    }
}

TEST_F (SeqModUITest, SequencersOfFourAndSixtyFourStepsDrawStepByStepAndPaint)
{
    auto& graph = editor.getGraph();
    graph.setShowsSteps (true);

    // The two counts give very wide and very narrow steps: 60.5 pixels each for 4 steps and about
    // 3.8 for 64.
    for (const int steps : { 4, 64 })
    {
        seq->stepsParam.setUnnormalisedValue ((float) steps);
        seq->setAllSteps (0.0f);

        // A press at the top of the second step sets that step alone.
        const float x = 242.0f * 1.5f / (float) steps;
        // One and a half step widths is the middle of the second step, x = 90.75 for 4 steps. The
        // steps on both sides are then checked to be still 0.
        pressAndRelease (graph, { x, 0.0f });
        EXPECT_NEAR (seq->getStepCurveValue (1.0f / (float) steps), 1.0f, 1.0e-4f) << steps;
        EXPECT_NEAR (seq->getStepCurveValue (0.0f), 0.0f, 1.0e-4f) << steps;
        EXPECT_NEAR (seq->getStepCurveValue (2.0f / (float) steps), 0.0f, 1.0e-4f) << steps;

        // Nothing is compared here; the painting just has to get through with these step counts.
        juce::Image image (juce::Image::ARGB, graph.getWidth(), graph.getHeight(), true);
        juce::Graphics g (image);
        graph.paint (g);
    }
}

TEST_F (SeqModUITest, TheDrawingFlagIsOnFromThePressToTheReleaseAndAPressAnywhereClearsTheRecordChange)
{
    auto& graph = editor.getGraph();
    // Choosing a source does two things: it starts recording and it marks the source as changed.
    // The test follows both flags separately.
    seq->setRecordSource (&seq->amtParam);
    EXPECT_TRUE (seq->isRecording());
    EXPECT_TRUE (seq->hasRecordSourceChanged());

    graph.mouseDown (mouseEventOn (graph, { 10.0f, 10.0f }, { 10.0f, 10.0f }));
    EXPECT_TRUE (seq->isDrawing());
    // A single jump from x = 10 to x = 100, as from a fast mouse, so the steps between have to be
    // filled in by the graph.
    graph.mouseDrag (mouseEventOn (graph, { 100.0f, 80.0f }, { 10.0f, 10.0f }, juce::ModifierKeys::leftButtonModifier, true));
    EXPECT_TRUE (seq->isDrawing());
    graph.mouseUp (mouseEventOn (graph, { 100.0f, 80.0f }, { 10.0f, 10.0f }, {}, true));
    EXPECT_FALSE (seq->isDrawing());

    // The drag filled the steps it swept over, down from the press to the release.
    const float first = seq->getStepCurveValue (0.0f), middle = seq->getStepCurveValue (0.1875f), last = seq->getStepCurveValue (0.375f);
    // The press is in step 0, the end in step 6, which starts at 0.375, and step 3 starts at
    // 0.1875. The steps began at 0.5, so a skipped step 3 would fail the limit of 0.4.
    EXPECT_GT (first, middle);
    EXPECT_GT (middle, last);
    EXPECT_LT (middle, 0.4f);

    // The editor hears presses on its knobs too.
    editor.mouseDown (mouseEventOn (editor.getKnob ("Steps"), { 5.0f, 5.0f }, { 5.0f, 5.0f }));
    // A press acknowledges the change but leaves the recording running; it takes a null source to
    // stop that.
    EXPECT_FALSE (seq->hasRecordSourceChanged());
    EXPECT_TRUE (seq->isRecording());

    seq->setRecordSource (nullptr);
    EXPECT_FALSE (seq->isRecording());
}

TEST_F (SeqModUITest, ThePlayDotIsOrangeRedWhileRecordingAndRedWhileTheUserAlsoDraws)
{
    struct Case
    {
        bool recording, drawing;
        juce::Colour colour;
    };

    // Drawing alone does not change the colour; it counts only while recording is on, so the first
    // two rows expect the same orange.
    const Case cases[] = {
        { false, false, juce::Colours::orange.withAlpha (0.55f) },
        { false, true, juce::Colours::orange.withAlpha (0.55f) },
        { true, false, juce::Colours::orangered.withAlpha (0.66f) },
        { true, true, juce::Colours::red.withAlpha (0.75f) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SeqModUI::ModGraph::playDotColour (c.recording, c.drawing), c.colour) << c.recording << c.drawing;
}

TEST_F (SeqModUITest, KnobsSitInColumnsUnderTheGraphAndANarrowEditorLaysOutOnlyTheGraph)
{
    // Seven columns share 250 pixels at about 35.7 each, so column 1 starts at 35, column 5 at 178
    // and column 6 at 214 after rounding down. The row starts 4 pixels under the graph, which ends
    // at 90, and takes the remaining 56.
    EXPECT_EQ (editor.getKnob ("Length").getBounds(), juce::Rectangle<int> (0, 94, 35, 56));
    EXPECT_EQ (editor.getKnob ("Steps").getBounds(), juce::Rectangle<int> (35, 94, 35, 56));
    EXPECT_EQ (editor.getKnob ("Skew").getBounds(), juce::Rectangle<int> (178, 94, 35, 56));
    // The switches share the last column, as wide as a knob's, to the editor's right edge.
    EXPECT_EQ (editor.getKnob ("Sync").getBounds(), juce::Rectangle<int> (214, 94, 36, 28));
    EXPECT_EQ (editor.getKnob ("Range").getBounds(), juce::Rectangle<int> (214, 122, 36, 28));

    // Kept from before the shrink, because the narrow layout leaves the knobs where they were; it
    // does not hide them or set them to zero size.
    const auto knob = editor.getKnob ("Dest").getBounds();
    editor.setSize (34, 150);
    EXPECT_EQ (editor.getGraph().getBounds(), juce::Rectangle<int> (4, 0, 26, 90));
    EXPECT_EQ (editor.getKnob ("Dest").getBounds(), knob);
}

//==============================================================================
/** An LFO's editor at a strip's size. */
struct WaveGenModUITest : public ::testing::Test
{
    // At this size the graph is 242 by 90 and the knobs fill the strip below it.
    WaveGenModUITest() { editor.setSize (250, 150); }

    ScopedDefaultStyleSheet sheet;
    juce::ReferenceCountedObjectPtr<WaveGenMod> lfo { new WaveGenMod() };
    WaveGenModUI editor { lfo.get() };
};

TEST_F (WaveGenModUITest, TheGraphSetsFrequencyAcrossAndAmplitudeUpAndANarrowEditorLaysOutOnlyTheGraph)
{
    auto& graph = editor.getGraph();
    ASSERT_EQ (graph.getBounds(), juce::Rectangle<int> (4, 0, 242, 90));
    // Five columns of 50 pixels. Knobs 4 and 5 share the last one, each with half of the 56
    // pixels.
    EXPECT_EQ (editor.getKnob (0).getBounds(), juce::Rectangle<int> (0, 94, 50, 56));
    EXPECT_EQ (editor.getKnob (4).getBounds(), juce::Rectangle<int> (200, 94, 50, 28));
    EXPECT_EQ (editor.getKnob (5).getBounds(), juce::Rectangle<int> (200, 122, 50, 28));

    // The result depends on where the drag ends, not on the press: 181.5 of 242 across is 0.75,
    // and 22.5 of 90 down is 0.75 counted from the bottom.
    graph.mouseDown (mouseEventOn (graph, { 10.0f, 80.0f }, { 10.0f, 80.0f }));
    graph.mouseDrag (mouseEventOn (graph, { 181.5f, 22.5f }, { 10.0f, 80.0f }, juce::ModifierKeys::leftButtonModifier, true));
    graph.mouseUp (mouseEventOn (graph, { 181.5f, 22.5f }, { 10.0f, 80.0f }, {}, true));
    EXPECT_NEAR (lfo->freqParam.getValue(), 0.75f, 0.01f);
    EXPECT_NEAR (lfo->ampParam.getValue(), 0.75f, 0.01f);

    const auto knob = editor.getKnob (1).getBounds();
    // 44 minus the 4 pixels on each side leaves 36 for the graph, while the knob keeps its earlier
    // place.
    editor.setSize (44, 150);
    EXPECT_EQ (graph.getBounds(), juce::Rectangle<int> (4, 0, 36, 90));
    EXPECT_EQ (editor.getKnob (1).getBounds(), knob);
}

TEST_F (WaveGenModUITest, TheWaveformFollowsItsKnobsWithoutAudio)
{
    auto& graph = editor.getGraph();

    // Renders afresh on each call and counts the sign changes between neighbouring values. Zero
    // counts as positive, so a value of exactly 0 is not taken for an extra crossing.
    auto crossings = [&]
    {
        graph.renderGraph();
        const auto& trail = graph.getTrail();
        int n = 0;

        for (int i = 1; i < trail.size(); ++i)
            n += (trail[i - 1] < 0.0f) != (trail[i] < 0.0f) ? 1 : 0;

        return n;
    };

    // The distance from the lowest to the highest value of a fresh rendering; a flat line gives 0.
    auto spread = [&]
    {
        graph.renderGraph();
        const auto& trail = graph.getTrail();
        return *std::max_element (trail.begin(), trail.end()) - *std::min_element (trail.begin(), trail.end());
    };

    // No block has run: a new LFO still shows its wave, not a flat line.
    EXPECT_GT (spread(), 0.5f);
    // Taken before the knob is turned, as the count to compare with.
    const int atOneHertz = crossings();

    // Turning "Freq" up puts more cycles on the screen, without a block in between.
    lfo->freqParam.setUnnormalisedValue (10.0f);
    // A cycle crosses zero twice, so 8 more crossings mean about four more cycles. The check is
    // repeated while messages run, because the new value need not reach the graph at once.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return crossings() >= atOneHertz + 8; })) << atOneHertz << " -> " << crossings();
}

//==============================================================================
struct EnvFollModUITest : public ::testing::Test
{
    // The range is stored before a test builds its editor, as with a modulator that comes from a
    // saved session.
    EnvFollModUITest() { follower->envMin = -45.0f, follower->envMax = -12.0f; }

    /** Presses near a value's line and drags it to another value. */
    void dragValue (EnvFollModUI::RangeTrigger& range, double from, double to)
    {
        // Both positions are worked out before the press, using the control's own conversion, so
        // the test holds for any height of the control.
        const juce::Point<float> start (10.0f, range.getPositionOfValue (from));
        const juce::Point<float> end (10.0f, range.getPositionOfValue (to));
        range.mouseDown (mouseEventOn (range, start, start));
        range.mouseDrag (mouseEventOn (range, end, start, juce::ModifierKeys::leftButtonModifier, true));
        range.mouseUp (mouseEventOn (range, end, start, {}, true));
    }

    // There is no editor among the members: the tests build their own once the range they need is
    // set.
    ScopedDefaultStyleSheet sheet;
    juce::ReferenceCountedObjectPtr<EnvFollMod> follower { new EnvFollMod() };
};

TEST_F (EnvFollModUITest, TheRangeControlShowsTheStoredRangeAndWritesNothingUntilDragged)
{
    EnvFollModUI editor (follower.get());
    editor.setSize (250, 150);
    // Without this, a late notification that wrote a default range back into the modulator would
    // arrive after the checks and go unseen.
    ASSERT_TRUE (testing_support::deliverPostedMessages()); // the asynchronous value notifications arrive

    EXPECT_FLOAT_EQ (follower->envMin.load(), -45.0f);
    EXPECT_FLOAT_EQ (follower->envMax.load(), -12.0f);
    // The control must show the stored range, not the ends of its own scale.
    EXPECT_DOUBLE_EQ (editor.getRange().getMinValue(), -45.0);
    EXPECT_DOUBLE_EQ (editor.getRange().getMaxValue(), -12.0);
    EXPECT_EQ (editor.getRange().getBounds(), juce::Rectangle<int> (5, 22, 20, 110));
    EXPECT_EQ (editor.getHistory().getBounds(), juce::Rectangle<int> (45, 0, 205, 75));
    EXPECT_EQ (editor.getKnob (0).getBounds(), juce::Rectangle<int> (35, 79, 50, 50));
    EXPECT_EQ (editor.getKnob (2).getBounds(), juce::Rectangle<int> (48, 133, 24, 24));
}

TEST_F (EnvFollModUITest, ThumbsDraggedTogetherStoreARangeOneDecibelWide)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<double, double>> drags; // from, to (dB)
        float lo, hi;
    };

    // Thumbs that meet are kept 1 dB apart. The gap opens upwards, so both at -30 store -30 to
    // -29. At the top there is no room above 0, so the lower end gives way and the range is -1 to
    // 0.
    const Case cases[] = {
        { "apart", { { -60.0, -40.0 }, { 0.0, -10.0 } }, -40.0f, -10.0f },
        { "both at the top", { { -60.0, 0.0 } }, -1.0f, 0.0f },
        { "both at the bottom", { { 0.0, -60.0 } }, -60.0f, -59.0f },
        { "both at -30", { { -60.0, -30.0 }, { 0.0, -30.0 } }, -30.0f, -29.0f },
    };

    for (const auto& c : cases)
    {
        // Each case starts from the full range, set before the editor is built so that the editor
        // shows it.
        follower->envMin = -60.0f, follower->envMax = 0.0f;
        EnvFollModUI editor (follower.get());
        editor.setSize (250, 230);
        auto& range = editor.getRange();

        // The drags run in order, so the second one meets the range that the first has left.
        for (auto [from, to] : c.drags)
            dragValue (range, from, to);

        EXPECT_NEAR (follower->envMin.load(), c.lo, 0.2f) << c.name;
        EXPECT_NEAR (follower->envMax.load(), c.hi, 0.2f) << c.name;
        // Holds apart from the tolerance above: the two ends must never be equal or crossed.
        EXPECT_LT (follower->envMin.load(), follower->envMax.load()) << c.name;
    }
}

TEST_F (EnvFollModUITest, TheLevelBarFollowsThePublishedInputFromMinusSixtyToZeroDecibels)
{
    using Range = EnvFollModUI::RangeTrigger;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    // The level in decibels is placed on a scale from -60 to 0: 0.0316228 is -30 dB and lies at
    // 0.5. The level 0.0001 is -80 dB and stops at 0. A negative level counts by its size, and
    // values that are not finite give 0.
    const std::pair<float, float> cases[] = { { 1.0f, 1.0f }, { 0.001f, 0.0f }, { 0.0001f, 0.0f }, { 0.0f, 0.0f },
                                              { 0.0316228f, 0.5f }, { -1.0f, 1.0f }, { nan, 0.0f }, { inf, 0.0f } };

    for (auto [level, proportion] : cases)
        EXPECT_NEAR (Range::levelProportion (level), proportion, 1.0e-4f) << level;
}

TEST_F (EnvFollModUITest, TheHistoryScrollsTwoPixelsAFrameAndKeepsItsImageWhenMadeTooSmall)
{
    // The graph is used without its editor, so the test sets its size and decides when a frame is
    // drawn.
    EnvFollModUI::HistGraph history (*follower);
    history.setSize (200, 80);
    const auto& image = history.getImage();
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 200, 80));

    juce::Image target (juce::Image::ARGB, 200, 80, true);
    // One paint is one frame of the history, whatever is painted on, so calling this steps the
    // time by hand.
    const auto frame = [&]
    {
        juce::Graphics g (target);
        history.paint (g);
    };

    // A level line of output at the top, the input at the bottom.
    follower->lastOutput = 1.0f;
    follower->lastMappedInput = 0.0f;

    // Six frames of two pixels fill about 12 pixels at the right edge, which leaves the left part
    // of the image untouched.
    for (int i = 0; i < 6; ++i)
        frame();

    // Taken from the untouched left side, so it is the plain background that the search below
    // compares with.
    const auto background = image.getPixelAt (5, 40);
    // Searches row 4, close to the top where an output of 1 is drawn, and gives the first column
    // with something in it, or -1 if the row is empty.
    const auto leftmostAtTop = [&]
    {
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, 4) != background)
                return x;

        return -1;
    };

    const int before = leftmostAtTop();
    // Also rules out -1, which would make the later comparisons meaningless.
    ASSERT_GT (before, 150);
    // The output leaves the top row, so whatever is found there next is the old line, moved two
    // pixels to the left.
    follower->lastOutput = 0.5f;
    frame();
    EXPECT_EQ (leftmostAtTop(), before - 2);

    // Too small: the history goes on in the image it has.
    history.setSize (90, 40);
    // The image keeps its size and content. No frame was drawn since, so the line is still in the
    // same column.
    EXPECT_EQ (history.getImage().getBounds(), juce::Rectangle<int> (0, 0, 200, 80));
    EXPECT_EQ (leftmostAtTop(), before - 2);

    // Values that are not numbers draw as 0.
    follower->lastOutput = std::numeric_limits<float>::quiet_NaN();
    follower->lastMappedInput = std::numeric_limits<float>::infinity();
    // This frame is not compared with anything; drawing it just has to work with such values.
    frame();

    // A size that is large enough does replace the image, which then matches the graph again.
    history.setSize (300, 100);
    EXPECT_EQ (history.getImage().getBounds(), juce::Rectangle<int> (0, 0, 300, 100));
}
} // namespace

} // namespace modulator_editor_tests
