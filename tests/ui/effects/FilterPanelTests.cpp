/*
 * Builds the Sweepwell, BitCrusher, delay and reverb effects, opens their panels without a window,
 * and checks pixel layout, parameter binding and the response to resizing, clicks and parameter
 * changes. A test makes a processor, hangs a panel on it, changes one side and reads the other
 * side back through the panel's accessors. Changes announced with sendChangeMessage() reach a
 * panel through the message loop, so those checks run the loop before they look. Parameters and
 * knobs are addressed by literal index throughout, and the first test ties those indexes to names,
 * so a renumbering shows there first. The closing tests repeat one check over the four effects,
 * made by type id.
 */
#include "PanelTestSupport.h"

#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "effects/drive/BitCrusherProcessor.h"
#include "effects/filter/SweepwellProcessor.h"
#include "effects/space/ReverbProcessor.h"
#include "effects/time/DelayProcessor.h"
#include "modulation/WaveGenMod.h"
#include "ui/editor/AP_Editor.h"
#include "ui/effects/BitCrusherUI.h"
#include "ui/effects/DelayUI.h"
#include "ui/effects/FilterGraph.h"
#include "ui/effects/Reverb_Editor.h"
#include "ui/effects/SweepwellUI.h"
#include "ui/graphs/WaveGeneratorGraph.h"

#include <gtest/gtest.h>

#include <functional>

