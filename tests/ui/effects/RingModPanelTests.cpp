/*
 * Tests the ring modulator's panel against its processor in both directions, then the circle scope
 * by itself. Panel tests click buttons or set parameters and read the other side, running the
 * message loop where a change message carries the news. Scope tests feed the processor's display
 * queue and paint; a paint is what takes values from the queue and moves the drifts, so the number
 * and order of paints matter. The scope's arithmetic is checked through static functions, and its
 * feedback step is compared pixel by pixel with the same step drawn by JUCE.
 */
#include "PanelTestSupport.h"

#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "effects/spectral/RingModProcessor.h"
#include "modulation/WaveGenerator.h"
#include "parameters/MySharedData.h"
#include "ui/effects/CircleScope.h"
#include "ui/effects/ModGraph.h"
#include "ui/effects/RingModUI.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/WaveGeneratorGraph.h"

#include <gtest/gtest.h>

namespace ring_mod_panel_tests
{
// The ring modulator panel: its section toggles against the members' switches,
// the waveform chooser against the carrier, the compact view, and the circle
// scope's queue reading, drifts and image sizes.
namespace
{
using namespace panel_testing;

class RingModPanel : public testing_support::TempDataFolderTest
{
protected:
    // The destructor body runs before the members are destroyed, so the worker threads stop while
    // the processor is still whole. Panels are locals of the test body and are already gone by
    // then.
    ~RingModPanel() override { ring.stopWorkerThreads(); }

    bool knobEnabled (const RingModUI& panel, int k) const { return panel.getKnobs().knob (k)->isEnabled(); }

    // Declared before the processor and so destroyed after it, which keeps the style sheet in
    // place for the processor's whole life.
    ScopedDefaultStyleSheet sheet;
    RingModProcessor ring;
};

// One row per switchable section. The button is a pointer to the panel's getter, because the panel
// does not exist yet when the table is built; each test applies it to its own panel. The index is
// the parameter that switches the section, and the knobs are the ones it enables.
struct SectionCase
{
    const char* name;
    juce::TextButton& (RingModUI::*button)();
    int enableIndex;
    std::vector<int> knobs;
};

const SectionCase sectionCases[] {
    { "Flanger", &RingModUI::getFlangerButton, 7, { 8, 9, 10 } },
    { "Chorus", &RingModUI::getChorusButton, 11, { 12, 13, 14 } },
    { "Stereo", &RingModUI::getStereoButton, 15, { 16, 17 } },
};

juce::Colour argbOf (uint32_t argb) { return juce::Colour (argb); }
} // namespace

//==============================================================================
TEST_F (RingModPanel, TogglesSwitchTheirSectionAndItsKnobs)
{
    RingModUI panel (&ring);

    for (const auto& c : sectionCases)
    {
        SCOPED_TRACE (c.name);
        // Calls the getter stored in the table on this panel.
        auto& button = (panel.*c.button)();
        EXPECT_EQ (button.getButtonText(), c.name);
        EXPECT_FALSE (button.getToggleState()) << "sections start off";

        clickButton (button);
        EXPECT_TRUE (button.getToggleState());
        EXPECT_EQ (ring.getParam (c.enableIndex)->getValue(), 1.0f);

        for (const int k : c.knobs)
            EXPECT_TRUE (knobEnabled (panel, k)) << k;

        // The second click has to undo the first in both places, the parameter and the knobs. It
        // also leaves the section off, so the next row starts with the others off and the check
        // after the loop sees chorus alone switched on.
        clickButton (button);
        EXPECT_EQ (ring.getParam (c.enableIndex)->getValue(), 0.0f);

        for (const int k : c.knobs)
            EXPECT_FALSE (knobEnabled (panel, k)) << k;
    }

    // The members themselves follow.
    clickButton (panel.getChorusButton());
    EXPECT_NE (ring.getChorus().getEnabledParam().getValue(), 0.0f);
    EXPECT_EQ (ring.getFlanger().getEnabledParam().getValue(), 0.0f);
}

TEST_F (RingModPanel, UpdateMirrorsTheSectionsAndAllOffDisablesEveryKnobOfThem)
{
    RingModUI panel (&ring);

    // Knobs of a section are disabled from the start because all three sections are off. Knobs 1
    // to 6 belong to no section and stay usable throughout.
    for (const int k : { 8, 9, 10, 12, 13, 14, 16, 17, 18, 19 })
        EXPECT_FALSE (knobEnabled (panel, k)) << k;

    for (const int k : { 1, 2, 3, 4, 5, 6 })
        EXPECT_TRUE (knobEnabled (panel, k)) << k;

    // Switched elsewhere (automation, a preset): the change message brings the panel along.
    ring.getParam (15)->setUnnormalisedValue (1.0f);
    ring.getParam (7)->setUnnormalisedValue (1.0f);
    // The message arrives through the message loop, so the test waits for one button. The other
    // buttons and the knobs are then checked at once, as one update has to bring all of them
    // along.
    ring.sendChangeMessage();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return panel.getStereoButton().getToggleState(); }));

    EXPECT_TRUE (panel.getFlangerButton().getToggleState());
    EXPECT_FALSE (panel.getChorusButton().getToggleState());

    // Knobs 18 and 19 follow the Stereo switch like 16 and 17, although the section table leaves
    // them out.
    for (const int k : { 8, 9, 10, 16, 17, 18, 19 })
        EXPECT_TRUE (knobEnabled (panel, k)) << k;

    for (const int k : { 12, 13, 14 })
        EXPECT_FALSE (knobEnabled (panel, k)) << k;
}

