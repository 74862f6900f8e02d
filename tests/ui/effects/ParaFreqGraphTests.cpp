/*
 * Drives the frequency graph against a real QuindleEQAP and checks level range, handle hits and
 * drags, band selection, menus, stored view choices and reuse of the curves picture. The fixture
 * pairs one equaliser with one 800 by 400 graph that points at it; a test sets parameters or sends
 * gestures, then reads the outcome from both sides. The bands take their knob values while audio
 * runs, so tests that look at the curve prepare the effect, run a silent second and then call
 * renderGraph, whereas handle positions follow the parameters straight away.
 */
#include "PanelTestSupport.h"
#include "effects/dynamics/EffectRunSupport.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "base/SharedConstants.h"
#include "effects/eq/QuindleEQAP.h"
#include "ui/effects/EditorViewSettings.h"
#include "ui/effects/ParaFreqGraph.h"
#include "ui/foundation/StyleSheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace para_freq_graph_tests
{
namespace
{
using namespace panel_testing;

// Bands are counted from 0 here. Bands 0 to 3 start out placed and band 4 is the lowest unset one,
// which the double-click and empty-graph tests depend on.
class ParaFreqGraphTest : public testing_support::TempDataFolderTest
{
protected:
    void SetUp() override
    {
        graph = std::make_unique<ParaFreqGraph> (&eq);
        // Pixel figures in the tests rest on this size: the lowest visible level lies at y = 400,
        // and the point (790, 5) is clear of the handles.
        graph->setSize (800, 400);
    }

    // The graph goes while the equaliser it points at is still alive. Tests may drop it earlier
    // themselves, as reset on an empty pointer does nothing.
    void TearDown() override { graph.reset(); }

    // Goes through the control's own range, so the result is in Hz even after skewFrequencyControl
    // has replaced that range.
    float bandHz (int b) { return eq.getBandParam (b, 0).convertFrom0to1 (eq.getBandParam (b, 0).getValue()); }
    float bandLevel (int b) { return ParaFreqGraph::handleLevel (eq.getBandParam (b, 1).getValue()); }
    float xOf (float hz) { return graph->valueToX (hz); }
    float yOf (float level) { return graph->valueToY (level); }

    /** Gives a band's first control a plain range skewed about 2 kHz: not the axis's mapping. */
    void skewFrequencyControl (int b)
    {
        juce::NormalisableRange<float> skewed (20.0f, 20000.0f);
        // This puts 2000 Hz at position 0.5 of the control. Code that handed a pixel's proportion
        // straight to the control would now set a different frequency from the one drawn there.
        skewed.setSkewForCentre (2000.0f);
        eq.getBandParam (b, 0).setRangeForMode (ParameterValueObject::unquantisedModeIndex, skewed, 0, true);
    }

    /** The frequency the Mel axis shows at pixel x. */
    float hzAt (float x) { return SharedConstants::melFrequencyRange().convertFrom0to1 (x / (float) graph->getWidth()); }

    // Declaration order matters: members are destroyed in reverse, so the graph goes before the
    // equaliser, and both go before the transport and style sheet.
    ScopedDefaultStyleSheet sheet;
    ScopedSharedTransport transport { 48000.0, 120.0, 4 };
    QuindleEQAP eq;
    std::unique_ptr<ParaFreqGraph> graph;
};

struct MenuLeaf
{
    int id;
    juce::String text;
};

/** Every item with an id in menu, nested ones included. */
void collectLeaves (const juce::PopupMenu& menu, std::vector<MenuLeaf>& out)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        // An item with a submenu is descended into and not listed itself. Id 0 marks what cannot
        // be chosen, such as separators and headings.
        if (item.subMenu != nullptr)
            collectLeaves (*item.subMenu, out);
        else if (item.itemID != 0)
            out.push_back ({ item.itemID, item.text });
    }
}

// Counts every item of the top level from 0. Null means either that index is past the end, with
// title left untouched, or that the item there has no submenu, with title already filled. The
// pointer belongs to menu, which must outlive it.
const juce::PopupMenu* subMenuAt (const juce::PopupMenu& menu, int index, juce::String* title = nullptr)
{
    int i = 0;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next(); ++i)
        if (i == index)
        {
            if (title != nullptr)
                *title = it.getItem().text;

            return it.getItem().subMenu.get();
        }

    return nullptr;
}
} // namespace