namespace filter_panel_tests
{
namespace
{
using namespace panel_testing;
using Rect = juce::Rectangle<int>;

// GoogleTest builds a new fixture for each test. The base class is constructed before the member
// and destroyed after it, so the temporary data folder exists for the whole life of the style
// sheet.
class FilterPanels : public testing_support::TempDataFolderTest
{
protected:
    ScopedDefaultStyleSheet sheet;
};

// Lists the direct children that could be seen, leaving out those with the visible flag set but an
// empty area. The order is the component's own child order, back to front. Comparing the result
// with a one-element vector therefore proves that this child shows and that no sibling does.
std::vector<juce::Component*> visibleChildren (juce::Component& c)
{
    std::vector<juce::Component*> shown;

    for (auto* child : c.getChildren())
        if (child->isVisible() && ! child->getBounds().isEmpty())
            shown.push_back (child);

    return shown;
}

TEST_F (FilterPanels, TheParametersThePanelsBindByIndexHaveTheNamesTheyExpect)
{
    // Each row pairs an effect type with the index and name of the parameters its panel relies on.
    // Indexes left out, such as 0 and 1 for Sweepwell, are covered just by the count below.
    const struct
    {
        int effect;
        std::vector<std::pair<int, const char*>> names;
    } cases[] {
        { SweepwellProcessor::effectTypeId, { { 2, "Freq" }, { 3, "Res" }, { 4, "Drive" }, { 5, "Slope" }, { 6, "Mode" }, { 7, "LFO Freq" }, { 8, "LFO Amp" }, { 9, "LFO Warp" }, { 10, "LFO Phase" } } },
        { BitCrusherProcessor::effectTypeId, { { 2, "Noise" }, { 3, "Bits" }, { 4, "Rate Reduction" }, { 5, "Noise Mode" }, { 6, "Spread" }, { 9, "Filter Freq" }, { 10, "Filter Res" }, { 11, "Filter Drive" } } },
        { DelayProcessor::effectTypeId, { { 1, "Wet" }, { 2, "Dry" }, { 3, "Gain 1" }, { 4, "Feedback 1" }, { 5, "Time 1" }, { 6, "Offset 1" }, { 7, "Pan 1" }, { 8, "Sweep 1" }, { 9, "Res 1" }, { 10, "Filter Gain 1" }, { 11, "Filter Shape 1" }, { 12, "Gain 2" }, { 13, "Feedback 2" }, { 14, "Time 2" }, { 15, "Offset 2" }, { 16, "Pan 2" }, { 17, "Sweep 2" }, { 18, "Res 2" }, { 19, "Filter Gain 2" }, { 20, "Filter Shape 2" } } },
        { ReverbProcessor::effectTypeId, { { 0, "Mix" }, { 1, "PreDelay" }, { 2, "Size" }, { 3, "Damping" }, { 4, "Width" }, { 5, "Freeze" }, { 8, "Filter Freq" }, { 9, "Filter Res" } } },
    };

    // The full parameter count per effect. A parameter appended at the end would leave the named
    // indexes right, but still changes this number and so calls attention to the panel.
    const std::pair<int, int> counts[] { { SweepwellProcessor::effectTypeId, 11 }, { BitCrusherProcessor::effectTypeId, 18 }, { DelayProcessor::effectTypeId, 21 }, { ReverbProcessor::effectTypeId, 17 } };

    for (const auto& c : cases)
    {
        auto effect = makeEffect (c.effect);
        SCOPED_TRACE (effect->getName());

        for (const auto& [id, count] : counts)
        {
            // The counts are searched by type id rather than by position, so the two tables need
            // not keep the same order. An effect missing from the second table would get no count
            // check and no failure.
            if (id == c.effect)
            {
                EXPECT_EQ (effect->getNumParams(), count);
            }
        }

        for (const auto& [index, name] : c.names)
            EXPECT_EQ (effect->getParam (index)->name, name) << index;

        // Effects from makeEffect are told to stop their worker threads while they are still
        // alive, before the pointer goes out of scope at the end of the pass.
        effect->stopWorkerThreads();
    }

    // The reverb's LFO knobs are bound to its filter's LFO by position.
    ReverbProcessor reverb;
    // These two are matched through getParamName() and the processor's index constants, and the
    // constants are then pinned to 11 and 12, the literals that the reverb panel test uses.
    EXPECT_EQ (reverb.getParam (ReverbProcessor::lfoFreqIndex)->getParamName(), "LFO F");
    EXPECT_EQ (reverb.getParam (ReverbProcessor::lfoAmpIndex)->getParamName(), "LFO %");
    EXPECT_EQ (ReverbProcessor::lfoFreqIndex, 11);
    EXPECT_EQ (ReverbProcessor::lfoAmpIndex, 12);
}

TEST_F (FilterPanels, TheSweepwellPanelShowsOnlyItsGraphWhenCompactAndNoMorphItem)
{
    SweepwellProcessor filter;
    SweepwellUI panel (&filter);
    EXPECT_EQ (panel.getName(), "filter control");
    EXPECT_TRUE ((bool) panel.getProperties()["miniview"]);
    ASSERT_EQ (panel.getBounds(), Rect (0, 0, 720, 400));

    // Four square knobs share the panel's height: (400 - 40) / 4 = 90. Consecutive knobs start 98
    // pixels apart, so the fourth, knob 5, lies at 3 * 90 + 28 = 298. The graph begins at 90 + 6 =
    // 96 and is 720 - 96 - 28 = 596 wide, ending at 692, four pixels before the upright knob 1 at
    // 696.
    const int c = (400 - 40) / 4;
    EXPECT_EQ (panel.getKnobs().knob (2)->getBounds(), Rect (4, 4, c, c));
    EXPECT_EQ (panel.getKnobs().knob (5)->getBounds(), Rect (4, 3 * c + 28, c, c));
    EXPECT_EQ (panel.getGraph().getBounds(), Rect (c + 6, 0, 720 - (c + 6) - 28, 400));
    EXPECT_EQ (panel.getKnobs().knob (1)->getBounds(), Rect (696, 0, 20, 400));

    auto& topologies = panel.getGraph().getTopologySelector();
    // Item ids are the topology index plus one, because a JUCE combo box keeps id 0 for "nothing
    // selected". Topology 18, the Morph stored further down, would therefore be item 19, which
    // must be absent from this list.
    EXPECT_EQ (topologies.getNumItems(), 11);
    EXPECT_EQ (topologies.indexOfItemId (19), -1) << "no Morph here";
    EXPECT_EQ (topologies.getItemText (1), "Metamorph");
    EXPECT_TRUE (panel.getGraph().getTypeSelector().isVisible());

    // Each size falls short in one dimension and keeps the full value in the other, so being too
    // narrow or too low must be enough by itself to switch to the compact form.
    for (const auto size : { juce::Point<int> (699, 400), juce::Point<int> (720, 399) })
    {
        panel.setSize (size.x, size.y);
        EXPECT_EQ (visibleChildren (panel), std::vector<juce::Component*> { &panel.getGraph() }) << size.toString();
        EXPECT_EQ (panel.getGraph().getBounds(), panel.getLocalBounds());
    }

    // Growing back must bring the hidden knobs back; the compact form may not be a one-way change.
    panel.setSize (720, 400);
    EXPECT_TRUE (panel.getKnobs().knob (2)->isVisible());

    // A stored Morph opens with nothing chosen in this list.
    juce::ValueTree stored ("state");
    // The state is loaded before the second panel is built, so this tests how a panel opens on an
    // existing topology, not how it follows a later change. The selector has no item for 18 and
    // reports id 0, while the graph still knows that 18 is shown.
    stored.setProperty ("topology", 18, nullptr);
    filter.loadExtraState (stored);
    SweepwellUI morph (&filter);
    EXPECT_EQ (morph.getGraph().getTopologySelector().getSelectedId(), 0);
    EXPECT_EQ (morph.getGraph().getShownTopology(), 18);

    // Emptying the list quietly must not request a topology of its own.
    testing_support::runMessageLoopFor (100);
    // The filter may not have taken up the loaded topology yet, so the pending index is read if
    // there is one and the current index otherwise. Either way it must be 18 after the loop has
    // had time to deliver a late selector callback.
    EXPECT_EQ (filter.getFilter().isTopologyPending() ? filter.getFilter().getPendingTopologyIndex() : filter.getFilter().getTopologyIndex(), 18);
}

TEST_F (FilterPanels, TheBitCrusherGraphDragsDriveWhileTheModelUsesItAndTheLayoutFollows)
{
    BitCrusherProcessor crusher;
    BitCrusherUI panel (&crusher);
    ASSERT_EQ (panel.getBounds(), Rect (0, 0, 620, 300));
    EXPECT_FALSE (panel.getGraph().isInfoButtonShown());
    EXPECT_FALSE (panel.getGraph().isGridOn());
    EXPECT_EQ (panel.getGoniometer().getBounds(), Rect (15, 0, 285, 285));
    EXPECT_EQ (panel.getNoiseButton().getBounds(), Rect (556, 0, 40, 25));

    // Parameter 11 is Filter Drive. Its active flag decides whether the graph's vertical axis
    // edits drive or resonance, parameter 10.
    auto& drive = *crusher.getParam (11);
    const auto& knobs = panel.getKnobs();

    // The third pass returns to the first state, so the layout is checked when drive goes out of
    // use and also when it comes back.
    for (const bool active : { true, false, true })
    {
        SCOPED_TRACE (active ? "drive in use" : "drive unused");
        drive.setActive (active);
        // setActive() alone is not expected to move anything here; update() is what makes the
        // panel read the flag and lay itself out again.
        panel.update();
        const auto g = panel.getGraph().getBounds();
        EXPECT_EQ (panel.getGraph().getXParam(), crusher.getParam (9));
        EXPECT_EQ (panel.getGraph().getYParam(), crusher.getParam (active ? 11 : 10));
        EXPECT_EQ (knobs.knob (11)->isVisible(), active);
        // The knob for the vertical axis is a 15 pixel strip along the graph's left side, and
        // frequency is one along its bottom. With drive in use the frequency strip shrinks to half
        // the graph's width; otherwise it takes all of it.
        EXPECT_EQ (knobs.knob (active ? 11 : 10)->getBounds(), Rect (g.getX() - 15, g.getY(), 15, g.getHeight()));
        EXPECT_EQ (knobs.knob (9)->getBounds(), Rect (g.getX(), g.getBottom(), active ? g.getWidth() / 2 : g.getWidth(), 15));
        // The wave graph follows the filter graph's bottom edge: 15 pixels of knob strip, then a
        // gap of 4.
        EXPECT_EQ (panel.getWaveGraph().getY(), g.getBottom() + 15 + 4);
    }

    // Parameter 5 has no visible knob because the noise button stands for it, as tested below.
    for (const int never : { 0, 5, 7, 8, 16, 17 })
        EXPECT_FALSE (knobs.knob (never)->isVisible()) << never;

    EXPECT_EQ (knobs.knob (4)->getName(), "Rate Redux");
    EXPECT_EQ (knobs.knob (13)->getName(), "%");
    EXPECT_EQ (panel.getWaveGraph().getXParam(), crusher.getParam (12));
    EXPECT_EQ (panel.getWaveGraph().getYParam(), crusher.getParam (13));
    EXPECT_EQ (panel.getShownGenerator(), crusher.getFilterLfo()->generator) << "the LFO that runs";
    EXPECT_FALSE (panel.noiseModeStrip().isEmpty());

    // The "noise" button and parameter 5, both ways.
    auto& mode = *crusher.getParam (5);
    // The starting state is read instead of assumed, so the test holds for either default. The
    // click must flip the parameter. Writing the old value back and announcing it must then flip
    // the button, which waits on the message loop because JUCE delivers change messages
    // asynchronously.
    const auto before = mode.getValue() != 0.0f;
    EXPECT_EQ (panel.getNoiseButton().getToggleState(), before);
    clickButton (panel.getNoiseButton());
    EXPECT_EQ (mode.getValue() != 0.0f, ! before);
    mode.setUnnormalisedValue (before ? 1.0f : 0.0f);
    crusher.sendChangeMessage();
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return panel.getNoiseButton().getToggleState() == before; }));

    // One pixel under the full width of 620 is enough to leave just the goniometer, stretched over
    // the whole panel.
    panel.setSize (619, 300);
    EXPECT_EQ (visibleChildren (panel), std::vector<juce::Component*> { &panel.getGoniometer() });
    EXPECT_EQ (panel.getGoniometer().getBounds(), panel.getLocalBounds());
    panel.setSize (620, 300);
    EXPECT_TRUE (panel.getGraph().isVisible());
}