TEST_F (RingModPanel, KnobsAreNamedKeptAsKnobsAndMinMaxNeverShow)
{
    RingModUI panel (&ring);
    const auto& knobs = panel.getKnobs();
    ASSERT_EQ (knobs.size(), RingModProcessor::numParameters);

    const std::pair<int, const char*> names[] { { 8, "Mix" }, { 9, "Freq" }, { 10, "Feedback" }, { 12, "Mix" }, { 13, "Freq" },
                                                { 14, "Depth" }, { 16, "Mix" }, { 17, "Width" }, { 18, "Min" }, { 19, "Max" } };

    for (const auto& [k, name] : names)
        EXPECT_EQ (knobs.knob (k)->getName(), name) << k;

    // Compares the flag with the condition, so it fails both when a knob from 8 on lacks the fixed
    // shape and when one of 0 to 7 has it.
    for (int k = 0; k < knobs.size(); ++k)
        EXPECT_EQ (knobs.knob (k)->forceKnobShape, k >= 8) << k;

    // The default size, a larger one and one small enough for the compact view: each resize runs
    // the layout again, which must not bring the two hidden knobs back.
    for (const auto size : { juce::Point<int> (620, 420), juce::Point<int> (900, 700), juce::Point<int> (300, 200) })
    {
        panel.setSize (size.x, size.y);
        EXPECT_FALSE (knobs.knob (18)->isVisible()) << size.toString();
        EXPECT_FALSE (knobs.knob (19)->isVisible()) << size.toString();
    }
}