//==============================================================================
TEST (ParaFreqGraphRange, GrowsAtOnceHoldsThirtyRendersThenGlidesBack)
{
    struct Case
    {
        const char* name;
        float summedPeak;
        juce::Array<float> handles;
        float top, bottom;
    };

    // What one render from the resting +-24 range shows.
    const Case cases[] {
        { "flat curve, handles inside", 0.0f, { -19.0f, 0.0f, 19.0f }, 28.8f, -24.0f },
        { "peak of +30", 30.0f, { -20.0f, 20.0f }, 35.4f, -24.0f },
        { "handle at the lowest level", 0.0f, { -24.0f }, 29.04f, -26.4f },
        { "handle at the top level", 0.0f, { 24.0f }, 31.44f, -24.0f },
        { "deep dip of the curve alone", -60.0f, {}, 28.8f, -24.0f },
    };

    for (const auto& c : cases)
    {
        // A new range for each case, because update carries its hold count and ends over from one
        // call to the next.
        ParaFreqGraph::LevelRange range;
        // The outermost handle counts with a margin of 2.4, and the top gains a tenth of the span.
        // Peak 30 gives 30 + 54 / 10 = 35.4. A handle at -24 gives a bottom of -26.4 and a top of
        // 24 + 50.4 / 10 = 29.04. A handle at 24 gives 26.4 + 50.4 / 10 = 31.44.
        const auto needed = ParaFreqGraph::neededRange (c.summedPeak, c.handles);
        range.update (needed.getEnd(), needed.getStart());
        EXPECT_NEAR (range.top, c.top, 1.0e-3f) << c.name;
        EXPECT_NEAR (range.bottom, c.bottom, 1.0e-3f) << c.name;
    }

    // After the peak goes the range holds for 30 renders, then glides 10 % a render to 28.8.
    ParaFreqGraph::LevelRange range;
    const auto peak = ParaFreqGraph::neededRange (30.0f, {});
    const auto flat = ParaFreqGraph::neededRange (0.0f, {});
    range.update (peak.getEnd(), peak.getStart());

    for (int i = 0; i < 30; ++i)
    {
        // These thirty updates use up the hold. The top has to stay put exactly, and the assert
        // stops at the first render that moves it.
        range.update (flat.getEnd(), flat.getStart());
        ASSERT_FLOAT_EQ (range.top, 35.4f) << "render " << i;
    }

    range.update (flat.getEnd(), flat.getStart());
    // The 31st update is the first to move: 31.86 + 2.88 = 34.74.
    EXPECT_NEAR (range.top, 0.9f * 35.4f + 0.1f * 28.8f, 1.0e-4f);

    // Closing a tenth of the gap each time only approaches 28.8, so the exact comparison ends the
    // loop through the final snap. The limit of 200 keeps a range that does not snap from looping
    // forever.
    for (int i = 0; i < 200 && range.top != 28.8f; ++i)
        range.update (flat.getEnd(), flat.getStart());

    EXPECT_FLOAT_EQ (range.top, 28.8f) << "snaps onto the target";
    EXPECT_FLOAT_EQ (range.bottom, -24.0f);
    EXPECT_EQ (range.hold, 30) << "a fresh hold once at rest";
}

TEST_F (ParaFreqGraphTest, RenderedRangeFollowsHandlesButNotDips)
{
    // One low-pass band alone: its fall far below -24 leaves the bottom there.
    for (int b = 1; b < QuindleEQAP::numBands; ++b)
        eq.getBand (b)->bandSet = false;

    eq.setBandFilterMode (0, FilterMode::lowPass);
    // Position 0.5 keeps the band's handle well inside the range, so only the falling curve could
    // push the bottom down.
    eq.getBandParam (0, 1).setValueInternal (0.5f, false);
    effect_testing::prepareEffect (eq, 48000.0, 512);
    effect_testing::runSilentSecond (eq, 512); // the band takes its knobs (about 94 Hz)
    graph->renderGraph();
    EXPECT_FLOAT_EQ (graph->getLevelRange().bottom, -24.0f);
    EXPECT_NEAR (graph->getLevelRange().top, 28.8f, 1.0e-3f);
    // The path is held in levels, not pixels, so getY, the smallest y of its bounds, is the lowest
    // level the curve reaches.
    EXPECT_LT (graph->getSummedPath().getBounds().getY(), -24.0f) << "the curve does dip below the range";

    // Its handle at the lowest level widens the range down at once.
    eq.getBandParam (0, 1).setValueInternal (0.0f, false);
    // No audio runs before this render: the handle's level comes from the parameter, not from the
    // filter the band has settled on.
    graph->renderGraph();
    EXPECT_NEAR (graph->getLevelRange().bottom, -26.4f, 1.0e-3f);
    EXPECT_NEAR (graph->valueToY (-26.4f), 400.0f, 0.01f);
}