TEST_F (FilterPanels, TheDelayPanelLaysOutTwoTapColumnsWithoutTapNumbers)
{
    DelayProcessor delay;
    DelayUI panel (&delay);
    ASSERT_EQ (panel.getBounds(), Rect (0, 0, 880, 400));
    ASSERT_EQ (panel.getNumGraphs(), 2);
    const auto& knobs = panel.getKnobs();

    // Each tap column is two knobs of 207, so 414 wide. The second starts at 414 + 5 = 419 and
    // ends at 833, and the two upright level knobs follow at 838 and 858. Two rows of 20 above and
    // two below leave the graphs the height from 40 to 360.
    const std::pair<int, Rect> places[] { { 3, { 0, 0, 207, 20 } }, { 4, { 207, 0, 207, 20 } }, { 7, { 0, 20, 207, 20 } }, { 5, { 207, 20, 207, 20 } }, { 8, { 0, 360, 207, 20 } }, { 9, { 207, 360, 207, 20 } }, { 10, { 0, 380, 207, 20 } }, { 11, { 207, 380, 207, 20 } }, { 12, { 419, 0, 207, 20 } }, { 16, { 419, 20, 207, 20 } }, { 17, { 419, 360, 207, 20 } }, { 20, { 626, 380, 207, 20 } }, { 2, { 838, 40, 20, 320 } }, { 1, { 858, 40, 20, 320 } } };

    for (const auto& [k, r] : places)
        EXPECT_EQ (knobs.knob (k)->getBounds(), r) << k;

    EXPECT_EQ (panel.getGraph (0)->getBounds(), Rect (0, 40, 414, 320));
    EXPECT_EQ (panel.getGraph (1)->getBounds(), Rect (419, 40, 414, 320));

    // Knobs 6 and 15 are the two Offset parameters. They have no place in the layout, yet they
    // still exist and their names are checked in the loop below.
    for (const int never : { 0, 6, 15 })
        EXPECT_FALSE (knobs.knob (never)->isVisible()) << never;

    const char* shortNames[] { "Gain", "Feedback", "Time", "Offset", "Pan", "Sweep", "Res", "Filter Gain", "Filter Shape" };

    // Tap t owns nine consecutive parameters starting at 3 + 9 * t: 3 to 11 for the first tap and
    // 12 to 20 for the second. For t = 1 and i = 6 the index is 18, "Res 2", which must be shown
    // as "Res".
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ (knobs.knob (3 + 9 * t + i)->getName(), shortNames[i]) << 3 + 9 * t + i;

    EXPECT_EQ (knobs.knob (1)->getName(), "Wet") << "Wet keeps its own label";
    EXPECT_EQ (knobs.knob (2)->getName(), "Dry");
    // A name with no tap number gives an empty string, so the panel has to treat that as "keep the
    // original"; otherwise Wet and Dry would lose their labels.
    EXPECT_EQ (DelayUI::nameWithoutTap ("Wet"), "");
    EXPECT_EQ (DelayUI::nameWithoutTap ("Res 2"), "Res");

    for (int t = 0; t < 2; ++t)
    {
        // The same stride of nine applies to the graphs: Sweep is 8 or 17 across and Res is 9 or
        // 18 upwards. Each graph must also point at its own tap's filter, or both would draw the
        // same curve.
        EXPECT_EQ (panel.getGraph (t)->getXParam(), delay.getParam (8 + 9 * t));
        EXPECT_EQ (panel.getGraph (t)->getYParam(), delay.getParam (9 + 9 * t));
        EXPECT_EQ (panel.getGraph (t)->getFilterProcessor(), &delay.getTap (t).filter);
    }

    // Too small: the last layout stays.
    for (const auto size : { juce::Point<int> (99, 400), juce::Point<int> (880, 199) })
    {
        panel.setSize (size.x, size.y);
        EXPECT_EQ (panel.getGraph (1)->getBounds(), Rect (419, 40, 414, 320)) << size.toString();
    }
}

