/*
 * Tests the gate, glitch and stutter panels from three sides: static functions fed with tables of
 * numbers, single widgets driven by simulated mouse events or read back as painted pixels, and
 * whole panels built through the effect's createUI(). Processors and sequences are local to their
 * test, and a test usually changes one side, widget or model, and reads the other. Where the link
 * is a change message, the message loop has to run before the panel shows the change. A
 * processor's worker threads are stopped before it goes out of scope.
 */
#include "PanelTestSupport.h"

#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "effects/rhythm/ChanceSequence.h"
#include "effects/rhythm/GaterProcessor.h"
#include "effects/rhythm/GlitchProcessor.h"
#include "effects/rhythm/StutterProcessor.h"
#include "modulation/WaveGenMod.h"
#include "ui/effects/ChanceSequenceUI.h"
#include "ui/effects/GaterMachineUI.h"
#include "ui/effects/GlitchMachineUI.h"
#include "ui/effects/StutterUI.h"
#include "ui/effects/StutterViewer.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/WaveGeneratorGraph.h"

#include <gtest/gtest.h>

namespace rhythm_panel_tests
{
namespace
{
using namespace panel_testing;
using Rect = juce::Rectangle<int>;

class RhythmPanels : public testing_support::TempDataFolderTest
{
protected:
    // As a fixture member it exists before the test body starts and outlives the panels and
    // editors, which are locals of that body. Tests that change the theme do it through this
    // object, so the colours they look up and the pixels they read come from the same sheet.
    ScopedDefaultStyleSheet sheet;
};

// Builds the panel through createUI() and casts it to the expected type. The result is null when
// the cast fails, and the expectation here does not end the test, because a fatal gtest assertion
// needs a function that returns void. Callers therefore assert on the pointer before they use it.
template <typename Panel>
std::unique_ptr<Panel> panelOf (InternalPlugin& effect)
{
    std::unique_ptr<juce::Component> made (effect.createUI());
    auto* typed = dynamic_cast<Panel*> (made.get());
    EXPECT_NE (typed, nullptr) << effect.getName();

    // Ownership moves only after a successful cast. On a failed one the first pointer keeps the
    // component and deletes it on return, so a panel of the wrong type is neither leaked nor owned
    // twice.
    if (typed != nullptr)
        made.release();

    return std::unique_ptr<Panel> (typed);
}

juce::Colour pixel (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y); }

// Sums the differences of red, green and blue and ignores alpha, so the result runs from 0 to 765.
// For example (10, 20, 30) against (15, 10, 30) gives 5 + 10 + 0 = 15. The limits in the pixel
// tests are on this scale.
int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

// Compares every pixel with the top left one and stops at the first difference. The comparison is
// exact, so even a faint line makes the image count as drawn on.
bool isUniform (const juce::Image& image)
{
    const auto first = image.getPixelAt (0, 0);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != first)
                return false;

    return true;
}
} // namespace

//==============================================================================
TEST_F (RhythmPanels, EveryIndexThePanelsBindHasTheParameterTheyExpect)
{
    // The panels address parameters by number, so a parameter inserted or moved in a processor
    // would silently bind a knob to the wrong value. This table pins the numbers to names. A count
    // of -1 skips the check of the total, as for the glitch effect.
    const struct
    {
        int effect;
        const char* name;
        int count;
        std::vector<std::pair<int, const char*>> names;
    } cases[] {
        { GaterProcessor::effectTypeId, "Chance Gate", 2, { { 0, "Attack" }, { 1, "Release" } } },
        { GlitchProcessor::effectTypeId, "Glitch Machine", -1,
          { { 1, "Dry" }, { 2, "Wet" }, { 3, "Length" }, { 4, "Repeats" }, { 5, "Decay" }, { 6, "Pan" }, { 7, "Reverse Chance" }, { 8, "Pitch Chance" },
            { 9, "Pitch Shift" }, { 10, "Pitch Ramp" }, { 13, "Filter Freq" }, { 14, "Filter Res" }, { 18, "Filter LFO Freq" } } },
        { StutterProcessor::effectTypeId, "Stutter", 10,
          { { 2, "Grain Length" }, { 3, "Grain Window" }, { 4, "Grain Freq" }, { 5, "Grain Move" }, { 6, "Grain Position" }, { 7, "Fade Length" }, { 8, "Thru" }, { 9, "Stutters" } } },
    };

    for (const auto& c : cases)
    {
        auto effect = makeEffect (c.effect);
        ASSERT_NE (effect, nullptr);
        SCOPED_TRACE (c.name);
        EXPECT_EQ (effect->getName(), c.name);

        if (c.count > 0)
        {
            EXPECT_EQ (effect->getNumParams(), c.count);
        }

        for (const auto& [index, name] : c.names)
        {
            auto* p = effect->getParam (index);
            ASSERT_NE (p, nullptr) << index;
            EXPECT_EQ (p->name, name) << index;
        }

        effect->stopWorkerThreads();
    }

    // The filter's parameters appear in the glitch effect's own list from firstFilterIndex on.
    // Comparing pointers proves that 13 and 18 are the same objects as the filter's frequency and
    // LFO frequency, not just parameters with equal names. getParamName() gives a shorter text
    // here than the name field checked above.
    GlitchProcessor glitch;
    EXPECT_EQ (glitch.getParam (18)->getParamName(), "Filter LFO F");
    EXPECT_EQ (glitch.getParam (13), glitch.getParam ((int) GlitchProcessor::firstFilterIndex + (int) SweepwellProcessor::freqIndex));
    EXPECT_EQ (glitch.getParam (18), glitch.getParam ((int) GlitchProcessor::firstFilterIndex + (int) SweepwellProcessor::lfoFreqIndex));
    glitch.stopWorkerThreads();
}