TEST_F (RingModPanel, LaysOutAtItsSizeAndShowsOnlyTheScopeWhenSmaller)
{
    RingModUI panel (&ring);
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 620, 420));
    EXPECT_TRUE ((bool) panel.getProperties()["miniview"]);

    const auto& knobs = panel.getKnobs();
    // The slim knobs frame the graph: one of 13 pixels on the left, one of 13 below it, so 407 +
    // 13 = 420 is the panel's height. The right column starts at 430 and its 190 pixels end at
    // 620. Section columns are about 63 wide, and knob 14 is third in the chorus column, at 175 +
    // 2 * 81.
    const auto g = panel.getModGraph().getBounds();
    EXPECT_EQ (g, juce::Rectangle<int> (13, 0, 413, 407));
    EXPECT_EQ (knobs.knob (1)->getBounds(), juce::Rectangle<int> (0, 0, 13, 407));
    EXPECT_EQ (knobs.knob (2)->getBounds(), juce::Rectangle<int> (13, 407, 413, 13));
    EXPECT_EQ (panel.getWaveGraph().getBounds(), juce::Rectangle<int> (430, 0, 190, 105));
    EXPECT_NEAR (panel.getWaveGraph().getAlpha(), 0.66f, 0.01f);
    EXPECT_EQ (knobs.knob (6)->getBounds(), juce::Rectangle<int> (523, 127, 93, 20));
    EXPECT_EQ (panel.getFlangerButton().getBounds(), juce::Rectangle<int> (430, 155, 63, 20));
    EXPECT_EQ (panel.getStereoButton().getBounds(), juce::Rectangle<int> (556, 155, 63, 20));
    EXPECT_EQ (knobs.knob (14)->getBounds(), juce::Rectangle<int> (493, 175 + 2 * 81, 63, 81));
    EXPECT_EQ (panel.getCircleScope().getBounds(), panel.getLocalBounds());
    // Child 0 is the rearmost in JUCE, so the scope can fill the whole panel without covering the
    // controls.
    EXPECT_EQ (panel.getIndexOfChildComponent (&panel.getCircleScope()), 0) << "behind everything";

    // Being hidden and having empty bounds are both accepted here; either way the knob takes up no
    // room.
    for (const int k : { 0, 7, 11, 15 })
        EXPECT_FALSE (knobs.knob (k)->isVisible() && ! knobs.knob (k)->getBounds().isEmpty()) << k;

    // The first two sizes miss the full size by a single pixel in one direction, which is enough
    // for the compact view. The panel then shows the scope alone.
    const juce::Point<int> sizes[] { { 619, 420 }, { 620, 419 }, { 100, 80 }, { 49, 30 } };

    for (const auto size : sizes)
    {
        panel.setSize (size.x, size.y);
        EXPECT_EQ (panel.getCircleScope().getBounds(), panel.getLocalBounds()) << size.toString();
        EXPECT_TRUE (panel.getCircleScope().isVisible());

        for (auto* child : panel.getChildren())
        {
            if (child != &panel.getCircleScope())
            {
                EXPECT_FALSE (child->isVisible()) << size.toString() << " " << child->getName();
            }
        }

        paintOf (panel);
    }

    // Returning to the full size must make the children visible again, because the compact view
    // hid them and new bounds alone would not show them.
    panel.setSize (620, 420);
    EXPECT_TRUE (panel.getModGraph().isVisible()) << "back from compact";
    EXPECT_TRUE (knobs.knob (9)->isVisible());
}

TEST_F (RingModPanel, TheWaveChooserAndTheCarrierFollowEachOtherWithoutALoop)
{
    RingModUI panel (&ring);
    auto generator = ring.getCarrier().getSharedGenerator();
    auto& chooser = panel.getWaveGraph().getWaveSelector();
    ASSERT_NE (generator, nullptr);
    EXPECT_EQ (chooser.getSelectedItemIndex(), generator->waveType.load());

    // Counts the chooser's change messages, so an endless exchange between chooser and carrier
    // would show up as a growing number.
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;
    chooser.addChangeListener (&counter);

    chooser.setSelectedItemIndex (3);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return generator->waveType.load() == 3; }));

    // The wave type is a plain stored value, and writing it tells nobody. The carrier's change
    // message is what makes the panel read it again.
    generator->waveType = 1;
    ring.getCarrier().sendChangeMessage();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return chooser.getSelectedItemIndex() == 1; }));

    // An echo would arrive after the values already agree, so the loop runs a little longer before
    // the final value and the count are judged.
    testing_support::runMessageLoopFor (200);
    EXPECT_EQ (generator->waveType.load(), 1);
    EXPECT_LE (counter.count, 4) << "each change answered once, not echoed back and forth";
    // The counter is declared after the panel and destroyed before it, so without this the chooser
    // would be left with a pointer to a dead listener.
    chooser.removeChangeListener (&counter);
}

