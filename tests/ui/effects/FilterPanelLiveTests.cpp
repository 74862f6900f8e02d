/*
 * Runs the filter panels while another thread processes audio or loads sessions, so that the
 * interface and the effect touch the same state at the same time. Helpers find the panel and its
 * graphs inside an editor and step them by hand, one display frame at a time, with short turns of
 * the message loop between frames. One test checks that audio stays realtime safe, one that a
 * panel follows a replaced LFO, and one saves pictures. In each, the audio or loader thread
 * finishes before the interface and the effect's worker threads are taken down.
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

#include <atomic>
#include <thread>

namespace filter_panel_live_tests
{
// The filter graph's panels with audio running: choosers and drags while an audio
// thread processes, presets loading while the bit crusher panel paints, and pictures.
namespace
{
using namespace panel_testing;

const int filterPanelEffects[] { SweepwellProcessor::effectTypeId, BitCrusherProcessor::effectTypeId, DelayProcessor::effectTypeId, ReverbProcessor::effectTypeId };

// The pointers belong to the panel and are valid only as long as it lives.
std::vector<FilterGraph*> graphsIn (juce::Component& panel)
{
    std::vector<FilterGraph*> graphs;
    forEachDescendant (panel, [&] (juce::Component& c)
                       {
        if (auto* g = dynamic_cast<FilterGraph*> (&c))
            graphs.push_back (g); });
    return graphs;
}

/** One display frame: every graph renders, spectra step, the panel paints. */
void showFrame (juce::Component& panel)
{
    forEachDescendant (panel, [] (juce::Component& c)
                       {
        // Graphs without an area are skipped, since a panel may hold some that have not been laid
        // out.
        if (auto* graph = dynamic_cast<XY_Graph*> (&c); graph != nullptr && graph->getWidth() > 0 && graph->getHeight() > 0)
            graph->renderGraph();

        if (auto* filterGraph = dynamic_cast<FilterGraph*> (&c))
            filterGraph->getSpectrumView().renderStep(); });

    // Painting comes last, so the picture holds the curves and spectra computed in this same
    // frame.
    paintOf (panel);
}

/** The effect's own panel inside its editor (the shell holds other rows beside it). */
juce::Component* panelIn (AP_Editor& editor)
{
    // The first match in traversal order wins; later ones are ignored. The result is null when the
    // editor holds none of the four panels, so callers assert it before use.
    juce::Component* found = nullptr;
    forEachDescendant (editor, [&] (juce::Component& c)
                       {
        if (found == nullptr && (dynamic_cast<SweepwellUI*> (&c) != nullptr || dynamic_cast<BitCrusherUI*> (&c) != nullptr
                                 || dynamic_cast<DelayUI*> (&c) != nullptr || dynamic_cast<Reverb_Editor*> (&c) != nullptr))
            found = &c; });
    return found;
}

class FilterPanelsLive : public testing_support::TempDataFolderTest
{
protected:
    ScopedDefaultStyleSheet sheet;
};