TEST_F (FilterPanels, TheReverbPanelGreysBothGraphsWhileItsFilterIsOff)
{
    ReverbProcessor reverb;
    auto& enabled = reverb.getFilter().getEnabledParam();
    // The filter is switched off before the panel exists, so the greyed state has to come from
    // construction and not from a later notification.
    enabled.setValueInternal (0.0f, false);

    std::unique_ptr<juce::Component> ui (reverb.createUI());
    // A cast to a reference throws if createUI() returns another type, which fails the test at
    // this line.
    auto& panel = dynamic_cast<Reverb_Editor&> (*ui);
    EXPECT_FALSE (panel.getFilterGraph().isEnabled()) << "off from the start, before any message";
    EXPECT_FALSE (panel.getLfoGraph().isEnabled());

    ASSERT_EQ (panel.getBounds(), Rect (0, 0, 400, 200));
    // There is one knob fewer than parameters: 17 parameters give knobs 0 to 15.
    EXPECT_EQ (panel.getNumKnobs(), reverb.getNumParams() - 1);
    // The upper knobs are shifted by half a knob, 33 of 66 pixels, against the row below. That row
    // starts at 59, so the two rows' bounds overlap by 7 pixels.
    const std::pair<int, Rect> places[] { { 0, { 33, 0, 66, 66 } }, { 2, { 99, 0, 66, 66 } }, { 4, { 0, 59, 66, 66 } }, { 3, { 66, 59, 66, 66 } }, { 1, { 132, 59, 66, 66 } }, { 8, { 0, 150, 50, 50 } }, { 9, { 50, 150, 50, 50 } }, { 11, { 100, 150, 50, 50 } }, { 12, { 150, 150, 50, 50 } } };

    for (const auto& [k, r] : places)
        EXPECT_EQ (panel.getKnob (k)->getBounds(), r) << k;

    for (const int never : { 5, 6, 7, 10, 13, 14, 15 })
        EXPECT_FALSE (panel.getKnob (never)->isVisible()) << never;

    // Both graphs reach the panel's right edge, 202 + 198 = 400, and the LFO graph also reaches
    // the bottom, 150 + 50 = 200.
    EXPECT_EQ (panel.getFilterGraph().getBounds(), Rect (202, 0, 198, 150));
    EXPECT_EQ (panel.getLfoGraph().getBounds(), Rect (202, 150, 198, 50));
    EXPECT_EQ (panel.getFilterButton().getBounds(), Rect (0, 135, 15, 15));
    EXPECT_FALSE (panel.getFreezeButton().isVisible());
    EXPECT_EQ (panel.getKnob (8)->getName(), reverb.getParam (8)->name) << "host names, not the shorter shown ones";
    EXPECT_EQ (panel.getLfoGraph().getXParam(), reverb.getParam (11));
    EXPECT_EQ (panel.getLfoGraph().getYParam(), reverb.getParam (12));

    // A change message after the filter came on (a preset, automation) enables them.
    enabled.setValueInternal (1.0f, false);
    reverb.sendChangeMessage();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return panel.getFilterGraph().isEnabled() && panel.getLfoGraph().isEnabled(); }));

    // The button turns it off and greys them at once.
    click (panel.getFilterButton(), { 7.0f, 7.0f });
    ASSERT_EQ (enabled.getValue(), 0.0f);
    EXPECT_FALSE (panel.getFilterGraph().isEnabled());
    EXPECT_FALSE (panel.getLfoGraph().isEnabled());
}