TEST_F (RingModPanel, SectionButtonsHaveTheirColours)
{
    RingModUI panel (&ring);
    // The fill is the same dark colour whether the button is on or off. What marks the on state is
    // the text, which keeps the section's hue but is raised to a lightness of 0.75 to stay
    // readable on that fill.
    const struct
    {
        juce::TextButton& button;
        uint32_t base, text;
    } cases[] {
        { panel.getFlangerButton(), 0xff8b0000, 0xffff0000 },
        { panel.getChorusButton(), 0xff006400, 0xff008000 },
        { panel.getStereoButton(), 0xff00008b, 0xff0000ff },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.button.findColour (juce::TextButton::buttonColourId), argbOf (c.base));
        EXPECT_EQ (c.button.findColour (juce::TextButton::buttonOnColourId), argbOf (c.base));
        EXPECT_NEAR (c.button.findColour (juce::TextButton::textColourOnId).getLightness(), 0.75f, 0.01f);
        EXPECT_NEAR (c.button.findColour (juce::TextButton::textColourOnId).getHue(), argbOf (c.text).getHue(), 0.01f);
        EXPECT_TRUE (c.button.isConnectedOnLeft() && c.button.isConnectedOnRight());
        EXPECT_TRUE (c.button.getClickingTogglesState());
    }
}

TEST_F (RingModPanel, TheEditorSeedsAquamarineDarkAndGrey)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (ring.createEditor());
    ASSERT_NE (editor, nullptr);
    auto* styleSheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (styleSheet, nullptr);
    const auto seed = styleSheet->getPalette().seed;
    // At a brightness of 0.1 the largest channel is about 26 of 255, and a saturation of 0.1
    // leaves the channels two or three steps apart. Hue and saturation are therefore coarse after
    // rounding, which explains the tolerances.
    EXPECT_NEAR (seed.getBrightness(), 0.1f, 0.01f);
    EXPECT_NEAR (seed.getSaturation(), 0.1f, 0.02f);
    EXPECT_NEAR (seed.getHue(), juce::Colour (0xff7fffd4).getHue(), 0.02f);
}

TEST_F (RingModPanel, TheModGraphFramesItsAreaInsetByThree)
{
    // Three pixels come off each side, so 100 x 50 becomes 94 x 44. A 4 x 2 area would end up
    // negative and is held to zero size instead.
    EXPECT_EQ (ModGraph::frameFor ({ 0, 0, 100, 50 }), juce::Rectangle<float> (3.0f, 3.0f, 94.0f, 44.0f));
    EXPECT_EQ (ModGraph::frameFor ({ 0, 0, 4, 2 }), juce::Rectangle<float> (3.0f, 3.0f, 0.0f, 0.0f));

    // The indices are given as x, then y: parameter 2 lies along the bottom and 1 up the side,
    // matching the knobs next to the graph in the panel.
    ModGraph graph (&ring, 2, 1);
    graph.setSize (100, 60);
    EXPECT_EQ (graph.getXParam(), ring.getParam (2));
    EXPECT_EQ (graph.getYParam(), ring.getParam (1));
    EXPECT_FALSE (graph.isOpaque());
    graph.renderGraph();
    const auto& image = graph.getBackImage (0);
    EXPECT_GT (image.getPixelAt (3, 30).getAlpha(), 0) << "the frame's left side";
    EXPECT_EQ (image.getPixelAt (50, 30).getAlpha(), 0) << "clear inside";
}