TEST_F (FilterPanelsLive, AudioStaysRealtimeSafeWhileGraphsAreDraggedAndEveryTopologyIsChosen)
{
    const ScopedSharedTransport transport (48000.0, 120.0, 4);

    for (const int id : filterPanelEffects)
    {
        auto effect = makeEffect (id);
        ASSERT_NE (effect, nullptr);
        SCOPED_TRACE (effect->getName());
        std::unique_ptr<juce::AudioProcessorEditor> editor (effect->createEditor());
        auto* shell = dynamic_cast<AP_Editor*> (editor.get());
        ASSERT_NE (shell, nullptr);
        auto* panel = panelIn (*shell);
        ASSERT_NE (panel, nullptr);
        const auto graphs = graphsIn (*panel);
        ASSERT_FALSE (graphs.empty());

        // The audio plays until the choosers have gone round twice, however slow the
        // painting is on a loaded machine or in a sanitizer's build (the count only bounds it).
        int chosen = 0;
        // Starts the audio before any choice is made. The block count is a ceiling chosen to be
        // out of reach, because the loop below decides when to stop.
        AudioWhilePainting audio (*effect, 48000.0, 256, Signal::noise, 1000000);

        do
        {
            for (auto* graph : graphs)
            {
                const auto w = (float) graph->getWidth(), h = (float) graph->getHeight();

                for (const auto& item : FilterGraph::topologyItems())
                {
                    // Goes through the selector with a synchronous notification, so the type list
                    // read just below already belongs to the new topology.
                    graph->getTopologySelector().setSelectedId (item.topology + 1, juce::sendNotificationSync);
                    ++chosen;

                    auto& types = graph->getTypeSelector();

                    // The guard avoids a remainder by zero. The result runs from 1 to the number
                    // of types: with seven types, choice 7 gives 1 and choice 8 gives 2, so
                    // successive topologies are tried with different types.
                    if (types.getNumItems() > 0)
                        types.handlePopupResult (chosen % types.getNumItems() + 1);

                    // Spreads the drags over the width: on a graph 400 wide, choice 1 goes to 37
                    // and choice 11 to 407 % 400 = 7. jmax keeps the divisor at 1 or more when the
                    // width is zero.
                    const auto x = (float) ((chosen * 37) % juce::jmax (1, (int) w));
                    // Two stops mirrored about the centre, so both parameters sweep in both
                    // directions while audio is processed.
                    drag (*graph, { w * 0.5f, h * 0.5f }, { { x, h * 0.3f }, { w - x, h * 0.7f } });
                    showFrame (*panel);
                    // Gives change messages a chance to arrive between choices. Without it the
                    // graphs would not hear of a switch the filter has completed.
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
                }
            }
        } while (chosen < 24 && audio.isRunning());

        // Checked before stop, because only audio that is still running here has overlapped with
        // all of the choices and drags.
        EXPECT_TRUE (audio.isRunning()) << "the audio played throughout";
        audio.stop();
        const auto& report = audio.finish();
        effect_testing::expectRealtimeSafe (report);
        EXPECT_GE (chosen, 24);

        // The editor must be gone before its processor, and the audio has already finished by this
        // point.
        editor.reset();
        effect->stopWorkerThreads();
    }
}

