/*
 * Drives the filter graph as a user would, through its choosers, its info button and mouse drags,
 * and compares what it shows with the filter's mode, topology and parameters. A choice or a
 * pointer position becomes a parameter value or a topology request on the processor, and the graph
 * catches up either at once or when a change message arrives. Tests that depend on that message
 * run the message loop until it has come. Selector item ids are the topology index plus one, so
 * topology 13 is item 14. Further tests check the sound after a drag and repeat the drags on
 * effects that embed the filter.
 */
#include "PanelTestSupport.h"

#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "base/SharedConstants.h"
#include "effects/drive/BitCrusherProcessor.h"
#include "effects/filter/SweepwellProcessor.h"
#include "effects/time/DelayProcessor.h"
#include "ui/effects/BitCrusherUI.h"
#include "ui/effects/DelayUI.h"
#include "ui/effects/FilterGraph.h"
#include "ui/effects/SweepwellUI.h"

#include <gtest/gtest.h>

namespace filter_graph_tests
{
namespace
{
using namespace panel_testing;
using S = SweepwellProcessor;

const auto& mel() { return SharedConstants::melFrequencyRange(); }

class FilterGraphs : public testing_support::TempDataFolderTest
{
protected:
    // Declared before the filter, so it is set up first and destroyed last. The graphs are locals
    // of the tests and therefore live entirely within its lifetime.
    ScopedDefaultStyleSheet sheet;
    SweepwellProcessor filter;

    // A topology choice is only a request until the filter takes it over, so the pending index
    // wins while there is one. Reading getTopologyIndex alone straight after a choice could return
    // the previous model.
    int requested()
    {
        auto& h = filter.getFilter();
        return h.isTopologyPending() ? h.getPendingTopologyIndex() : h.getTopologyIndex();
    }

    // The synchronous notification runs the selector's listeners before this returns, so a test
    // can check the request on its next line. The id is the topology index plus one.
    static void chooseTopology (FilterGraph& g, int id) { g.getTopologySelector().setSelectedId (id, juce::sendNotificationSync); }

    // Picks a type as a popup menu would, by its position counted from 1 and not by its id. In the
    // plain list id 7 sits at index 4, so the result passed on is 5. The assertion leaves only
    // this helper when the id is not listed; the calling test carries on with its own checks.
    static void chooseType (FilterGraph& g, int id)
    {
        auto& types = g.getTypeSelector();
        const auto index = types.indexOfId (id);
        ASSERT_GE (index, 0) << id;
        types.handlePopupResult (index + 1);
    }

    static std::vector<int> typeIds (FilterGraph& g)
    {
        std::vector<int> ids;

        for (int i = 0; i < g.getTypeSelector().getNumItems(); ++i)
            ids.push_back (g.getTypeSelector().getItemId (i));

        return ids;
    }