//==============================================================================
TEST (ChanceEditorMaths, EditPositionsPickTheEntryAndHeightPicksTheChance)
{
    // The entry is x * length / w rounded down, then held to the last entry: 24 * 16 / 400 = 0.96
    // gives 0, 25 gives exactly 1, and 400 would give 16 but becomes 15. Positions outside 0 to w,
    // a width of 0 and an empty list give -1, which means no entry.
    const struct
    {
        int x, w, length, entry;
    } entries[] {
        { 400, 400, 16, 15 }, // the right edge edits the last step
        { 200, 400, 16, 8 },  { 0, 400, 16, 0 }, { 24, 400, 16, 0 }, { 25, 400, 16, 1 },
        { -1, 400, 16, -1 },  { 401, 400, 16, -1 },
        { 200, 400, 32, 16 }, { 400, 400, 32, 31 }, // a longer list is addressed by proportion
        { 0, 0, 16, -1 },     { 10, 400, 0, -1 },
    };

    for (const auto& e : entries)
        EXPECT_EQ (ChanceSequenceUI::entryForX (e.x, e.w, e.length), e.entry) << "x " << e.x << " of " << e.w << ", length " << e.length;

    // The chance is 1 - y / h held between 0 and 1, so y = 25 of 100 gives 0.75 and a mouse above
    // or below the editor gives the full or the zero chance. A height of 0 gives 0 instead of a
    // division by zero.
    const struct
    {
        int y, h;
        float chance;
    } chances[] { { 0, 100, 1.0f }, { -30, 100, 1.0f }, { 100, 100, 0.0f }, { 150, 100, 0.0f }, { 25, 100, 0.75f }, { 50, 0, 0.0f } };

    for (const auto& c : chances)
        EXPECT_FLOAT_EQ (ChanceSequenceUI::chanceForY (c.y, c.h), c.chance) << "y " << c.y << " of " << c.h;

    // Sixteen steps over a longer list show every second entry.
    EXPECT_EQ (ChanceSequenceUI::entryForStep (15, 16), 15);
    // Step 5 of 16 over 32 entries stands for entry 5 * 32 / 16 = 10.
    EXPECT_EQ (ChanceSequenceUI::entryForStep (5, 32), 10);
}

TEST (ChanceEditorMaths, BarsSpanFromTheirChanceToTheBottomAndTheLineFollowsTheBar)
{
    // At a width of 408 the steps are 25 pixels apart and each bar is 23 wide, starting 5 pixels
    // in. A full bar keeps one pixel free at the top and the bottom, hence 1 to 99 in a height of
    // 100.
    const auto full = ChanceSequenceUI::stepBar (0, 1.0f, 408, 100);
    EXPECT_FLOAT_EQ (full.getX(), 5.0f);
    EXPECT_FLOAT_EQ (full.getWidth(), 23.0f);
    EXPECT_FLOAT_EQ (full.getY(), 1.0f);
    EXPECT_FLOAT_EQ (full.getBottom(), 99.0f);

    const auto none = ChanceSequenceUI::stepBar (15, 0.0f, 408, 100);
    EXPECT_FLOAT_EQ (none.getX(), 15.0f * 25.0f + 5.0f);
    EXPECT_FLOAT_EQ (none.getHeight(), 1.0f) << "a chance of 0 leaves a one-pixel line";
    EXPECT_FLOAT_EQ (none.getBottom(), 99.0f);

    // The line stands at the position within the bar, as a share of the width: 5.0 in a bar of 4
    // is beat 1, so 1 / 4 * 400 = 100. A position before zero wraps to the end of the bar, -1
    // becoming beat 3 at 300. With 0 beats the result matches a bar of four, 2 / 4 * 400 = 200,
    // and a position that is not a number goes to the left edge.
    const struct
    {
        double q;
        int beats, w;
        float x;
    } lines[] { { 0.0, 4, 400, 0.0f }, { 5.0, 4, 400, 100.0f }, { 4.0, 4, 400, 0.0f }, { 4.5, 3, 300, 150.0f },
                { -1.0, 4, 400, 300.0f }, { 2.0, 0, 400, 200.0f }, { std::numeric_limits<double>::quiet_NaN(), 4, 400, 0.0f } };

    for (const auto& l : lines)
        EXPECT_NEAR (ChanceSequenceUI::transportX (l.q, l.beats, l.w), l.x, 1.0e-3f) << "q " << l.q << ", " << l.beats << " beats";
}