//==============================================================================
TEST (CircleScope, AngleStepDriftsUpAndNeverRestsAtZero)
{
    // With r = 0.5 the step grows by 0.0045: 0.01 becomes 0.0145. The sum is then held to 0.05
    // either way. A sum very close to zero is multiplied by -10 so the spiral does not stall:
    // -0.00455 + 0.0045 = -0.00005 becomes 0.0005, while -0.0002 is already far enough away and
    // stays.
    const struct
    {
        float step, r, expected;
    } cases[] {
        { 0.2f, 0.0f, 0.05f },             // clamped
        { -0.2f, 1.0f, -0.05f },          // moved, then clamped
        { 0.01f, 0.5f, 0.0145f },
        { -0.0045f, 0.5f, -0.0f * 10.0f }, // lands on 0: stays 0 x -10
        { -0.00455f, 0.5f, 0.0005f },      // lands on -0.00005: flips and grows tenfold
        { -0.0047f, 0.5f, -0.0002f },      // lands outside the band: kept
    };

    for (const auto& c : cases)
        EXPECT_NEAR (CircleScope::nextAngleStep (c.step, c.r), c.expected, 2.0e-6f) << c.step << " r " << c.r;

    // With r = 0 the growth is 0.005, so -0.00508 lands on -0.00008.
    const auto flipped = CircleScope::nextAngleStep (-0.00508f, 0.0f);
    EXPECT_NEAR (flipped, 0.0008f, 1.0e-6f) << "-0.00008 flips sign and grows tenfold";
}

TEST (CircleScope, DriftsStayInsideTheirLimitsOverTenThousandFrames)
{
    // The seeds are fixed, so a failure comes back at the same frame. With slow off, fade and zoom
    // must keep their starting values through all frames; with it on, at least one of them has to
    // move. The other drifts are held to their limits in both runs.
    for (const bool slow : { true, false })
    {
        CircleScope::Drifts d;
        juce::Random random (slow ? 7 : 11);
        const auto start = d;
        bool slowMoved = false;

        for (int i = 0; i < 10000; ++i)
        {
            d.advance (random, slow);
            ASSERT_TRUE (d.centreX >= 0.45f && d.centreX <= 0.55f) << i;
            ASSERT_TRUE (d.centreY >= 0.45f && d.centreY <= 0.55f) << i;
            ASSERT_TRUE (d.fade >= 0.6f && d.fade <= 0.9f) << i;
            ASSERT_TRUE (d.hueDrift >= -0.025f && d.hueDrift <= 0.025f) << i;
            ASSERT_TRUE (d.saturation >= 0.0f && d.saturation <= 1.0f) << i;
            ASSERT_TRUE (d.zoom >= -0.02f && d.zoom <= 0.1f) << i;
            ASSERT_TRUE (d.rotation >= -0.04f && d.rotation <= 0.04f) << i;
            ASSERT_TRUE (d.angleStep >= -0.05f && d.angleStep <= 0.05f && std::abs (d.angleStep) > 0.0001f) << i;
            slowMoved = slowMoved || d.fade != start.fade || d.zoom != start.zoom;
        }

        EXPECT_EQ (slowMoved, slow);
    }
}

TEST (CircleScope, ReadsAtMost512ValuesAndDrawsASpiralOnlyFromFour)
{
    ScopedDefaultStyleSheet sheet;
    const ScopedSharedTransport transport (48000.0, 120.0, 4);
    RingModProcessor ring;
    // The queue needs room for 600 values, otherwise the third case could not leave 88 behind.
    ring.displayQueue->setSize (1000); // room for more than a frame takes
    CircleScope scope (&ring);
    scope.setSize (300, 200);

    // The rows share one queue, so their order matters. Three values are taken but are too few for
    // a spiral. Of 600 the scope takes 512 and leaves 88, which the next frame draws although
    // nothing new was queued. The last frame finds nothing, and its length goes back to 0.
    const struct
    {
        int queued, left, spiral;
    } cases[] { { 3, 0, 0 }, { 4, 0, 4 }, { 600, 88, 512 }, { 0, 0, 88 }, { 0, 0, 0 } };

    int frame = 0;

    for (const auto& c : cases)
    {
        feedQueue (*ring.displayQueue, sine (c.queued, 0.8f, 37.0f));
        paintOf (scope);
        EXPECT_EQ (ring.displayQueue->getNumReady(), c.left) << "frame " << frame;
        EXPECT_EQ (scope.getLastSpiralLength(), c.spiral) << "frame " << frame;
        ++frame;
    }

    ring.stopWorkerThreads();
}