//==============================================================================
TEST_F (ParaFreqGraphTest, APressWithinSixteenPixelsOfEitherHandleSelectsAndMovesTheBand)
{
    // Band 2's second control is modulated, so its two handles lie apart.
    eq.getBandParam (2, 1).setValueInternal (0.5f, false);
    eq.getBandParam (2, 1).applyModulationSum (0.2f);
    const auto base = graph->getBaseHandle (2);
    const auto modulated = graph->getModulatedHandle (2);
    // With the handles more than 60 pixels apart, a point 17 pixels from one is at least 43 from
    // the other. A near miss of one handle therefore cannot count as a hit on its twin.
    ASSERT_GT (modulated.getDistanceFrom (base), 60.0f);

    struct Case
    {
        const char* name;
        juce::Point<float> handle, offset;
        bool hit;
    };

    // The reach is a radius: 11.3 pixels both ways is the square root of 2 * 11.3 * 11.3, about
    // 15.98, just inside 16.
    const Case cases[] {
        { "base, 16 right", base, { 16.0f, 0.0f }, true },
        { "base, 16 up", base, { 0.0f, -16.0f }, true },
        { "base, on the diagonal", base, { 11.3f, 11.3f }, true },
        { "base, 17 right", base, { 17.0f, 0.0f }, false },
        { "base, 17 down", base, { 0.0f, 17.0f }, false },
        { "modulated, 16 left", modulated, { -16.0f, 0.0f }, true },
        { "modulated, 17 left", modulated, { -17.0f, 0.0f }, false },
    };

    for (const auto& c : cases)
    {
        const auto savedHz = bandHz (2);
        const auto savedValue = eq.getBandParam (2, 1).getValue();
        // Starting on band 0 tells the outcomes apart: a hit must change the equaliser's selection
        // to 2, and a miss must leave it at 0 although the graph itself drops to -1.
        eq.selectBand (0);
        const auto p = c.handle + c.offset;
        // Press and release share one point with no drag between them, so the press alone has to
        // move the band.
        press (*graph, p);
        release (*graph, p, p);

        if (c.hit)
        {
            EXPECT_EQ (graph->getSelectedBand(), 2) << c.name;
            EXPECT_EQ (eq.getSelectedBand(), 2) << c.name;
            EXPECT_NEAR (bandHz (2), hzAt (p.x), hzAt (p.x) * 0.01f) << c.name << ": the band comes to the pointer";
            EXPECT_NEAR (bandLevel (2), ParaFreqGraph::handleLevel (graph->yToProportion (p.y)), 0.05f) << c.name;
        }
        else
        {
            EXPECT_EQ (graph->getSelectedBand(), -1) << c.name;
            EXPECT_EQ (eq.getSelectedBand(), 0) << c.name << ": the equaliser keeps its selection";
            EXPECT_FLOAT_EQ (bandHz (2), savedHz) << c.name;
        }

        // Put the band back for the next case.
        eq.getBandParam (2, 0).setUnnormalisedValue (savedHz);
        // The table's points were worked out before the loop. Value and modulation both have to
        // return, or the handles would no longer lie where the later cases press.
        eq.getBandParam (2, 1).setValueInternal (savedValue, false);
        eq.getBandParam (2, 1).applyModulationSum (0.2f);
    }
}

TEST_F (ParaFreqGraphTest, PressAndDragPlaceTheBandAtThePointersFrequency)
{
    // What is drawn at a pixel and what a press there sets must be the same frequency,
    // whatever mapping the band's control has: the axis's own, or a plain skewed one.
    for (const bool skewed : { false, true })
    {
        if (skewed)
            skewFrequencyControl (1);

        for (const float target : { 500.0f, 2000.0f, 9000.0f, 60.0f })
        {
            // Read again for each target, since the previous drag, and possibly the new range, has
            // moved the handle.
            const auto start = graph->getBaseHandle (1);
            drag (*graph, start, { { (start.x + xOf (target)) / 2.0f, start.y }, { xOf (target), start.y } });
            EXPECT_EQ (graph->getSelectedBand(), 1);
            EXPECT_NEAR (bandHz (1), target, target * 0.01f) << target << (skewed ? " (skewed control)" : "");
            EXPECT_NEAR (graph->getBaseHandle (1).x, xOf (target), 1.0f) << "drawn where it was dropped";
        }
    }

    // A drag after a press away from every handle changes nothing.
    const auto before = bandHz (1);
    drag (*graph, { 790.0f, 5.0f }, { { xOf (2000.0f), 5.0f } });
    EXPECT_EQ (graph->getSelectedBand(), -1);
    EXPECT_FLOAT_EQ (bandHz (1), before);
}