TEST_F (RhythmPanels, TheChanceEditorWritesWhatTheMouseDraws)
{
    ChanceSequence sequence;
    ChanceSequenceUI editor (&sequence);
    editor.setSize (400, 100);

    // These presses join both mappings: x picks the entry and y the chance, with y beyond the
    // editor held to 0 or 1. The value is read while the button is still down, so the press itself
    // must write it, without waiting for a drag or the release.
    const struct
    {
        juce::Point<float> at;
        int entry;
        float chance;
    } presses[] { { { 400.0f, -20.0f }, 15, 1.0f }, { { 200.0f, 130.0f }, 8, 0.0f }, { { 200.0f, 25.0f }, 8, 0.75f }, { { 0.0f, 50.0f }, 0, 0.5f } };

    for (const auto& p : presses)
    {
        press (editor, p.at);
        EXPECT_FLOAT_EQ (sequence.getProbability (p.entry), p.chance) << p.at.toString();
        release (editor, p.at, p.at);
    }

    // Outside the width nothing changes.
    std::vector<float> before;
    // The copy is taken after the presses, so it holds a mix of values, and a stray write of 0 or
    // 1 to an entry would be noticed.
    for (int i = 0; i < sequence.size(); ++i)
        before.push_back (sequence.getProbability (i));

    click (editor, { -1.0f, 0.0f });
    click (editor, { 401.0f, 0.0f });

    for (int i = 0; i < sequence.size(); ++i)
        EXPECT_EQ (sequence.getProbability (i), before[(size_t) i]) << i;

    // A drag along the top draws every step to 1.
    std::initializer_list<juce::Point<float>> path { { 25.0f, -5.0f }, { 50.0f, -5.0f }, { 75.0f, -5.0f }, { 100.0f, -5.0f }, { 125.0f, -5.0f }, { 150.0f, -5.0f },
                                                     { 175.0f, -5.0f }, { 200.0f, -5.0f }, { 225.0f, -5.0f }, { 250.0f, -5.0f }, { 275.0f, -5.0f }, { 300.0f, -5.0f },
                                                     { 325.0f, -5.0f }, { 350.0f, -5.0f }, { 375.0f, -5.0f }, { 400.0f, -5.0f } };
    // The points are 25 pixels apart, the width of one step at 400 pixels, so each step gets at
    // least one mouse position: 0 hits entry 0, 25 entry 1, and so on, with 375 and 400 both
    // hitting entry 15. The y of -5 lies above the editor and is held to a chance of 1.
    drag (editor, { 0.0f, -5.0f }, path);

    for (int i = 0; i < sequence.size(); ++i)
        EXPECT_EQ (sequence.getProbability (i), 1.0f) << i;
}