    // The parameter stores a proportion from 0 to 1; its own range turns that into Hz, so the
    // comparison also covers the mapping.
    static float paramHz (MidiParam& p) { return p.convertFrom0to1 (p.getValue()); }
};

TEST_F (FilterGraphs, EachTopologyItemRequestsItsModelAndOffersItsTypes)
{
    FilterGraph graph (&filter);
    graph.setSize (600, 300);

    // The lists are compared in display order, which is why 7 stands between 4 and 5. They share
    // no id, so a switch between a plain and a morph topology always leaves the old type without
    // an item.
    const std::vector<int> plain { 1, 2, 3, 4, 7, 5, 6 }, morph { 9, 10, 11 };
    const std::pair<const char*, int> table[] { { "Clean", 13 }, { "Analog", 1 }, { "Morph", 18 }, { "Metamorph", 14 }, { "Warm", 2 }, { "Harsh", 7 }, { "Vintage Ladder", 11 }, { "Fat Ladder", 12 }, { "Metallic", 10 }, { "Mirror", 16 }, { "Harmonic", 8 }, { "Formant", 15 } };

    auto& chooser = graph.getTopologySelector();
    // The loop below indexes the table by chooser position, so a different item count has to end
    // the test here before it could read past the twelve rows.
    ASSERT_EQ (chooser.getNumItems(), 12);

    for (int i = 0; i < chooser.getNumItems(); ++i)
    {
        const auto [text, topology] = table[i];
        SCOPED_TRACE (text);
        EXPECT_EQ (chooser.getItemText (i), text);
        chooseTopology (graph, chooser.getItemId (i));
        EXPECT_EQ (requested(), topology);
        // A choice made in the graph itself shows at once, even while the filter still holds it as
        // pending. A topology set directly on the filter shows only after the change message.
        EXPECT_EQ (graph.getShownTopology(), topology);
        EXPECT_EQ (typeIds (graph), (topology == 14 || topology == 18) ? morph : plain);
        EXPECT_EQ (graph.getTypeSelector().getSelectedId(), filter.getFilter().getFilterMode()) << "the chooser shows the mode the filter has";
    }
}

TEST_F (FilterGraphs, ATypeThatTheNewTopologyLacksBecomesItsFirstAndAPendingSwitchIgnoresTypeChoices)
{
    FilterGraph graph (&filter);
    graph.setSize (600, 300);

    chooseTopology (graph, 14); // Clean
    chooseType (graph, 7); // Peak
    ASSERT_EQ (filter.getFilter().getFilterMode(), 7);

    // The filter is still in mode 7, which the morph list lacks, so the switch must move both the
    // filter and the selector to 9, the first morph id.
    chooseTopology (graph, 19); // Morph
    EXPECT_EQ (filter.getFilter().getFilterMode(), 9) << "LP-BP-HP";
    EXPECT_EQ (graph.getTypeSelector().getSelectedId(), 9);

    chooseType (graph, 11);
    EXPECT_EQ (filter.getFilter().getFilterMode(), 11);

    chooseTopology (graph, 14); // back to Clean
    EXPECT_EQ (filter.getFilter().getFilterMode(), 1) << "LP";

    chooseType (graph, 2);
    ASSERT_EQ (filter.getFilter().getFilterMode(), 2);

    // Another topology requested elsewhere and not yet shown: a type choice now is ignored.
    filter.setTopology (11);
    // Topologies 13 and 11 both offer id 4, so the selector finds the item and the pending switch
    // is the only reason left for the filter to stay in mode 2.
    chooseType (graph, 4);
    EXPECT_EQ (filter.getFilter().getFilterMode(), 2);

    // Once the change message arrives the graph shows the new topology and types work again.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return graph.getShownTopology() == 11; }));
    EXPECT_EQ (graph.getTopologySelector().getSelectedId(), 12);
    chooseType (graph, 4);
    EXPECT_EQ (filter.getFilter().getFilterMode(), 4);
}

TEST_F (FilterGraphs, OpensOnThePendingTopologyAndWithNoSelectionForOneWithoutAnItem)
{
    // No message loop runs between this request and the graph's construction, so the graph has to
    // read the pending index by itself instead of waiting for a message.
    filter.setTopology (11);
    ASSERT_TRUE (filter.getFilter().isTopologyPending());
    FilterGraph pending (&filter);
    EXPECT_EQ (pending.getTopologySelector().getSelectedId(), 12);
    EXPECT_EQ (pending.getShownTopology(), 11);

    // A stored index no chooser lists: no selection, and the types still follow the filter.
    juce::ValueTree stored ("state");
    // The chooser's topologies include 16 and 18 but not 17. A combo box reports id 0 when nothing
    // is selected, which is what the graph must show here.
    stored.setProperty ("topology", 17, nullptr);
    stored.setProperty ("filterType", 3, nullptr);
    filter.loadExtraState (stored);
    FilterGraph unlisted (&filter);
    EXPECT_EQ (unlisted.getTopologySelector().getSelectedId(), 0);
    EXPECT_EQ (filter.getFilter().getFilterMode(), 3) << "opening a graph keeps the filter's type";
    EXPECT_EQ (unlisted.getTypeSelector().getSelectedId(), 3);

    // A type the topology has no item for gives way to its first.
    stored.setProperty ("topology", 13, nullptr);
    // Id 10 exists only in the morph list while topology 13 uses the plain one, so both the filter
    // and the selector must end on 1.
    stored.setProperty ("filterType", 10, nullptr);
    filter.loadExtraState (stored);
    FilterGraph plain (&filter);
    EXPECT_EQ (filter.getFilter().getFilterMode(), 1);
    EXPECT_EQ (plain.getTypeSelector().getSelectedId(), 1);
}

TEST_F (FilterGraphs, RendersHalfItsWidthInPointsUpTo500AtAnySize)
{
    FilterGraph graph (&filter);

    // Half the width in whole numbers, capped at 500: 41 gives 20, 1 gives 0, and 1200 would give
    // 600 but stops at 500. The height plays no part in the count.
    const std::pair<juce::Point<int>, int> sizes[] { { { 300, 200 }, 150 }, { { 1200, 400 }, 500 }, { { 2000, 2000 }, 500 }, { { 1, 1 }, 0 }, { { 0, 0 }, 0 }, { { 41, 20 }, 20 } };

    for (const auto& [size, points] : sizes)
    {
        SCOPED_TRACE (size.toString());
        graph.setSize (size.x, size.y);
        graph.renderGraph();
        EXPECT_EQ (graph.getNumCurvePoints(), points);
        EXPECT_EQ (filter.getResponseDb().size(), points);
        // Painting runs for the empty sizes too, where there is no curve point to draw.
        graph_testing::paintFrame (graph);
    }

    // A graph without a filter must survive being sized and rendered, and it yields no points.
    FilterGraph none (nullptr);
    none.setSize (300, 200);
    none.renderGraph();
    EXPECT_EQ (none.getNumCurvePoints(), 0);
}

TEST_F (FilterGraphs, TheCeilingFollowsAFlatCurveAfterFiveRendersAndHoldsWhileTheMouseIsDown)
{
    FilterGraph graph (&filter);
    graph.setSize (300, 200);

    // A flat 0 dB response: the widened peak is 24 + 48 x 0.1.
    filter.updateResponseCurve (150);
    filter.getResponseDb().fill (0.0);
    // With the flag cleared, rendering has no reason to compute the curve again and overwrite the
    // zeros. The array was made for 150 points because that is what a graph 300 wide asks for.
    filter.getFilter().curveDirty = false;

    for (int i = 0; i < 5; ++i)
    {
        graph.renderGraph();
        EXPECT_FLOAT_EQ (graph.getDbCeiling(), 24.0f) << "render " << i + 1 << " holds";
    }

    // The sixth render is the first that may move the axis. It must land strictly between 24 and
    // 28.8, which shows that the ceiling glides to its target instead of jumping.
    graph.renderGraph();
    const auto first = graph.getDbCeiling();
    EXPECT_GT (first, 24.0f);
    EXPECT_LT (first, 28.8f);

    // Pressed: the axis must not move under the pointer, however long the press lasts.
    press (graph, { 5.0f, 5.0f });
    // The flat response is put back after the press, so the ceiling still has 28.8 to aim for. The
    // twelve renders that follow are well past the five that hold it, which leaves the pressed
    // mouse as the reason it stays.
    filter.updateResponseCurve (150);
    filter.getResponseDb().fill (0.0);
    filter.getFilter().curveDirty = false;

    for (int i = 0; i < 12; ++i)
        graph.renderGraph();

    EXPECT_FLOAT_EQ (graph.getDbCeiling(), first);
    release (graph, { 5.0f, 5.0f }, { 5.0f, 5.0f });

    for (int i = 0; i < 5; ++i)
        graph.renderGraph();

    EXPECT_FLOAT_EQ (graph.getDbCeiling(), first) << "a release starts the hold again";

    // Each render covers only part of the way, so many are needed before the ceiling equals 28.8
    // within float precision. The floor stays at -24 meanwhile.
    for (int i = 0; i < 200; ++i)
        graph.renderGraph();

    EXPECT_FLOAT_EQ (graph.getDbCeiling(), 28.8f);
    EXPECT_FLOAT_EQ (graph.getDbFloor(), -24.0f);
}

TEST_F (FilterGraphs, TheGridNeedsRoomAndTheInfoToggleAndLeavesOutTheEdges)
{
    FilterGraph graph (&filter);

    struct Case
    {
        int w, h;
        bool infoButton, infoOn, grid;
    };

    // The grid needs at least 150 pixels in both directions, a visible info button and that button
    // switched on. Each failing row breaks just one of these conditions.
    const Case cases[] { { 150, 150, true, true, true }, { 149, 300, true, true, false }, { 300, 149, true, true, false }, { 300, 300, false, true, false }, { 300, 300, true, false, false }, { 1200, 400, true, true, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        graph.setShowInfoButton (c.infoButton);
        graph.getInfoButton().setToggleState (c.infoOn, juce::dontSendNotification);
        graph.setSize (c.w, c.h);
        // Two rows in a row use 300 x 300, and setSize does not call resized when the size is
        // unchanged. The direct call makes the graph take in the new button state, which was set
        // without a notification.
        graph.resized();
        EXPECT_EQ (graph.isGridOn(), c.grid);
        EXPECT_EQ (graph.getInfoButton().isVisible(), c.infoButton);
    }

    // Clicking "i" off and on again brings the grid back without a resize.
    graph.setShowInfoButton (true);
    graph.getInfoButton().setToggleState (true, juce::dontSendNotification);
    graph.setSize (400, 300);
    clickButton (graph.getInfoButton());
    EXPECT_FALSE (graph.isGridOn());
    EXPECT_FALSE (graph.isOverlayShown());
    clickButton (graph.getInfoButton());
    EXPECT_TRUE (graph.isGridOn());

    std::vector<float> decibels;

    // Lines come every 6 dB and only strictly between floor and ceiling. With the ceiling at 28.8,
    // +24 is no longer an edge and becomes the last line.
    for (const auto& line : FilterGraph::decibelGrid (300.0f, 24.0f, -24.0f))
        decibels.push_back (line.value);

    EXPECT_EQ (decibels, (std::vector<float> { -18.0f, -12.0f, -6.0f, 0.0f, 6.0f, 12.0f, 18.0f })) << "-24 and +24 lie on the edges";

    const auto raised = FilterGraph::decibelGrid (300.0f, 28.8f, -24.0f);
    ASSERT_FALSE (raised.empty());
    EXPECT_EQ (raised.back().label, "24") << "a raised ceiling brings the +24 line inside";

    juce::StringArray labels;

    for (const auto& line : FilterGraph::frequencyGrid (600.0f))
    {
        labels.add (line.label);
        // Turns the line's position back into a frequency through the mel range, so a label cannot
        // sit at the wrong place. The tolerance is 0.1 % of the value, for example 1 Hz at 1 kHz.
        EXPECT_NEAR (mel().convertFrom0to1 (line.position / 600.0f), line.value, line.value * 1.0e-3f);
    }

    EXPECT_EQ (labels.joinIntoString (" "), "50 200 500 1k 2k 5k 10k 15k");
}

TEST_F (FilterGraphs, DraggingThePointSetsTheFrequencyAndDecibelsUnderThePointer)
{
    FilterGraph graph (&filter);
    graph.setSize (600, 300);
    auto& freq = *filter.getParam (S::freqIndex);
    auto& res = *filter.getParam (S::resIndex);

    const struct
    {
        float hz, db;
    } targets[] { { 2000.0f, 0.0f }, { 2000.0f, 12.0f }, { 200.0f, -12.0f }, { 10000.0f, 18.0f } };

    for (const auto& t : targets)
    {
        SCOPED_TRACE (juce::String (t.hz) + " Hz, " + juce::String (t.db) + " dB");
        // Rounded to whole pixels, so the point can miss the target by up to half a pixel. The
        // checks below allow one.
        const auto x = std::round (graph.valueToX (t.hz));
        const auto y = std::round (graph.valueToY (t.db));
        drag (graph, { 300.0f, 150.0f }, { { x, y } });

        // A pixel covers more Hz at the high end of the mel scale than at the low end, so the
        // tolerance is worked out at the pixel in use.
        const auto onePixel = mel().convertFrom0to1 ((x + 1.0f) / 600.0f) - mel().convertFrom0to1 (x / 600.0f);
        EXPECT_NEAR (paramHz (freq), t.hz, onePixel);
        // The 48 dB from -24 to +24 map onto 0 to 1, so +12 dB is 36 / 48 = 0.75.
        EXPECT_NEAR (res.getValue(), (t.db + 24.0f) / 48.0f, 1.0f / 300.0f + 1.0e-3f) << "one pixel is 1/300 of the range";

        // The point is drawn where the pointer let go of it.
        EXPECT_NEAR (graph.markerXProportion (freq.getValue()) * 600.0f, x, 1.0f);
        // The marker's proportion counts from the bottom and y from the top, hence the flip.
        EXPECT_NEAR ((1.0f - graph.markerYProportion (res.getValue())) * 300.0f, y, 1.0f);
    }
}

TEST_F (FilterGraphs, ALowPassDraggedTo2kHzPassesASineBelowAndCutsOneAboveByItsSlope)
{
    FilterGraph graph (&filter);
    graph.setSize (600, 300);
    chooseType (graph, 1);
    // The vertical position sets the resonance: -12 dB is 12 / 48 = 0.25, low enough to keep a
    // strong peak out of the two measurements.
    drag (graph, { 300.0f, 150.0f }, { { std::round (graph.valueToX (2000.0f)), std::round (graph.valueToY (-12.0f)) } });

    filter.prepareToPlay (48000.0, 512);
    juce::MidiBuffer midi;
    const auto process = [&] (juce::AudioBuffer<float>& b)
    { filter.processBlock (b, midi); };
    const auto low = effect_testing::sineGainDb (process, 1000.0, 48000.0);
    // The high sine is compared with the low one instead of a fixed level, so an overall gain in
    // the filter does not affect the result.
    const auto high = effect_testing::sineGainDb (process, 8000.0, 48000.0);

    EXPECT_GT (low, -4.0);
    EXPECT_LT (high, low - 20.0) << "two octaves above the cutoff";
}

TEST_F (FilterGraphs, TheSweepwellPanelRenamesItsKnobsWhenTheChangeMessageArrives)
{
    SweepwellUI panel (&filter);
    auto& graph = panel.getGraph();
    std::vector<juce::String> before;

    for (int k = S::freqIndex; k <= S::slopeIndex; ++k)
        before.push_back (panel.getKnobs().knob (k)->getName());

    chooseTopology (graph, 12); // Vintage Ladder
    ASSERT_EQ (requested(), 11);

    for (int k = S::freqIndex; k <= S::slopeIndex; ++k)
        EXPECT_EQ (panel.getKnobs().knob (k)->getName(), before[(size_t) (k - S::freqIndex)]) << "not before the message";

    // True once every knob shows its parameter's current name, cut to the length a knob has room
    // for. It is polled because the names change only when the message loop delivers the change.
    const auto named = [&]
    {
        for (int k = S::freqIndex; k <= S::slopeIndex; ++k)
            if (panel.getKnobs().knob (k)->getName() != filter.getParam (k)->getParamName().substring (0, SweepwellUI::knobNameLength))
                return false;

        return true;
    };

    ASSERT_TRUE (testing_support::runMessageLoopUntil (named));
    // Without this count the test would also pass if both topologies used the same names and no
    // knob had changed.
    int renamed = 0;

    for (int k = S::freqIndex; k <= S::slopeIndex; ++k)
        renamed += panel.getKnobs().knob (k)->getName() != before[(size_t) (k - S::freqIndex)] ? 1 : 0;

    EXPECT_GT (renamed, 0) << "the ladder names its knobs its own way";
    EXPECT_EQ (graph.getXParam(), filter.getParam (S::freqIndex));
    EXPECT_EQ (graph.getYParam(), filter.getParam (S::resIndex));

    for (int k = S::freqIndex; k <= S::slopeIndex; ++k)
        EXPECT_LE (panel.getKnobs().knob (k)->getName().length(), SweepwellUI::knobNameLength);
}

//==============================================================================
/** An embedding effect whose graph drags the effect's own proxies of the filter's knobs. */
struct ProxyCase
{
    const char* name;
    std::function<std::unique_ptr<InternalPlugin>()> make;
    // The casts to references throw when the panel or effect is of another class, so a wrong table
    // row fails loudly.
    std::function<FilterGraph&(juce::Component&)> graphOf;
    std::function<SweepwellProcessor&(InternalPlugin&)> filterOf;
    // Index of the frequency proxy in the embedding effect. The proxies after it follow the
    // filter's own parameter order, which the check on the embedded filter relies on.
    int xIndex;
    int yIndex; // -1: resonance, or drive while the filter model uses it
};

TEST_F (FilterGraphs, GraphsOnProxiesPutTheFrequencyUnderThePointerAndTheFilterFollows)
{
    const ProxyCase cases[] {
        { "bit crusher", []
          { return std::make_unique<BitCrusherProcessor>(); },
          [] (juce::Component& c) -> FilterGraph&
          { return dynamic_cast<BitCrusherUI&> (c).getGraph(); },
          [] (InternalPlugin& p) -> SweepwellProcessor&
          { return dynamic_cast<BitCrusherProcessor&> (p).getFilter(); },
          9,
          -1 },
        { "delay tap 1", []
          { return std::make_unique<DelayProcessor>(); },
          [] (juce::Component& c) -> FilterGraph&
          { return *dynamic_cast<DelayUI&> (c).getGraph (0); },
          [] (InternalPlugin& p) -> SweepwellProcessor&
          { return dynamic_cast<DelayProcessor&> (p).getTap (0).filter; },
          8,
          9 },
        { "delay tap 2", []
          { return std::make_unique<DelayProcessor>(); },
          [] (juce::Component& c) -> FilterGraph&
          { return *dynamic_cast<DelayUI&> (c).getGraph (1); },
          [] (InternalPlugin& p) -> SweepwellProcessor&
          { return dynamic_cast<DelayProcessor&> (p).getTap (1).filter; },
          17,
          18 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto effect = c.make();
        std::unique_ptr<juce::Component> panel (effect->createUI());
        auto& graph = c.graphOf (*panel);
        auto& inner = c.filterOf (*effect);
        // Resolves -1 from the effect's present state: the proxy two after the frequency if it is
        // active, otherwise the one right after it.
        const int yIndex = c.yIndex >= 0 ? c.yIndex : (effect->getParam (c.xIndex + 2)->isActiveOrChanging() ? c.xIndex + 2 : c.xIndex + 1);
        auto& x = *effect->getParam (c.xIndex);
        auto& y = *effect->getParam (yIndex);
        ASSERT_EQ (graph.getXParam(), &x);
        ASSERT_EQ (graph.getYParam(), &y);

        const auto w = (float) graph.getWidth();
        const auto px = std::round (graph.valueToX (2000.0f));
        const auto py = std::round (graph.valueToY (6.0f));
        // Watches a parameter the drag must leave alone. For one delay tap it is the other tap's
        // frequency, 8 or 17; for the bit crusher it is the parameter just before its frequency.
        const auto otherTapBefore = effect->getParam (c.xIndex == 8 ? 17 : 8)->getValue();
        drag (graph, { w * 0.5f, 10.0f }, { { px, py } });

        const auto onePixel = mel().convertFrom0to1 ((px + 1.0f) / w) - mel().convertFrom0to1 (px / w);
        EXPECT_NEAR (paramHz (x), 2000.0f, onePixel);
        // +6 dB lies 30 dB above the floor of -24, and 30 / 48 is 0.625.
        EXPECT_NEAR (y.getValue(), 30.0f / 48.0f, 0.01f);
        EXPECT_NEAR (paramHz (*inner.getParam (S::freqIndex)), 2000.0f, onePixel) << "the embedded filter follows";
        // The same offset from the frequency is used on both sides: delay tap 2 has 18 - 17 = 1,
        // which leads to the filter's resonance.
        EXPECT_FLOAT_EQ (inner.getParam (S::freqIndex + yIndex - c.xIndex)->getValue(), y.getValue());
        EXPECT_FLOAT_EQ (effect->getParam (c.xIndex == 8 ? 17 : 8)->getValue(), otherTapBefore);
        EXPECT_NEAR (graph.markerXProportion (x.getValue()) * w, px, 1.0f);

        // The panel goes first, while the effect that its controls refer to still exists.
        panel.reset();
        effect->stopWorkerThreads();
    }
}
} // namespace

TEST_F (FilterGraphs, TheCurveFollowsTheCutoffKnobWithoutAudio)
{
    // No block ever runs here: only the knob tells where the response bends.
    filter.setFilterMode (FilterMode::lowPass);
    auto& cutoff = *filter.getParam (2);
    // The graph draws the curve frame after frame: the first one after blocks stopped
    // (the fixture's processor has run some) still leaves the knobs to them.
    filter.updateResponseCurve (300);

    for (const float hz : { 57.0f, 500.0f, 4000.0f })
    {
        cutoff.setUnnormalisedValue (hz);
        filter.updateResponseCurve (300);
        const auto& magnitudes = filter.getResponseDb();
        ASSERT_EQ (magnitudes.size(), 300);

        // The first frequency 3 dB down.
        float bend = 0.0f;

        // Values above 3.0 count as 3 dB of loss, and the search stops at the first one. Point i
        // stands at (i + 1) / 300 of the mel range. If no point qualifies, bend stays 0 and the
        // lower bound below fails.
        for (int i = 0; i < magnitudes.size() && bend == 0.0f; ++i)
            if (magnitudes[i] > 3.0)
                bend = mel().convertFrom0to1 ((float) (i + 1) / (float) magnitudes.size());

        // The bounds are wide because the bend need not sit exactly on the cutoff: 500 Hz accepts
        // 250 to 1250 Hz. The three cutoffs are far enough apart that a curve stuck at one of them
        // fails at the others.
        EXPECT_GT (bend, 0.5f * hz) << hz;
        EXPECT_LT (bend, 2.5f * hz) << hz;
    }
}

} // namespace filter_graph_tests
