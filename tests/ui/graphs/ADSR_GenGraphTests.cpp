/*
 * Drives the envelope graph with made-up mouse events and checks the segment widths, the segment
 * picked, the parameters a drag changes and the pixels painted. The fixture owns an envelope and a
 * graph of 200 x 100 pixels; setTimes writes the times and then updates the graph by hand, so no
 * message loop is needed. A move picks the segment that a later press and drag act on, which is
 * why the drag tests move first. The last test builds the whole panel and does run the message
 * loop, to see its knobs follow the envelope.
 */
#include "support/MessageLoop.h"
#include "ui/controls/ControlTestSupport.h"
#include "ui/graphs/ADSR_ControlUI.h"
#include "ui/graphs/ADSR_GenGraph.h"

#include <gtest/gtest.h>

namespace adsr_gen_graph_tests
{
namespace
{
using namespace testing_support;

struct AdsrGraphTest : public ::testing::Test
{
    AdsrGraphTest()
    {
        // Times down to 0 ms, so that an envelope can have no length at all.
        for (auto* p : { &envelope->attackParam, &envelope->decayParam, &envelope->releaseParam })
            p->setCurrentRange (0.0f, 6000.0f);

        setTimes (100.0f, 100.0f, 100.0f);
        envelope->sustainParam.setUnnormalisedValue (50.0f);
        graph.setSize (200, 100);
    }

    // Calls the listener callback directly instead of waiting for the envelope's message, then
    // rebuilds the paths, so widths and segments are up to date on return.
    void setTimes (float a, float d, float r)
    {
        envelope->attackParam.setUnnormalisedValue (a);
        envelope->decayParam.setUnnormalisedValue (d);
        envelope->releaseParam.setUnnormalisedValue (r);
        graph.changeListenerCallback (envelope.get());
        graph.rebuildPaths();
    }

    void moveTo (float x) { graph.mouseMove (mouseEventOn (graph, { x, 50.0f }, { x, 50.0f }, {})); }

    // Sends a press and one drag without a release, so a test can go on dragging from the same
    // press. In mouseEventOn the current position comes first and the press position second.
    void dragFrom (float x, float fromY, float toY)
    {
        const juce::Point<float> start (x, fromY), end (x, toY);
        graph.mouseDown (mouseEventOn (graph, start, start));
        graph.mouseDrag (mouseEventOn (graph, end, start, juce::ModifierKeys::leftButtonModifier, true));
    }