TEST_F (RhythmPanels, TheFiredStepAloneTakesTheAccentColour)
{
    ChanceSequence sequence;

    for (int i = 0; i < sequence.size(); ++i)
        sequence.setProbability (i, 1.0f);

    // The width of 408 puts the bars at whole pixels, and with every chance at 1 the bar centres
    // lie at one height, well inside the fill. Sampling there avoids smoothed edges that would
    // blur the colour comparison.
    ChanceSequenceUI editor (&sequence);
    editor.setSize (408, 100);
    const auto accent = editor.findColour (StyleSheet::accentColourId);
    const auto barCentre = [&] (int s) { return ChanceSequenceUI::stepBar (s, 1.0f, 408, 100).getCentre().toInt(); };

    for (const int fired : { -1, 0, 7, 15 })
    {
        SCOPED_TRACE (fired);
        sequence.currentStep = fired;
        const auto image = paintOf (editor);
        // The reference must come from a bar that has not fired, so step 2 would stand in if step
        // 1 were the fired one. With -1 no step is fired, and all sixteen bars have to look like
        // the reference.
        const auto reference = pixel (image, barCentre (fired == 1 ? 2 : 1).x, barCentre (1).y);

        for (int s = 0; s < 16; ++s)
        {
            const auto c = barCentre (s);
            const auto colour = pixel (image, c.x, c.y);

            if (s == fired)
                EXPECT_LT (std::abs (colour.getHue() - accent.getHue()), 0.05f) << "step " << s;
            else
                EXPECT_LT (channelDistance (colour, reference), 24) << "step " << s << " like the others";
        }
    }
}

TEST_F (RhythmPanels, TheChanceEditorDrawsNothingUnder80PixelsAndFollowsALightSeed)
{
    ChanceSequence sequence;
    ChanceSequenceUI editor (&sequence);
    // 79 and 80 pixels lie on either side of the width from which the editor draws. A single
    // colour over the whole image is taken as nothing drawn.
    editor.setSize (79, 60);
    EXPECT_TRUE (isUniform (paintOf (editor)));
    editor.setSize (80, 60);
    EXPECT_FALSE (isUniform (paintOf (editor)));

    // The background just left of the first beat's end is colour a of the theme.
    editor.setSize (400, 100);
    // The seed is changed on the live sheet and the same editor is painted again, so the colours
    // must be looked up when painting, not kept from construction. With all chances at 0 the bars
    // are lines at the bottom, and row 30 shows plain background.
    sheet.get().setSeedColour (juce::Colour (0xff14181a));
    const float dark = pixel (paintOf (editor), 98, 30).getBrightness();
    sheet.get().setSeedColour (juce::Colour (0xffe8f0f0));
    const float light = pixel (paintOf (editor), 98, 30).getBrightness();
    EXPECT_LT (dark, 0.2f);
    EXPECT_GT (light, 0.2f);
    EXPECT_GT (light, dark + 0.1f);
}

TEST_F (RhythmPanels, TheTransportLineStandsAtItsPlaceInTheBar)
{
    ChanceSequence sequence; // all chances 0: the bars are lines at the bottom
    ChanceSequenceUI editor (&sequence);
    editor.setSize (400, 100);
    ScopedSharedTransport transport (48000.0, 120.0, 4);
    const auto accent = editor.findColour (StyleSheet::accentColourId);

    // In a bar of four, 5.0 is beat 1 and lands at 100, while 6.5 is beat 2.5 and lands at 2.5 / 4
    // * 400 = 250. The pixel must have the accent's hue, and the one three pixels to the right
    // must differ clearly, which shows a narrow line and not a filled area.
    for (const auto& [ppq, x] : { std::pair<double, int> { 5.0, 100 }, { 6.5, 250 } })
    {
        transport.setPlaying (true, ppq);
        const auto image = paintOf (editor);
        EXPECT_LT (std::abs (pixel (image, x, 60).getHue() - accent.getHue()), 0.05f) << ppq;
        EXPECT_GT (channelDistance (pixel (image, x, 60), pixel (image, x + 3, 60)), 30) << ppq;
    }
}

//==============================================================================
TEST_F (RhythmPanels, TheGateEditorPutsTheStepsOverTwoSquareKnobs)
{
    GaterProcessor gate;
    auto panel = panelOf<GaterMachineUI> (gate);
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getBounds(), Rect (0, 0, 450, 200));
    EXPECT_EQ (panel->getTooltip(), "Gater Machine\nA simple Gater effect, used to stutter short portions of the audio");
    EXPECT_EQ (panel->getChanceEditor().getBounds(), Rect (0, 0, 450, 100));
    ASSERT_EQ (panel->getKnobs().size(), 2);
    EXPECT_EQ (panel->getKnobs().knob (0)->getBounds(), Rect (0, 105, 95, 95));
    EXPECT_EQ (panel->getKnobs().knob (1)->getBounds(), Rect (100, 105, 95, 95));

    // An odd height shows the rounding: half of 121 is 60, the knobs start 5 below at 65, and the
    // remaining 56 pixels are their side. The second knob follows after a gap of 5, at 56 + 5 =
    // 61.
    panel->setSize (300, 121);
    EXPECT_EQ (panel->getKnobs().knob (1)->getBounds(), Rect (61, 65, 56, 56));

    // The knobs' captions must not be cut off by the panel's bottom edge.
    for (auto size : { Rect (0, 0, 450, 200), Rect (0, 0, 300, 121), Rect (0, 0, 200, 81) })
    {
        panel->setBounds (size);
        for (int k = 0; k < 2; ++k)
            EXPECT_TRUE (panel->getLocalBounds().contains (panel->getKnobs().knob (k)->getBounds())) << size.toString();
    }
    gate.stopWorkerThreads();
}