TEST (CircleScope, ValuesThatAreNotNumbersDrawAsSilence)
{
    ScopedDefaultStyleSheet sheet;
    RingModProcessor ring;
    CircleScope scope (&ring);
    scope.setSize (300, 200);

    auto values = sine (64, 0.8f, 16.0f);
    // The bad values sit in the middle of otherwise good ones. The spiral must still count 64
    // points, so they are replaced and not dropped, and they must not spoil the coordinates of the
    // rest of the path.
    values[5] = std::numeric_limits<float>::quiet_NaN();
    values[9] = std::numeric_limits<float>::infinity();
    feedQueue (*ring.displayQueue, values);
    const auto image = paintOf (scope);
    EXPECT_EQ (scope.getLastSpiralLength(), 64);

    // Something was drawn near the centre, where the spiral turns.
    float brightest = 0.0f;
    for (int y = 60; y < 140; ++y)
        for (int x = 60; x < 140; ++x)
            brightest = juce::jmax (brightest, image.getPixelAt (x, y).getBrightness());
    EXPECT_GT (brightest, 0.05f);
    ring.stopWorkerThreads();
}

TEST (CircleScope, SpiralStartsAtTheFedBackLastPointAndTurnsByTheStep)
{
    // Four is the smallest count that draws. Equal values give equal radii, 20 for a size of 100,
    // which leaves the angle and the feedback shift as the only things that vary.
    const float values[] { 1.0f, 1.0f, 1.0f, 1.0f };
    float angle = 0.0f;
    juce::Point<float> last { 7.0f, 9.0f };
    const auto shift = juce::AffineTransform::translation (10.0f, 0.0f);
    const auto path = CircleScope::spiral (values, 4, 100.0f, angle, 0.5f, last, shift);

    // The angle is handed back for the next frame: four points at 0.5 each give 2.0.
    EXPECT_FLOAT_EQ (angle, 2.0f);
    juce::Path::Iterator it (path);
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.elementType, juce::Path::Iterator::startNewSubPath);
    EXPECT_FLOAT_EQ (it.x1, 17.0f) << "the last point under the feedback";

    // The first point is fully fed back, the last almost itself (radius 20 about 50, 50).
    ASSERT_TRUE (it.next());
    // The first point lies at angle 0.5 and takes the whole shift of 10. The share falls by a
    // quarter per point, so the fourth, at angle 2.0, takes 10 / 4 = 2.5. That last point is
    // returned so the next frame can start from it.
    EXPECT_NEAR (it.x1, 50.0f + 20.0f * std::cos (0.5f) + 10.0f, 1.0e-3f);
    EXPECT_NEAR (last.x, 50.0f + 20.0f * std::cos (2.0f) + 2.5f, 1.0e-3f);

    // With three values the function returns before touching its in-out arguments, so a frame with
    // too little data does not disturb the running angle.
    float unchanged = 1.0f;
    juce::Point<float> untouched;
    EXPECT_TRUE (CircleScope::spiral (values, 3, 100.0f, unchanged, 0.5f, untouched, shift).isEmpty());
    EXPECT_EQ (unchanged, 1.0f);
}