TEST_F (FilterPanels, OpeningAnEditorAddsNoModulation)
{
    // Takes a comparable snapshot of an effect's modulation: type code, target and depth for each
    // link, plus the number of modulators. The count catches a modulator added without links, and
    // targets are compared by address, with null for a link that has none.
    const auto linksOf = [] (InternalPlugin& p)
    {
        std::vector<std::tuple<int, const void*, float>> links;

        for (const auto& mod : p.getModulators())
            for (const auto& link : mod->getLinks())
                links.emplace_back (mod->getTypeCode(), link.target != nullptr ? (const void*) link.target->getValueObject() : nullptr, link.depth);

        return std::make_pair (p.getModulators().size(), links);
    };

    for (const int id : { SweepwellProcessor::effectTypeId, BitCrusherProcessor::effectTypeId, DelayProcessor::effectTypeId, ReverbProcessor::effectTypeId })
    {
        auto effect = makeEffect (id);
        SCOPED_TRACE (effect->getName());
        const auto before = linksOf (*effect);

        // The editor is destroyed at the end of each pass. Repeating it three times also covers
        // links added on closing or on a second opening.
        for (int i = 0; i < 3; ++i)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (effect->createEditor());
            ASSERT_NE (dynamic_cast<AP_Editor*> (editor.get()), nullptr);
        }

        EXPECT_EQ (linksOf (*effect), before);
        effect->stopWorkerThreads();
    }
}