//==============================================================================
TEST_F (RhythmPanels, TheGlitchPanelNamesItsMetersAndKnobsAndFindsItsLfoOnce)
{
    GlitchProcessor glitch;
    auto* lfo = glitch.getFilterLfo();
    ASSERT_NE (lfo, nullptr);
    // Counted before any panel exists, so a modulator added by opening one would raise the number.
    // The loop opens the panel twice, the first being destroyed in between, because a second
    // opening must find the same LFO again.
    const int modulatorsBefore = glitch.getModulators().size();

    for (int opening = 0; opening < 2; ++opening)
    {
        auto panel = panelOf<GlitchMachineUI> (glitch);
        ASSERT_NE (panel, nullptr);
        EXPECT_EQ (glitch.getModulators().size(), modulatorsBefore) << "the effect's own LFO is reused";
        EXPECT_TRUE (lfo->locked);
        ASSERT_NE (panel->getLfoGraph(), nullptr);
        EXPECT_TRUE (panel->getLfoGraph()->getWaveSelector().isVisible());
        EXPECT_TRUE (panel->getFilterGraph().getTypeSelector().isVisible());

        // The names live in different places: the parameter's name stays "Wet" while its meter's
        // slider reads "Glitches". Captions are changed on the widget, so the parameter list keeps
        // its own wording.
        EXPECT_EQ (glitch.getParam (1)->getParamName(), "Thru");
        EXPECT_EQ (glitch.getParam (2)->getParamName(), "Wet");
        ASSERT_NE (panel->getDryMeter().getSlider(), nullptr);
        EXPECT_EQ (panel->getDryMeter().getSlider()->getName(), "Thru");
        EXPECT_EQ (panel->getWetMeter().getSlider()->getName(), "Glitches");

        const std::pair<int, const char*> names[] { { 1, "Thru" }, { 2, "Wet" }, { 8, "Chance" }, { 9, "Amount" }, { 10, "Ramp" }, { 7, "Reverse" },
                                                    { 19, "%" }, { 13, "Freq" }, { 14, "Res" }, { 18, "Freq" }, { 20, "Skew" } };

        for (const auto& [k, name] : names)
            EXPECT_EQ (panel->getKnobs().knob (k)->getName(), name) << k;

        // Knobs 3 to 10 are held to the round shape whatever their bounds, while 11, the first
        // after that range, is not.
        for (int k = 3; k <= 10; ++k)
            EXPECT_TRUE (panel->getKnobs().knob (k)->forceKnobShape) << k;

        EXPECT_FALSE (panel->getKnobs().knob (11)->forceKnobShape);
    }

    glitch.stopWorkerThreads();
}