TEST_F (FilterPanelsLive, TheBitCrusherPanelFollowsTheFilterLfoThatPresetLoadsBringWhilePainting)
{
    BitCrusherProcessor crusher;
    crusher.setSlotModule (true);
    std::unique_ptr<juce::Component> ui (crusher.createUI());
    auto& panel = dynamic_cast<BitCrusherUI&> (*ui);

    // With its LFO, and without it (the load makes a new one and the effect adopts it).
    const auto withLfo = crusher.createSessionTree();
    auto withoutLfo = withLfo.createCopy();
    withoutLfo.setProperty ("numOfMods", 0, nullptr);
    // The count and the child describe the same LFO, so both are taken out to leave a consistent
    // session without one.
    withoutLfo.removeChild (withoutLfo.getChildWithName ("mod0"), nullptr);

    // Kept alive, so that a new LFO never takes an old one's address.
    std::vector<std::shared_ptr<WaveGenerator>> shown;
    // Adds an entry only when the generator differs from the last one noted, so the list's length
    // tells how many changes the panel showed.
    const auto note = [&]
    {
        if (shown.empty() || shown.back() != panel.getShownGenerator())
            shown.push_back (panel.getShownGenerator());
    };

    // The loader applies sessions one after another while the panel paints and asks
    // for the LFO that sweeps the filter.
    std::atomic<bool> loading { true };
    std::thread loader ([&]
                        {
        // Even loads remove the LFO and odd ones bring it back. The last is load 11, so the run
        // ends on the session that has one. Each load gets its own copy because a ValueTree is a
        // shared handle and the two originals are used again.
        for (int load = 0; load < 12; ++load)
            crusher.applySessionNow ((load % 2 == 0 ? withoutLfo : withLfo).createCopy());

        loading = false; });

    // The panel is used on this thread while the loader replaces the LFO under it, and there is no
    // waiting between the two. That overlap is the point of the test.
    while (loading)
    {
        panel.update();
        showFrame (panel);
        note();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    loader.join();
    // Messages from the last load may still be queued once the loader has ended. They are
    // delivered first, and then one more update lets the panel settle on the final LFO before the
    // checks.
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    panel.update();
    note();

    const auto running = crusher.getFilterLfo();
    ASSERT_NE (running, nullptr);
    // Compares the objects themselves, so a panel still showing an earlier LFO with equal settings
    // would fail.
    EXPECT_EQ (panel.getShownGenerator(), running->generator) << "the LFO that runs";
    EXPECT_EQ (panel.getWaveGraph().getXParam(), crusher.getParam (BitCrusherProcessor::lfoFreqIndex));
    EXPECT_GE (shown.size(), 2u) << "the loads brought new LFOs";
    crusher.stopWorkerThreads();
}

TEST_F (FilterPanelsLive, PanelsInTheirEditorsAndTheGraphForEveryTopology)
{
    const ScopedSharedTransport transport (48000.0, 120.0, 4);
    snapshots::Sheet editors ("Filter panels in their editors, live from noise", 2, 900, 520);
    snapshots::Sheet compact ("Compact views", 3, 700, 420);
    snapshots::Sheet doubled ("Filter panels at 2x", 1, 1800, 900);

    for (const int id : filterPanelEffects)
    {
        auto effect = makeEffect (id);
        SCOPED_TRACE (effect->getName());
        std::unique_ptr<juce::AudioProcessorEditor> editor (effect->createEditor());
        auto* shell = dynamic_cast<AP_Editor*> (editor.get());
        ASSERT_NE (shell, nullptr);
        auto* panel = panelIn (*shell);
        ASSERT_NE (panel, nullptr);

        {
            ScopedWindow window (*shell);
            // 96 blocks of 512 samples are 49152 samples, a little over one second of sound at 48
            // kHz, for the spectra to build up.
            AudioWhilePainting audio (*effect, 48000.0, 512, Signal::noise, 96);

            while (audio.isRunning())
            {
                showFrame (*panel);
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            }

            audio.finish();
            // One more frame after the audio has ended, so the pictures include what the last
            // blocks left for the graphs.
            showFrame (*panel);
            editors.add (effect->getName() + " " + juce::String (panel->getWidth()) + " x " + juce::String (panel->getHeight()), snapshots::render (*shell), {}, shell->getLocalBounds());
            doubled.add (effect->getName(), snapshots::render (*panel, 2.0f));
        }

        if (id == SweepwellProcessor::effectTypeId || id == BitCrusherProcessor::effectTypeId)
        {
            // A second panel on the same effect, without the editor around it and at a smaller
            // size, for the compact layout. It is rendered after the audio has stopped.
            std::unique_ptr<juce::Component> small (effect->createUI());
            small->setSize (id == SweepwellProcessor::effectTypeId ? 600 : 400, 300);
            showFrame (*small);
            compact.add (effect->getName() + " compact", *small);
        }

        editor.reset();
        effect->stopWorkerThreads();
    }

    EXPECT_TRUE (editors.save ("filter-panels").existsAsFile());
    EXPECT_TRUE (compact.save ("filter-panels-compact").existsAsFile());
    EXPECT_TRUE (doubled.save ("filter-panels-2x").existsAsFile());

    // The graph for every topology, low-pass and peak, over a live spectrum.
    snapshots::Sheet topologies ("Response graph: every topology in LP and Peak", 4, 420, 260);
    SweepwellProcessor filter;
    FilterGraph graph (&filter);
    graph.setSize (400, 220);
    filter.getParam (SweepwellProcessor::freqIndex)->setUnnormalisedValue (1500.0f);

    for (const auto& item : FilterGraph::topologyItems())
    {
        graph.getTopologySelector().setSelectedId (item.topology + 1, juce::sendNotificationSync);

        // Plain topologies offer 1 and 7, the morph ones 9 and 11, so two of the four ids are
        // skipped each time and every topology gets two pictures.
        for (const int type : { 1, 7, 9, 11 })
        {
            const auto index = graph.getTypeSelector().indexOfId (type);

            if (index < 0)
                continue;

            graph.getTypeSelector().handlePopupResult (index + 1);
            // Each picture has its own run of 24 blocks, 12288 samples, started after the type was
            // chosen.
            AudioWhilePainting audio (filter, 48000.0, 512, Signal::noise, 24);
            audio.finish();
            graph.getSpectrumView().renderStep();

            // The decibel axis holds for five renders before it starts to follow the curve, so
            // twelve let it begin to adapt before the picture is taken.
            for (int i = 0; i < 12; ++i)
                graph.renderGraph();

            topologies.add (juce::String (item.text) + " " + graph.getTypeSelector().getItemName (index), paintOf (graph), {}, graph.getLocalBounds());
        }
    }

    EXPECT_TRUE (topologies.save ("filter-graph-topologies").existsAsFile());
    filter.stopWorkerThreads();
}
} // namespace

} // namespace filter_panel_live_tests