TEST (CircleScope, ImagesFollowTheSizeUpTo1280By720)
{
    ScopedDefaultStyleSheet sheet;
    RingModProcessor ring;
    CircleScope scope (&ring);

    // Each side is limited separately, so 2000 x 1000 becomes 1280 x 720 and not a picture of the
    // same proportions. A width of 40 or a height of 10 is refused and keeps the previous images,
    // which is why those rows expect 1280 x 720 again; 41 x 11 is accepted. The order of the rows
    // matters for this.
    const struct
    {
        int w, h, imageW, imageH;
    } cases[] { { 620, 420, 620, 420 }, { 2000, 1000, 1280, 720 }, { 40, 300, 1280, 720 }, { 300, 10, 1280, 720 }, { 41, 11, 41, 11 } };

    for (const auto& c : cases)
    {
        scope.setSize (c.w, c.h);
        EXPECT_EQ (scope.getImage (0).getWidth(), c.imageW) << c.w << " x " << c.h;
        EXPECT_EQ (scope.getImage (1).getHeight(), c.imageH) << c.w << " x " << c.h;
        paintOf (scope);
    }

    ring.stopWorkerThreads();
}

TEST (CircleScope, SlowDriftsWaitForTheBarWhilePlaying)
{
    ScopedDefaultStyleSheet sheet;
    ScopedSharedTransport transport (48000.0, 120.0, 4);
    RingModProcessor ring;
    CircleScope scope (&ring);
    scope.setSize (200, 100);

    // Position 1.5 is in the second beat of a four-beat bar, where the slow drifts pause. Later
    // 4.25 is a quarter beat into the next bar, where they may move.
    transport.setPlaying (true, 1.5); // beat 2
    EXPECT_FALSE (scope.slowDriftsMoveNow());
    const auto before = scope.getDrifts();

    // Twenty paints give a drift that wrongly moves plenty of chances to show, and the centre,
    // which should wander, enough steps to leave its start.
    for (int i = 0; i < 20; ++i)
        paintOf (scope);

    EXPECT_EQ (scope.getDrifts().fade, before.fade);
    EXPECT_EQ (scope.getDrifts().zoom, before.zoom);
    EXPECT_NE (scope.getDrifts().centreX, before.centreX) << "the centre wanders every frame";

    transport.setPlaying (true, 4.25); // first beat of the second bar
    EXPECT_TRUE (scope.slowDriftsMoveNow());
    transport.setPlaying (false, 1.5);
    EXPECT_TRUE (scope.slowDriftsMoveNow()) << "stopped: every frame";

    paintOf (scope);
    EXPECT_NE (scope.getDrifts().zoom, before.zoom);
    ring.stopWorkerThreads();
}

TEST (CircleScope, KeepsDrawingWithoutTempo)
{
    ScopedDefaultStyleSheet sheet;
    // A tempo of 0 while playing must not stop the drawing or upset the drifts; the last of the
    // five frames still has to use all 20 queued values.
    ScopedSharedTransport transport (48000.0, 0.0, 4);
    transport.setPlaying (true, 0.0);
    RingModProcessor ring;
    CircleScope scope (&ring);
    scope.setSize (120, 80);

    for (int i = 0; i < 5; ++i)
    {
        feedQueue (*ring.displayQueue, sine (20, 0.5f, 9.0f));
        paintOf (scope);
    }

    EXPECT_EQ (scope.getLastSpiralLength(), 20);
    ring.stopWorkerThreads();
}

namespace
{
/** A last frame as the scope leaves it: faded strokes of every colour and opacity over a clear
    background, with noise that makes every filtering step show. */
juce::Image scopeFramePicture (int w, int h)
{
    // Starts fully transparent, and about a third of the pixels stay so. The fixed seed makes
    // every call with the same size return the same picture.
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Random random (17);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (random.nextInt (3) != 0)
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256)));

    juce::Graphics g (image);

    for (int i = 0; i < 12; ++i)
    {
        g.setColour (juce::Colour::fromHSV ((float) i / 12.0f, 0.8f, 1.0f, 1.0f));
        g.drawEllipse (juce::Rectangle<float> ((float) w, (float) h).reduced (6.0f * (float) i + 2.0f), 1.7f);
    }

    return image;
}