TEST_F (ParaFreqGraphTest, OverlappingBandsGoToTheLowerNumberedOne)
{
    for (const int b : { 3, 1 })
    {
        // The frequency is handed over in Hz, which works even where two controls have different
        // ranges; the level goes over as a plain 0 to 1 value.
        eq.getBandParam (b, 0).setUnnormalisedValue (eq.getBandParam (2, 0).convertFrom0to1 (eq.getBandParam (2, 0).getValue()));
        eq.getBandParam (b, 1).setValueInternal (eq.getBandParam (2, 1).getValue(), false);
    }

    // Bands 1, 2 and 3 now share one spot. Band 1 has to win, and once it is unset band 2 has to
    // win over 3.
    EXPECT_EQ (graph->bandAt (graph->getBaseHandle (2)), 1);
    eq.getBand (1)->bandSet = false;
    EXPECT_EQ (graph->bandAt (graph->getBaseHandle (2)), 2) << "an unplaced band has no handles";
}

TEST_F (ParaFreqGraphTest, DoubleClickSelectsANearBandOrPlacesTheLowestFreeOne)
{
    auto doubleClickAt = [this] (juce::Point<float> p)
    { graph->mouseDoubleClick (at (*graph, p, p, false, juce::ModifierKeys::leftButtonModifier, 2)); };

    // Near band 2 (a few pixels right, a few below its handle): it is selected, not moved.
    const auto near = graph->getModulatedHandle (2) + juce::Point<float> (4.0f, 6.0f);
    // The offset of (4, 6) is about 7.2 pixels, inside the 16 pixel reach of the handle.
    const auto hz = bandHz (2);
    doubleClickAt (near);
    EXPECT_EQ (graph->getSelectedBand(), 2);
    EXPECT_EQ (eq.getSelectedBand(), 2);
    EXPECT_FLOAT_EQ (bandHz (2), hz);
    // Had the click counted as an empty spot, band 4 would have been placed.
    EXPECT_FALSE (eq.getBand (4)->bandSet.load());

    // Away from every band: band 4, the lowest unset one, comes to the pointer (its
    // control mapped unlike the axis).
    skewFrequencyControl (4);
    const juce::Point<float> empty (xOf (2000.0f), yOf (12.0f));
    // A precondition: with a handle in reach, the double click would select that band and place
    // nothing.
    ASSERT_EQ (graph->bandAt (empty), -1);
    doubleClickAt (empty);
    EXPECT_TRUE (eq.getBand (4)->bandSet.load());
    EXPECT_TRUE (eq.getBand (4)->bandEnabled.load());
    EXPECT_NEAR (bandHz (4), 2000.0f, 20.0f);
    EXPECT_NEAR (bandLevel (4), 12.0f, 0.1f);
    EXPECT_EQ (graph->getSelectedBand(), 4);
    EXPECT_EQ (eq.getSelectedBand(), 4);
    // A band's first control is parameter 2 + 4 * b, so band 4 gives 18.
    EXPECT_EQ (graph->getXParam(), eq.getParam (18));

    // With all ten placed, an empty spot does nothing.
    for (int b = 0; b < QuindleEQAP::numBands; ++b)
        eq.getBand (b)->bandSet = true;

    // Every parameter is kept for comparison, not just those of the bands, so that a stray write
    // anywhere shows up.
    std::vector<float> before;
    for (int i = 0; i < eq.getNumParams(); ++i)
        before.push_back (eq.getParam (i)->getValue());

    doubleClickAt ({ xOf (15000.0f), yOf (-20.0f) });
    EXPECT_EQ (eq.getSelectedBand(), 4);

    for (int i = 0; i < eq.getNumParams(); ++i)
        EXPECT_EQ (eq.getParam (i)->getValue(), before[(size_t) i]) << i;
}