    ScopedDefaultStyleSheet sheet;
    // The order of these members matters: the graph is built from the envelope and must be
    // destroyed before it, and the style sheet has to be in place around both.
    juce::ReferenceCountedObjectPtr<ADSRMod> envelope { new ADSRMod() };
    ADSR_GenGraph graph { envelope.get() };
};

TEST_F (AdsrGraphTest, SegmentWidthsFollowTheStageTimes)
{
    struct Case
    {
        float attack, decay, release;
        bool hasDecay;
        float a, d, s, r;
    };

    // With a decay stage the sustain takes a fixed 0.2 and the three times share 0.8: 100, 300 and
    // 400 ms give 0.8 x 100 / 800 = 0.1, then 0.3 and 0.4. Without one, attack and release share
    // the whole width: 100 / (100 + 300) = 0.25. When the times that count add up to 0, all widths
    // are 0, the sustain's included.
    const Case cases[] = {
        { 100.0f, 100.0f, 100.0f, true, 0.26667f, 0.26667f, 0.2f, 0.26667f },
        { 100.0f, 300.0f, 400.0f, true, 0.1f, 0.3f, 0.2f, 0.4f },
        { 100.0f, 900.0f, 300.0f, false, 0.25f, 0.0f, 0.0f, 0.75f }, // the decay time plays no part
        { 0.0f, 0.0f, 0.0f, true, 0.0f, 0.0f, 0.0f, 0.0f },
        { 0.0f, 500.0f, 0.0f, false, 0.0f, 0.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        envelope->hasDecayStage = c.hasDecay;
        setTimes (c.attack, c.decay, c.release);
        const auto& w = graph.getWidths();
        EXPECT_NEAR (w.attack, c.a, 1.0e-4f) << c.attack << " " << c.decay << " " << c.release;
        EXPECT_NEAR (w.decay, c.d, 1.0e-4f);
        EXPECT_NEAR (w.sustain, c.s, 1.0e-4f);
        EXPECT_NEAR (w.release, c.r, 1.0e-4f);
        EXPECT_TRUE (std::isfinite (w.total()));
    }

    // Times that are not finite count as 0. The release is then the one stage with a length and
    // takes the full 0.8, next to 0.2 for the sustain.
    const auto broken = ADSR_GenGraph::widthsFor (std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 10.0f, true);
    EXPECT_FLOAT_EQ (broken.total(), 1.0f);
    EXPECT_FLOAT_EQ (broken.release, 0.8f);
}

TEST_F (AdsrGraphTest, TheMouseFindsTheSegmentUnderItAndNeverADecayOrSustainThatIsNotThere)
{
    struct Case
    {
        bool hasDecay;
        float x;
        // 1 is the attack, 2 the decay, 3 the sustain and 4 the release; 0 means none.
        int segment;
    };

    // With equal times and decay the edges lie at 53.3, 106.7, 146.7 and 200 px; without
    // decay, with a release three times the attack, at 50 and 200.
    const Case cases[] = {
        { true, 10.0f, 1 }, { true, 53.0f, 1 }, { true, 60.0f, 2 }, { true, 120.0f, 3 }, { true, 150.0f, 4 }, { true, 200.0f, 4 },
        { false, 30.0f, 1 }, { false, 60.0f, 4 }, { false, 120.0f, 4 },
    };

    for (const auto& c : cases)
    {
        envelope->hasDecayStage = c.hasDecay;
        setTimes (100.0f, 100.0f, c.hasDecay ? 100.0f : 300.0f);
        moveTo (c.x);
        EXPECT_EQ (graph.getSegment(), c.segment) << c.hasDecay << " at " << c.x;
    }

    // Past the end the segment stays what it was.
    moveTo (30.0f);
    // The last case left the attack ending at 50 px, so 30 picks segment 1, and 250 lies beyond
    // the 200 px of the graph.
    moveTo (250.0f);
    EXPECT_EQ (graph.getSegment(), 1);
}

TEST_F (AdsrGraphTest, DraggingUpRaisesTheSustainAndDraggingDownLowersASlopesControlPoint)
{
    moveTo (120.0f);
    ASSERT_EQ (graph.getSegment(), 3);
    ASSERT_NEAR (envelope->sustainParam.getValue(), 0.5f, 1.0e-4f);

    // 50 of the 100 pixels upwards add 0.5 to the sustain's 0.5.
    dragFrom (120.0f, 80.0f, 30.0f);
    EXPECT_NEAR (envelope->sustainParam.getValue(), 1.0f, 1.0e-4f);
    // 140 pixels above the press would add 1.4; the value stops at 1.
    graph.mouseDrag (mouseEventOn (graph, { 120.0f, -60.0f }, { 120.0f, 80.0f }, juce::ModifierKeys::leftButtonModifier, true));
    EXPECT_NEAR (envelope->sustainParam.getValue(), 1.0f, 1.0e-4f);

    // The segment picked when the drag began stays, wherever the mouse goes.
    const float attackSlope = envelope->attackSlopeParam.getValue();
    moveTo (10.0f);
    // For a slope the direction is reversed: 20 pixels down add 0.2.
    dragFrom (10.0f, 20.0f, 40.0f);
    EXPECT_NEAR (envelope->attackSlopeParam.getValue(), attackSlope + 0.2f, 1.0e-4f);
    // Now 10 pixels below the press, so the change is 0.1 in total: it is measured from the press,
    // not added to the drag before. At x = 190 the mouse is over the release, whose slope must
    // stay as it was.
    graph.mouseDrag (mouseEventOn (graph, { 190.0f, 30.0f }, { 10.0f, 20.0f }, juce::ModifierKeys::leftButtonModifier, true));
    EXPECT_NEAR (envelope->attackSlopeParam.getValue(), attackSlope + 0.1f, 1.0e-4f);
    EXPECT_NEAR (envelope->releaseSlopeParam.getValue(), 0.5f, 1.0e-4f);
}

TEST_F (AdsrGraphTest, AnEnvelopeWithoutLengthDrawsNothingAndTheMouseFindsNoSegment)
{
    setTimes (0.0f, 0.0f, 0.0f);
    EXPECT_EQ (graph.getTotalTime(), 0.0f);

    for (const float x : { 0.0f, 1.0f, 100.0f, 200.0f })
    {
        moveTo (x);
        EXPECT_EQ (graph.getSegment(), 0) << x;
    }

    // With no segment picked, a drag has nothing to change.
    dragFrom (100.0f, 50.0f, 0.0f);
    EXPECT_NEAR (envelope->sustainParam.getValue(), 0.5f, 1.0e-4f);

    // A published stage and the highlight are switched on, so that paint is asked for its extras
    // too and still has to leave the cleared image fully transparent.
    envelope->lastStage = 2;
    envelope->lastStageTime = 5.0f;
    graph.setShowsHighlight (true);
    juce::Image image (juce::Image::ARGB, 200, 100, true);
    {
        juce::Graphics g (image);
        graph.paint (g);
    }

    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;
}

TEST_F (AdsrGraphTest, TheStageMarkerFollowsThePublishedStage)
{
    // The same envelope drawn in each stage: each marker lands somewhere else.
    juce::Array<juce::Image> frames;

    for (const int stage : { 0, 1, 2, 3, 4 })
    {
        envelope->lastStage = stage;
        // 50 ms is halfway through a stage of 100 ms, away from the edges where two neighbouring
        // stages would meet.
        envelope->lastStageTime = 50.0f;
        juce::Image image (juce::Image::ARGB, 200, 100, true);
        juce::Graphics g (image);
        graph.paint (g);
        frames.add (image);
    }

    const auto differs = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return true;

        return false;
    };

    // Stage 0 serves as the reference picture for the four others.
    for (int stage = 1; stage <= 4; ++stage)
        EXPECT_TRUE (differs (frames[0], frames[stage])) << stage;

    EXPECT_TRUE (differs (frames[1], frames[2]));
    EXPECT_TRUE (differs (frames[2], frames[4]));
}

//==============================================================================
TEST (ADSR_ControlUI, GreysDecayAndSustainWithoutADecayStageAndShrinksItsKnobsWhenLow)
{
    ScopedDefaultStyleSheet sheet;
    juce::ReferenceCountedObjectPtr<ADSRMod> gate (new ADSRMod());
    // Set before the panel is built, so the knobs must come up greyed without any message.
    gate->hasDecayStage = false;
    gate->setSampleRate (48000);
    ADSR_ControlUI panel (gate.get());

    EXPECT_EQ (panel.getName(), "Envelope");
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 150, 200));
    const bool enabled[] = { true, false, false, true };

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (panel.getKnob (i).isEnabled(), enabled[i]) << i;

    EXPECT_EQ (panel.getGraph().getBounds(), juce::Rectangle<int> (0, 0, 150, 120));
    EXPECT_TRUE (panel.getKnob (0).forceKnobShape);

    panel.setSize (150, 100);
    EXPECT_EQ (panel.getGraph().getBounds(), juce::Rectangle<int> (0, 0, 150, 80));
    EXPECT_FALSE (panel.getKnob (0).forceKnobShape);
    // The graph leaves the strip from y = 80 to 100; the second knob sits in it with 4 pixels free
    // above and below.
    EXPECT_EQ (panel.getKnob (1).getBounds(), juce::Rectangle<int> (38, 84, 34, 12));

    // The envelope's own change message brings the knobs back.
    gate->hasDecayStage = true;
    gate->attackParam.setUnnormalisedValue (20.0f);
    // The knobs change when the message is delivered, so the loop has to run before they are
    // checked.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.getKnob (1).isEnabled(); }));
    EXPECT_TRUE (panel.getKnob (2).isEnabled());
}
} // namespace

} // namespace adsr_gen_graph_tests