/** The feedback step as the framework draws it: the last frame drawn transformed at high
    quality into a cleared picture, then every alpha multiplied. */
void frameworkFeedBack (juce::Image& dest, const juce::Image& base, const juce::AffineTransform& t, float fade)
{
    dest.clear (dest.getBounds());

    {
        juce::Graphics g (dest);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageTransformed (base, t);
    }

    dest.multiplyAllAlphas (fade);
}
} // namespace

TEST (CircleScope, FeedBackMatchesTheFrameworksFadeAndTransformedDraw)
{
    constexpr int w = 160, h = 90;
    const auto base = scopeFramePicture (w, h);
    // The destination starts out full of old pixels on purpose: a feedback step that does not
    // overwrite or clear everything leaves some of them behind and fails the check outside the
    // picture.
    const auto previous = scopeFramePicture (w, h);

    auto feedback = [] (float rotation, float zoom, float cx, float cy)
    {
        // Both pivot coordinates are fractions of the height, so the centre of turning lies at
        // (45, 45) for 0.5 and not in the middle of the 160-pixel width.
        const juce::Point<float> pivot { h * cx, h * cy };
        return juce::AffineTransform::rotation (rotation * juce::MathConstants<float>::pi * 0.5f, pivot.x, pivot.y)
            .scaled (zoom + 1.0f, zoom + 1.0f, pivot.x, pivot.y);
    };

    const struct
    {
        const char* name;
        juce::AffineTransform transform;
        float fade;
    } cases[] {
        { "at rest", feedback (0.0f, 0.0f, 0.5f, 0.5f), 0.75f },
        { "turning out", feedback (0.03f, 0.03f, 0.5f, 0.5f), 0.75f },
        { "turning in, the picture inside its frame", feedback (-0.04f, -0.02f, 0.45f, 0.55f), 0.9f },
        { "widest zoom, off centre", feedback (0.04f, 0.1f, 0.55f, 0.45f), 0.6f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Copying a juce::Image by assignment shares its pixels. Real copies keep the two methods
        // from drawing into one picture, which would make the comparison pass without proving
        // anything.
        auto ours = previous.createCopy(), theirs = previous.createCopy();
        CircleScope::feedBack (ours, base, c.transform, c.fade);
        frameworkFeedBack (theirs, base, c.transform, c.fade);

        // Inside the picture the filtering is the framework's to a step of its sampling grid;
        // along the picture's edges the smoothing may differ a little more; outside it nothing
        // of what the picture held before is left, byte for byte.
        const auto inverse = c.transform.inverted();
        int worst[3] {}; // inside, along the edges, outside
        const juce::Image::BitmapData a (ours, juce::Image::BitmapData::readOnly), b (theirs, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // Takes the centre of the destination pixel back to the place in the last frame it
                // was drawn from. The distance to the nearest edge of that frame, negative
                // outside, then picks the zone: 2 or more is inside, above -2 is the edge, and the
                // rest, such as p.x = -3, is outside.
                auto p = juce::Point<float> ((float) x + 0.5f, (float) y + 0.5f).transformedBy (inverse);
                const auto inside = juce::jmin (juce::jmin (p.x, (float) w - p.x), juce::jmin (p.y, (float) h - p.y));
                const int zone = inside >= 2.0f ? 0 : inside > -2.0f ? 1
                                                                     : 2;

                // Compares the four stored bytes of each pixel, alpha included, and keeps the
                // largest difference per zone, so one bad pixel is enough to fail.
                for (int k = 0; k < 4; ++k)
                    worst[zone] = juce::jmax (worst[zone], std::abs ((int) a.getPixelPointer (x, y)[k] - (int) b.getPixelPointer (x, y)[k]));
            }

        EXPECT_LE (worst[0], 2);
        EXPECT_LE (worst[1], 6);
        EXPECT_EQ (worst[2], 0);
    }
}

} // namespace ring_mod_panel_tests