TEST_F (ParaFreqGraphTest, SelectingABandBindsItsFirstTwoControls)
{
    int told = 0;
    graph->onBandSelected = [&] { ++told; };

    // The graph starts on band 0 with its axes still on their construction indexes.
    for (const int b : { 3, 0, 9 })
    {
        // Each call really changes the band, from 0 to 3, back to 0 and on to 9, so the callback
        // is expected once per call. Band 9, the last, owns parameters 38 and 39 as its first two.
        graph->selectBand (b);
        EXPECT_EQ (graph->getXParam(), eq.getParam (2 + 4 * b)) << b;
        EXPECT_EQ (graph->getYParam(), eq.getParam (3 + 4 * b)) << b;
        EXPECT_EQ (eq.getSelectedBand(), b);
    }

    EXPECT_EQ (told, 3);
    graph->selectBand (9);
    EXPECT_EQ (told, 3) << "the selected band again changes nothing";

    // Nothing outside the bands; -1 selects none and leaves the axes.
    for (const int bad : { 10, -5, 1000 })
    {
        // Accepted values are 0 to 9 and -1. A refused index, such as 10, just past the last band,
        // must leave both the graph and the equaliser where they were.
        graph->selectBand (bad);
        EXPECT_EQ (graph->getSelectedBand(), 9) << bad;
        EXPECT_EQ (eq.getSelectedBand(), 9) << bad;
    }

    graph->selectBand (-1);
    EXPECT_EQ (eq.getSelectedBand(), -1);
    EXPECT_EQ (graph->getXParam(), eq.getParam (38));
    eq.selectBand (10);
    EXPECT_EQ (eq.getSelectedBand(), -1) << "the equaliser ignores it too";
}

//==============================================================================
TEST_F (ParaFreqGraphTest, BandMenuRoutesEveryEntryToTheControlOfItsSubmenu)
{
    auto& first = eq.getBandParam (1, 0);
    auto& second = eq.getBandParam (1, 1);

    // Both controls get the same beat and pitch ranges, and the comparison below expects their
    // menus to match entry by entry.
    for (auto* p : { &first, &second })
    {
        p->setRangeForMode (ParameterValueObject::beatModeIndex, { 0.0f, 4.0f }, 0, false);
        p->setRangeForMode (ParameterValueObject::pitchModeIndex, { -24.0f, 24.0f }, 0, true);
    }

    const auto menu = graph->buildBandContextMenu (&first, &second);
    juce::String firstTitle, secondTitle;
    const auto* firstMenu = subMenuAt (menu, 0, &firstTitle);
    const auto* secondMenu = subMenuAt (menu, 1, &secondTitle);
    ASSERT_NE (firstMenu, nullptr);
    ASSERT_NE (secondMenu, nullptr);
    // Titles are the names cut to ten characters; substring leaves a shorter name whole.
    EXPECT_EQ (firstTitle, first.getParamName().substring (0, 10));
    EXPECT_EQ (secondTitle, second.getParamName().substring (0, 10));
    EXPECT_EQ (subMenuAt (menu, 2), nullptr) << "two submenus only";

    // The first control's entries: learn, both quantisations, base key, mods and invert.
    juce::StringArray titles;
    for (juce::PopupMenu::MenuItemIterator it (*firstMenu); it.next();)
        titles.add (it.getItem().text);
    EXPECT_EQ (titles.joinIntoString ("|"), "Learn|Beat Quantization|Pitch Quantization|Base Key|Mods|Invert");

    std::vector<MenuLeaf> a, b;
    collectLeaves (*firstMenu, a);
    collectLeaves (*secondMenu, b);
    ASSERT_EQ (a.size(), b.size());
    ASSERT_GT (a.size(), 40u);

    for (size_t i = 0; i < a.size(); ++i)
    {
        // The id alone has to tell which control is meant, so the first menu's ids must stay below
        // the offset. An entry such as 60005 becomes 60005 plus the offset in the second menu, and
        // the handler must undo that shift.
        EXPECT_LT (a[i].id, ParaFreqGraph::secondControlIdOffset) << a[i].text;
        EXPECT_EQ (b[i].id, a[i].id + ParaFreqGraph::secondControlIdOffset) << b[i].text << ": nested ids move too";
    }

    struct Case
    {
        const char* name;
        int id;
        // Turns the setting an entry acts on into text, so that one loop can compare values of
        // different types before and after.
        std::function<juce::String (MidiParam&)> state;
    };

    auto vo = [] (MidiParam& p) { return p.getValueObject(); };
    const Case cases[] {
        { "pitch scale", 42741, [&] (MidiParam& p) { return juce::String (vo (p)->pitchQuantisation.load()); } },
        { "base key", 60005, [&] (MidiParam& p) { return juce::String (vo (p)->getMode (ParameterValueObject::pitchModeIndex).baseKey); } },
        { "beat", 50003, [&] (MidiParam& p) { return juce::String (vo (p)->beatQuantisation.load()); } },
        { "invert", 12, [] (MidiParam& p) { return juce::String ((int) p.isInverted()); } },
    };

    for (const auto& c : cases)
    {
        // Each control receives each entry once. Invert is a toggle, so a second visit would flip
        // it back and hide the change.
        for (const bool inSecond : { true, false })
        {
            auto& chosen = inSecond ? second : first;
            auto& other = inSecond ? first : second;
            const auto& leaves = inSecond ? b : a;
            const int id = c.id + (inSecond ? ParaFreqGraph::secondControlIdOffset : 0);
            // Only ids that the menu really offers are sent on, which ties the handler's cases to
            // the menu that was built.
            ASSERT_TRUE (std::any_of (leaves.begin(), leaves.end(), [id] (const MenuLeaf& l) { return l.id == id; })) << c.name;

            const auto chosenBefore = c.state (chosen), otherBefore = c.state (other);
            graph->handleBandContextMenuResult (id, &first, &second);
            EXPECT_NE (c.state (chosen), chosenBefore) << c.name << (inSecond ? " (second)" : " (first)");
            EXPECT_EQ (c.state (other), otherBefore) << c.name << (inSecond ? " (second)" : " (first)");
        }
    }

    // A dismissed menu or a title does nothing.
    const auto inverted = second.isInverted();
    graph->handleBandContextMenuResult (0, &first, &second);
    graph->handleBandMenuResult (12, nullptr);
    EXPECT_EQ (second.isInverted(), inverted);
}