TEST_F (FilterPanels, EveryFilterGraphsChoosersLieWhollyInsideThePanelClearOfItsEdges)
{
    // A chooser on the panel's edge loses its border to the edge (the reverb's graph ends at it).
    std::function<void (juce::Component&, std::vector<FilterGraph*>&)> findGraphs = [&] (juce::Component& c, std::vector<FilterGraph*>& found)
    {
        if (auto* graph = dynamic_cast<FilterGraph*> (&c))
            found.push_back (graph);

        for (auto* child : c.getChildren())
            findGraphs (*child, found);
    };

    for (const int id : { SweepwellProcessor::effectTypeId, BitCrusherProcessor::effectTypeId, DelayProcessor::effectTypeId, ReverbProcessor::effectTypeId })
    {
        auto effect = makeEffect (id);
        SCOPED_TRACE (effect->getName());
        {
            std::unique_ptr<juce::Component> panel (effect->createUI());
            std::vector<FilterGraph*> graphs;
            findGraphs (*panel, graphs);
            ASSERT_FALSE (graphs.empty());
            // A margin of two pixels on each side. For the 400 by 200 reverb panel a chooser must
            // end at x = 398 or earlier.
            const auto inside = panel->getLocalBounds().reduced (2);

            for (auto* graph : graphs)
            {
                for (juce::Component* chooser : { (juce::Component*) &graph->getTypeSelector(), (juce::Component*) &graph->getTopologySelector() })
                {
                    // A chooser's bounds are relative to its graph, so they are converted to panel
                    // coordinates before the comparison.
                    const auto area = panel->getLocalArea (graph, chooser->getBounds());
                    EXPECT_TRUE (inside.contains (area)) << chooser->getTitle() << " at " << area.toString() << " in " << panel->getLocalBounds().toString();
                }
            }
        }
        effect->stopWorkerThreads();
    }
}