TEST_F (RhythmPanels, TheGlitchPanelLaysOutAt900By380AndKeepsItsLayoutBelow50Pixels)
{
    GlitchProcessor glitch;
    auto panel = panelOf<GlitchMachineUI> (glitch);
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getBounds(), Rect (0, 0, 720, 300));
    panel->setSize (900, 380);

    const auto& knobs = panel->getKnobs();
    // The bottom row is sampled at the ends of its two groups of four knobs, each 67 wide: 44 + 3
    // * 67 = 245 is the last of the first group, 245 + 67 + 4 = 316 starts the second, and 316 + 3
    // * 67 = 517 ends it. Their bottom is 294 + 86 = 380, the panel's height.
    const std::pair<juce::Component*, Rect> expected[] {
        { &panel->getDryMeter(), { 0, 0, 40, 254 } },
        { &panel->getWetMeter(), { 860, 0, 40, 254 } },
        { &panel->getViewer(), { 44, 0, 541, 80 } },
        { &panel->getChanceEditor(), { 44, 84, 541, 190 } },
        { knobs.knob (3), { 44, 294, 67, 86 } },
        { knobs.knob (6), { 245, 294, 67, 86 } },
        { knobs.knob (8), { 316, 294, 67, 86 } },
        { knobs.knob (7), { 517, 294, 67, 86 } },
        { panel->getLfoGraph(), { 604, 0, 252, 65 } },
        { knobs.knob (18), { 604, 65, 124, 15 } },
        { knobs.knob (20), { 732, 65, 124, 15 } },
        { knobs.knob (19), { 589, 0, 15, 65 } },
        { &panel->getFilterGraph(), { 606, 84, 252, 175 } },
        { knobs.knob (13), { 606, 259, 252, 15 } },
        { knobs.knob (14), { 591, 84, 15, 175 } },
        { &panel->getEnvelopePanel(), { 591, 278, 267, 102 } },
    };

    for (const auto& [child, bounds] : expected)
    {
        ASSERT_NE (child, nullptr);
        EXPECT_EQ (child->getBounds(), bounds) << child->getName();
    }

    for (const int k : { 0, 11, 12, 15, 16, 17 })
        EXPECT_TRUE (knobs.knob (k)->getBounds().isEmpty()) << "knob " << k << " stays hidden";

    // Bounds are stored in child order and compared by position below, so this also relies on
    // resizing not reordering the children.
    std::vector<Rect> before;
    for (auto* c : panel->getChildren())
        before.push_back (c->getBounds());

    // One size is too narrow, one too low and one both, so either side under 50 must be enough to
    // leave the layout alone. Painting at these sizes has no expectation of its own; it must
    // simply get through.
    for (const auto& size : { juce::Point<int> (49, 380), juce::Point<int> (900, 49), juce::Point<int> (10, 10) })
    {
        panel->setSize (size.x, size.y);
        size_t i = 0;

        for (auto* c : panel->getChildren())
            EXPECT_EQ (c->getBounds(), before[i++]) << size.toString();

        paintOf (*panel);
    }

    glitch.stopWorkerThreads();
}

TEST (GlitchViewerMaths, AWrappedGrainShadesOnlyBetweenItsEndAndStart)
{
    using Spans = std::vector<std::pair<float, float>>;
    // The arguments are start, end and width, and the result is what lies outside the grain. From
    // 10 to 50 that is both sides; from 70 to 20 the grain runs over the right edge and back in at
    // the left, leaving just 20 to 70. Equal ends count as an empty grain, so everything is
    // shaded.
    EXPECT_EQ (StutterViewer::shadedSpans (10.0f, 50.0f, 100.0f), (Spans { { 0.0f, 10.0f }, { 50.0f, 100.0f } }));
    EXPECT_EQ (StutterViewer::shadedSpans (30.0f, 30.0f, 100.0f), (Spans { { 0.0f, 30.0f }, { 30.0f, 100.0f } }));
    EXPECT_EQ (StutterViewer::shadedSpans (70.0f, 20.0f, 100.0f), (Spans { { 20.0f, 70.0f } }));
}

TEST (GlitchViewerMaths, LevelsMapFromAbout54DecibelsUpFlooredButNotCapped)
{
    // The rows fit (log2 (rms) + 9) / 15: 2^-9, about -54 dB, gives 0, 2^-4 gives 5 / 15, 1 gives
    // 9 / 15 = 0.6 and 2^9 gives 18 / 15 = 1.2. Zero, negative and invalid levels, for which the
    // logarithm is no use, give 0.
    const struct
    {
        float rms, height;
    } rows[] { { 0.0f, 0.0f }, { -1.0f, 0.0f }, { std::numeric_limits<float>::quiet_NaN(), 0.0f }, { 1.0e-6f, 0.0f },
               { std::exp2 (-9.0f), 0.0f }, { std::exp2 (-4.0f), 1.0f / 3.0f }, { 1.0f, 0.6f }, { std::exp2 (6.0f), 1.0f }, { std::exp2 (9.0f), 1.2f } };

    for (const auto& r : rows)
        EXPECT_NEAR (StutterViewer::levelToHeight (r.rms), r.height, 1.0e-5f) << r.rms;
}

TEST_F (RhythmPanels, ACaptureShorterThanTheViewDrawsAFlatEnvelope)
{
    GlitchProcessor glitch; // nothing recorded: no samples per column
    StutterViewer viewer (&glitch);
    viewer.setSize (400, 100);
    const auto image = paintOf (viewer);

    // Above and below the centre line every row is the same from left to right apart from
    // the glow and the marks; an envelope would make the rows near the centre differ from the edge rows.
    for (const int y : { 30, 45, 55, 70 })
        EXPECT_LT (channelDistance (pixel (image, 200, y), pixel (image, 200, 10)), 12) << y;

    glitch.stopWorkerThreads();
}