TEST_F (ParaFreqGraphTest, CrossfadeControlsOfferTheInvertedStyleByName)
{
    auto& p = eq.getBandParam (0, 1);
    auto textOf12 = [this, &p]
    {
        // The menu is built again on each call, so it follows the control's present name. The word
        // returned at the end makes a lost entry fail the comparison.
        std::vector<MenuLeaf> leaves;
        collectLeaves (graph->buildBandParameterMenu (&p), leaves);

        for (const auto& l : leaves)
            if (l.id == 12)
                return l.text;

        return juce::String ("missing");
    };

    EXPECT_EQ (textOf12(), "Invert");
    p.setParamName ("Crossfade 1");
    EXPECT_EQ (textOf12(), "Hamster Style (inverted)");
}

//==============================================================================
TEST_F (ParaFreqGraphTest, ViewKeysFallBackWhenStoredBadlyAndAreWrittenBack)
{
    // A graph writes its view choices as it is destroyed. Dropping this one first gets that write
    // out of the way before the cases store their own, and leaves the graphs built below as the
    // only ones setting the analysers' length.
    graph.reset();
    effect_testing::prepareEffect (eq, 48000.0, 512);

    struct Case
    {
        const char* name;
        juce::var display, colour, length;
        int expectedDisplay, expectedColour, expectedLength;
    };

    // Only whole numbers from 0 to 2 count; anything else falls back to 1, 2 and 1. Colour 3 is
    // one past the end, 1.5 is refused and not rounded, and the text "2" is not converted, whereas
    // the double 2.0 is taken as 2.
    const Case cases[] {
        { "nothing stored", {}, {}, {}, 1, 2, 1 },
        { "stored choices", 0, 1, 2, 0, 1, 2 },
        { "text", "2", "x", "long", 1, 2, 1 },
        { "negative", -5, -1, -5, 1, 2, 1 },
        { "huge", 1.0e9, 3, 1.0e9, 1, 2, 1 },
        { "fraction", 1.5, 0.5, 0.25, 1, 2, 1 },
        { "whole double", 2.0, 0.0, 0.0, 2, 0, 0 },
    };

    std::array<int, 3> sizeForLength {};

    for (const auto& c : cases)
    {
        {
            // The inner block ends this object's life before the graph reads the same keys.
            // Setting all three each time replaces what the previous graph wrote on its way out.
            EditorViewSettings settings (eq.getName());
            settings.set ("fft_display", c.display);
            settings.set ("fft_color", c.colour);
            settings.set ("fft_length", c.length);
        }

        ParaFreqGraph g (&eq);
        auto& options = g.getGraphOptions();
        EXPECT_EQ (options.getDisplayMode(), c.expectedDisplay) << c.name;
        EXPECT_EQ (options.getColourMode(), c.expectedColour) << c.name;
        EXPECT_EQ (options.getLengthIndex(), c.expectedLength) << c.name;
        EXPECT_TRUE (options.getTypeButton (c.expectedDisplay).getToggleState()) << c.name;

        const auto size = eq.getOutputAnalyser().getFFTSize();
        EXPECT_GT (size, 0) << c.name;
        EXPECT_EQ (eq.getInputAnalyser().getFFTSize(), size) << c.name;
        EXPECT_EQ (eq.getDiffAnalyser().getFFTSize(), size) << c.name;
        sizeForLength[(size_t) c.expectedLength] = size;
    }

    EXPECT_LT (sizeForLength[0], sizeForLength[1]);
    EXPECT_LT (sizeForLength[1], sizeForLength[2]);

    // Choices made in the options go back under the same keys when the graph goes.
    {
        ParaFreqGraph g (&eq);
        // Calling onClick directly runs the handler at once, so there is no message loop to wait
        // for.
        g.getGraphOptions().getTypeButton (2).onClick();
        g.getGraphOptions().getColourButton (0).onClick();
        g.getGraphOptions().getLengthButton (0).onClick();
    }

    // Opened after the block above, once the graph has gone and stored its choices. The default of
    // -1 is not a valid choice, so a missing key cannot pass for one.
    EditorViewSettings settings (eq.getName());
    EXPECT_EQ ((int) settings.get ("fft_display", -1), 2);
    EXPECT_EQ ((int) settings.get ("fft_color", -1), 0);
    EXPECT_EQ ((int) settings.get ("fft_length", -1), 0);
}