TEST_F (FilterPanels, EveryFilterGraphsChoosersShowAndTakeAClickBeforeThePointerHasBeenOverTheGraph)
{
    for (const int id : { SweepwellProcessor::effectTypeId, BitCrusherProcessor::effectTypeId, DelayProcessor::effectTypeId, ReverbProcessor::effectTypeId })
    {
        auto effect = makeEffect (id);
        SCOPED_TRACE (effect->getName());
        {
            std::unique_ptr<juce::Component> panel (effect->createUI());
            panel->setVisible (true); // as its window shows it: what a click reaches is asked of it
            std::vector<FilterGraph*> graphs;
            forEachDescendant (*panel, [&] (juce::Component& c)
                               {
                if (auto* graph = dynamic_cast<FilterGraph*> (&c))
                    graphs.push_back (graph); });
            ASSERT_FALSE (graphs.empty());

            for (auto* graph : graphs)
            {
                for (juce::Component* chooser : { (juce::Component*) &graph->getTypeSelector(), (juce::Component*) &graph->getTopologySelector() })
                {
                    // Besides its own opacity, a chooser needs the visible flag on itself and on
                    // each parent up to the panel. The panel is left out of the walk because it
                    // was made visible by hand above and has no window.
                    bool shown = chooser->getAlpha() > 0.9f;

                    for (auto* c = chooser; c != nullptr && c != panel.get(); c = c->getParentComponent())
                        shown = shown && c->isVisible();

                    EXPECT_TRUE (shown) << chooser->getTitle();

                    // What a click at its middle reaches is the chooser, not a graph or knob over it.
                    const auto middle = panel->getLocalPoint (chooser, chooser->getLocalBounds().getCentre());
                    auto* hit = panel->getComponentAt (middle);
                    // getComponentAt() returns the deepest component at the point, which may be a
                    // child of the chooser such as its text label, so a descendant counts as a
                    // hit. With nothing at the point, isParentOf (nullptr) is false and the check
                    // fails.
                    EXPECT_TRUE (hit == chooser || chooser->isParentOf (hit)) << chooser->getTitle() << " under " << (hit != nullptr ? hit->getName() : juce::String ("nothing"));
                }
            }
        }
        effect->stopWorkerThreads();
    }
}
} // namespace

} // namespace filter_panel_tests