//==============================================================================
TEST (MeasureViewerMaths, APassDrawsWhatWasRecordedAndStartsOverAtTheMeasureEnd)
{
    using Pass = StutterUI::MeasureViewer::Pass;
    // The fields are the rendered position, the play position, the measure length in samples and
    // the width in columns. Samples per column are whole: 96000 / 300 = 320, so 90000 falls in
    // column 281. In the shrunken measure 50000 / 300 gives 166, and 50000 / 166 gives column 301
    // for both ends, so nothing is drawn. With 200 samples for 300 columns the quotient is 0 and
    // the pass stops there.
    const struct
    {
        const char* what;
        int r, p, n, w;
        bool draws;
        int end, a, b;
        bool restart;
    } rows[] {
        { "standing", 4800, 4800, 96000, 300, false, 0, 0, 0, false },
        { "recording", 0, 48000, 96000, 300, true, 48000, 0, 150, false },
        { "on", 48000, 64000, 96000, 300, true, 64000, 150, 200, false },
        { "wrapped: finished to the end", 90000, 1000, 96000, 300, true, 96000, 281, 300, true },
        { "less than a column", 1000, 1100, 96000, 300, false, 1100, 3, 3, true },
        { "measure shrank under the rendered position", 90000, 40000, 50000, 300, false, 50000, 301, 301, true },
        { "fewer samples than columns", 0, 100, 200, 300, false, 0, 0, 0, false },
        { "nothing recorded", 0, 0, 0, 300, false, 0, 0, 0, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const Pass pass = StutterUI::MeasureViewer::planPass (row.r, row.p, row.n, row.w);
        EXPECT_EQ (pass.draws, row.draws);
        EXPECT_EQ (pass.restart, row.restart);

        // A pass that neither draws nor restarts has no meaningful range, so its end and columns
        // are left unchecked.
        if (row.draws || row.restart)
        {
            EXPECT_EQ (pass.end, row.end);
            EXPECT_EQ (pass.a, row.a);
            EXPECT_EQ (pass.b, row.b);
        }
    }
}

TEST (MeasureViewerMaths, GridBoxesOfFourPixelsOrLessAreNotDrawn)
{
    EXPECT_TRUE (StutterUI::MeasureViewer::gridBoxes (4.0f, 400).isEmpty());
    EXPECT_TRUE (StutterUI::MeasureViewer::gridBoxes (0.0f, 400).isEmpty());
    EXPECT_TRUE (StutterUI::MeasureViewer::gridBoxes (std::numeric_limits<float>::quiet_NaN(), 400).isEmpty());
    // The list holds the left edges below the width: 0, 4.5 and so on up to 88 * 4.5 = 396, which
    // makes 89. An edge at the width itself is left out, as the next case shows with 400.
    EXPECT_EQ (StutterUI::MeasureViewer::gridBoxes (4.5f, 400).size(), 89);
    EXPECT_EQ (StutterUI::MeasureViewer::gridBoxes (100.0f, 400), (juce::Array<float> { 0.0f, 100.0f, 200.0f, 300.0f }));
}

TEST_F (RhythmPanels, TheStutterPanelLaysOutItsMetersSwitchesAndKnobs)
{
    StutterProcessor stutter;
    auto panel = panelOf<StutterUI> (stutter);
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getBounds(), Rect (0, 0, 700, 250));
    EXPECT_EQ (panel->getViewer().getBounds(), Rect (4, 4, 632, 117));
    EXPECT_EQ (panel->getStuttersMeter().getBounds(), Rect (640, 0, 30, 187));
    EXPECT_EQ (panel->getThruMeter().getBounds(), Rect (670, 0, 30, 187));
    EXPECT_EQ (panel->getGateButton().getBounds(), Rect (4, 129, 100, 25));
    EXPECT_EQ (panel->getDynamicsButton().getBounds(), Rect (4, 159, 100, 25));
    EXPECT_EQ (panel->getThruMeter().getName(), "Thru");
    EXPECT_EQ (panel->getStuttersMeter().getName(), "Stutters");

    // Six knobs stand 80 pixels apart from x = 150. Parameters 8 and 9 are shown by the meters, so
    // their knobs get empty bounds, like 0 and 1.
    for (int k = 2; k <= 7; ++k)
        EXPECT_EQ (panel->getKnobs().knob (k)->getBounds(), Rect (150 + (k - 2) * 80, 129, 80, 80)) << k;

    for (const int k : { 0, 1, 8, 9 })
        EXPECT_TRUE (panel->getKnobs().knob (k)->getBounds().isEmpty()) << k;

    // The image follows the viewer's size, except below 100 x 20.
    EXPECT_EQ (panel->getViewer().getImage().getBounds(), Rect (0, 0, 948, 87));
    // The image is 1.5 times the viewer's width and 0.75 times its height, rounded down: 632 x 117
    // gives 948 x 87. A width of 99 or a height of 19 is enough to keep the old image; 200 x 40 is
    // accepted and gives 300 x 30.
    panel->getViewer().setSize (99, 60);
    EXPECT_EQ (panel->getViewer().getImage().getBounds(), Rect (0, 0, 948, 87));
    panel->getViewer().setSize (200, 19);
    EXPECT_EQ (panel->getViewer().getImage().getBounds(), Rect (0, 0, 948, 87));
    panel->getViewer().setSize (200, 40);
    EXPECT_EQ (panel->getViewer().getImage().getBounds(), Rect (0, 0, 300, 30));
    stutter.stopWorkerThreads();
}