TEST_F (ParaFreqGraphTest, ALengthChosenInTheOptionsReachesAllThreeSpectra)
{
    graph.reset();
    effect_testing::prepareEffect (eq, 48000.0, 512);
    graph = std::make_unique<ParaFreqGraph> (&eq);
    auto& options = graph->getGraphOptions();

    for (const int length : { 0, 2, 1 })
    {
        options.getLengthButton (length).onClick();
        const auto size = eq.getOutputAnalyser().getFFTSize();
        EXPECT_EQ (eq.getInputAnalyser().getFFTSize(), size) << length;
        EXPECT_EQ (eq.getDiffAnalyser().getFFTSize(), size) << length;
        for (auto* view : { &graph->getInputView(), &graph->getOutputView(), &graph->getDiffView() })
            EXPECT_EQ (view->getOptions().getLengthIndex(), length);
    }
}

TEST_F (ParaFreqGraphTest, OptionsAndFftButtonShowTheChosenSpectra)
{
    auto& fft = graph->getFftButton();
    EXPECT_TRUE (fft.isVisible());
    EXPECT_EQ (fft.getBounds(), juce::Rectangle<int> (20, 0, 20, 20));
    // Calling onClick does not flip the toggle as a real click can, so the state is set
    // beforehand, without a notification that would run handlers early.
    fft.setToggleState (true, juce::dontSendNotification);
    fft.onClick();
    EXPECT_TRUE (graph->getGraphOptions().isVisible());
    // The panel opens 4 pixels beyond the button's right edge at 40 and ends at x = 210, y = 200.
    // The press at (700, 300) below therefore falls outside it.
    EXPECT_EQ (graph->getGraphOptions().getBounds(), juce::Rectangle<int> (44, 0, 166, 200));

    // A press anywhere closes the options.
    press (*graph, { 700.0f, 300.0f });
    release (*graph, { 700.0f, 300.0f }, { 700.0f, 300.0f });
    EXPECT_FALSE (graph->getGraphOptions().isVisible());
    EXPECT_FALSE (fft.getToggleState());

    // Choices reach the three views' own options; "Diff" shows only the difference view.
    graph->getGraphOptions().getTypeButton (2).onClick();
    for (auto* view : { &graph->getInputView(), &graph->getOutputView(), &graph->getDiffView() })
        EXPECT_EQ (view->getOptions().getDisplayMode(), 2);
    EXPECT_TRUE (graph->getDiffView().isDiffMode());
    EXPECT_FALSE (graph->getOutputView().isDiffMode());

    graph->setSize (100, 80);
    EXPECT_FALSE (fft.isVisible()) << "no room beside the info button";
}

TEST_F (ParaFreqGraphTest, AnEmptyGraphIgnoresPaintingAndGestures)
{
    // With no width or height, pixel positions have no proportion to stand for. No gesture may
    // turn that into a parameter change, nor may painting fail.
    graph->setSize (0, 0);
    const auto hz = bandHz (0);
    graph->renderGraph();
    paintOf (*graph);
    press (*graph, { 0.0f, 0.0f });
    dragTo (*graph, { 0.0f, 0.0f }, { 5.0f, 5.0f });
    release (*graph, { 0.0f, 0.0f }, { 5.0f, 5.0f });
    graph->mouseDoubleClick (at (*graph, { 0.0f, 0.0f }, { 0.0f, 0.0f }, false, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_FLOAT_EQ (bandHz (0), hz);
    EXPECT_FALSE (eq.getBand (4)->bandSet.load());
    // A plain division of 10 by a height of 0 would be infinite.
    EXPECT_TRUE (std::isfinite (graph->yToProportion (10.0f)));
}

// Each change is applied on top of the earlier ones and the kept graph renders once. Its paint
// count shows whether the picture was reused, and a pixel comparison with a newly built graph in
// the same state shows that it is not stale.
TEST_F (ParaFreqGraphTest, TheKeptCurvesPictureIsPaintedAgainWhenAnythingInItChanges)
{
    effect_testing::prepareEffect (eq, 48000.0, 512);

    // Handles between -8 and +10 and a summed curve under +24 keep the level range at
    // -24..28.8, so a graph made afresh shows the same range as the kept one.
    for (int b = 0; b < QuindleEQAP::numBands; ++b)
    {
        eq.getBand (b)->bandSet = true;
        eq.getBand (b)->bandEnabled = true;
        // Spreads the bands from position 0.05 for band 0 to 0.86 for band 9, so their handles lie
        // side by side along the axis.
        eq.getBandParam (b, 0).setValueInternal (0.05f + 0.09f * (float) b, false);
        eq.getBandParam (b, 1).setValueInternal (b % 2 == 0 ? 0.7f : 0.35f, false);
    }

    // The curves alone: the analysers are drained after every run of audio, so that no
    // view (a fresh graph's starts running) has a spectrum to show.
    auto runAndDrain = [&]
    {
        effect_testing::runSilentSecond (eq, 512);

        for (auto* analyser : { &eq.getInputAnalyser(), &eq.getOutputAnalyser(), &eq.getDiffAnalyser() })
            while (analyser->getNumQueuedSamples() > 0)
                analyser->getSpectrum (16, true);
    };

    auto withoutSpectra = [] (ParaFreqGraph& g) -> ParaFreqGraph&
    {
        // A negative timeout waits until the thread has ended, so no view renders or takes samples
        // from an analyser after this.
        for (auto* view : { &g.getInputView(), &g.getOutputView(), &g.getDiffView() })
            view->stopThread (-1);

        return g;
    };

    // The views stop before any audio runs, and one render follows, so the first case, which
    // changes nothing, already has a picture to reuse.
    withoutSpectra (*graph).selectBand (3);
    runAndDrain();
    graph->renderGraph();

    auto rendered = [] (ParaFreqGraph& g)
    {
        g.renderGraph();
        // A juce::Image shares its pixels when copied by value. The deep copy keeps this picture
        // unchanged by later renders.
        return g.getShownImage().createCopy();
    };

    auto differingPixels = [] (const juce::Image& a, const juce::Image& b)
    {
        // Pictures of different size give -1, which also fails the check for 0.
        if (a.getBounds() != b.getBounds())
            return -1;

        int count = 0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

        return count;
    };

    struct Case
    {
        const char* change;
        bool repaints;
        std::function<void()> apply;
    };

    const Case cases[] {
        { "nothing", false, [] {} },
        { "a band moved", true, [&] { eq.getBandParam (5, 0).setValueInternal (0.3f, false); } },
        { "a band's level", true, [&] { eq.getBandParam (2, 1).setValueInternal (0.6f, false); } },
        { "a band modulated", true, [&] { eq.getBandParam (3, 1).applyModulationSum (0.1f); } },
        { "a band switched off", true, [&] { eq.getBand (6)->bandEnabled = false; } },
        { "another band selected", true, [&] { graph->selectBand (4); } },
        { "a band's colour", true, [&] { sheet.get().setColour (StyleSheet::firstEqualiserBandColourId + 1, juce::Colours::white); } },
        { "the colour scheme", true, [&]
          {
              sheet.get().setSeedColour (juce::Colours::orange);
              graph->sendLookAndFeelChange();
          } },
        { "the size", true, [&] { graph->setSize (640, 320); } },
        { "nothing again", false, [] {} },
    };

    for (const auto& c : cases)
    {
        c.apply();
        runAndDrain(); // the bands take their knobs
        // Read just before the render, so the difference covers that one call; a change must cost
        // exactly one paint, not several.
        const auto paintsBefore = graph->getNumCurvePaints();
        const auto kept = rendered (*graph);
        EXPECT_EQ (graph->getNumCurvePaints() - paintsBefore, c.repaints ? 1 : 0) << c.change;

        ParaFreqGraph fresh (&eq);
        fresh.setSize (graph->getWidth(), graph->getHeight());
        // The selection shows in the picture, so the new graph takes it over. The equaliser is
        // already on that band and is not disturbed.
        withoutSpectra (fresh).selectBand (graph->getSelectedBand());
        EXPECT_EQ (differingPixels (kept, rendered (fresh)), 0) << c.change;
    }
}

} // namespace para_freq_graph_tests