TEST_F (RhythmPanels, GateAndDynamicsShowTheProcessorsFlagsAndSetThem)
{
    StutterProcessor stutter;
    stutter.setGateEnabled (true);
    auto panel = panelOf<StutterUI> (stutter);
    ASSERT_NE (panel, nullptr);
    EXPECT_TRUE (panel->getGateButton().getToggleState()) << "opened with the processor's flag";
    EXPECT_FALSE (panel->getDynamicsButton().getToggleState());

    // Both flags change before the one message is sent. JUCE delivers it later from the message
    // loop, so the test waits for the dynamics button and then expects the gate button to have
    // been updated in the same go.
    stutter.setDynamicsEnabled (true);
    stutter.setGateEnabled (false);
    stutter.sendChangeMessage();
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return panel->getDynamicsButton().getToggleState(); })) << "follows a change message";
    EXPECT_FALSE (panel->getGateButton().getToggleState());

    clickButton (panel->getGateButton());
    EXPECT_TRUE (stutter.isGateEnabled());
    clickButton (panel->getDynamicsButton());
    EXPECT_FALSE (stutter.isDynamicsEnabled());
    stutter.stopWorkerThreads();
}

TEST_F (RhythmPanels, ThePadSwitchesTheEffectOnWhileHeldWithLiveAndPlacesAndSizesTheGrain)
{
    for (const bool live : { true, false })
    {
        SCOPED_TRACE (live ? "Live on" : "Live off");
        StutterProcessor stutter;
        // Set before the pad is used, with the effect off, so that being enabled later can only
        // come from the press.
        stutter.getLiveParam().setValue (live ? 1.0f : 0.0f);
        stutter.getParam (StutterProcessor::enabledIndex)->setValue (0.0f);
        StutterUI::MeasureViewer pad (&stutter);
        pad.setSize (400, 100);

        press (pad, { 100.0f, 25.0f });
        EXPECT_TRUE (stutter.isEnabled());
        EXPECT_NEAR (stutter.getParam (StutterProcessor::positionIndex)->getValue(), 0.25f, 1.0e-4f);
        // The size snaps to the grain lengths the effect offers: high on the pad is long.
        EXPECT_GT (stutter.getParam (StutterProcessor::lengthIndex)->getValue(), 0.6f);
        // The parameter must report an ongoing change for as long as the pad is held, and stop on
        // release.
        EXPECT_TRUE (stutter.getParam (StutterProcessor::positionIndex)->isChanging());

        // The first two targets lie outside the pad and must be held to its corners, giving the
        // extreme position and size. A size of -1 marks a row whose snapped length is not checked.
        const struct
        {
            juce::Point<float> to;
            float position, size;
        } drags[] { { { -50.0f, -10.0f }, 0.0f, 1.0f }, { { 800.0f, 250.0f }, 1.0f, 0.0f }, { { 300.0f, 50.0f }, 0.75f, -1.0f } };

        for (const auto& d : drags)
        {
            dragTo (pad, { 100.0f, 25.0f }, d.to);
            EXPECT_NEAR (stutter.getParam (StutterProcessor::positionIndex)->getValue(), d.position, 1.0e-4f) << d.to.toString();

            if (d.size >= 0.0f)
            {
                EXPECT_NEAR (stutter.getParam (StutterProcessor::lengthIndex)->getValue(), d.size, 1.0e-4f) << d.to.toString();
            }
        }

        release (pad, { 100.0f, 25.0f }, { 300.0f, 50.0f });
        EXPECT_EQ (stutter.isEnabled(), ! live) << "with Live the effect runs only while the pad is held";
        EXPECT_FALSE (stutter.getParam (StutterProcessor::positionIndex)->isChanging());
        stutter.stopWorkerThreads();
    }
}

} // namespace rhythm_panel_tests
