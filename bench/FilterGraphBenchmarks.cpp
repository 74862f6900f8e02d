/*
 * Times how filter response graphs are computed and drawn, reading threadSeconds around the work
 * of interest and publishing the sums as counters. The first two benchmarks drive a
 * SweepwellProcessor directly, one for drawing and one for evaluation. The other two take an
 * effect id as benchmark argument, build the effect with preparedEffect, size its panel from
 * editorSizes and paint it with frame. Panels and graphs are destroyed before the effects they
 * show, and worker threads are stopped before an effect goes.
 */
#include "BlockBenchSupport.h"

#include "base/SharedConstants.h"
#include "effects/EffectFactory.h"
#include "effects/filter/SweepwellProcessor.h"
#include "processor/InternalPlugin.h"
#include "ui/effects/FilterGraph.h"
#include "ui/foundation/StyleSheet.h"

#include <juce_dsp/juce_dsp.h>

#include <map>

// The filter response graph: one render at 1200 x 400 (500 points) from a curve that
// is already computed, beside a peer that fills and strokes the same kind of path from
// JUCE's own IIR magnitudes over 500 points (their evaluation timed apart); a frame of
// each panel built on the graph at its editor size; and each effect's block with its
// panel open beside closed.
namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

// Makes the style sheet JUCE's default look and feel while this object lives. The destructor body
// clears the default before the member is destroyed, so JUCE never points at a dead sheet. Declare
// it ahead of any component.
struct Sheet
{
    Sheet() { juce::LookAndFeel::setDefaultLookAndFeel (&sheet); }
    ~Sheet() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    StyleSheet sheet;
};

constexpr int graphWidth = 1200, graphHeight = 400, points = 500;

/** The peer: a path of 500 magnitudes in dB drawn as the graph draws its curve. */
struct IirPathPeer
{
    IirPathPeer()
    {
        coefficients = juce::dsp::IIR::Coefficients<double>::makeLowPass (48000.0, 2000.0, 2.0);

        // Starting at one makes the proportions run from 0.002 to 1.0. draw spaces its x values by
        // the same fraction, so the two must change together.
        for (int i = 0; i < points; ++i)
            frequencies[(size_t) i] = SharedConstants::melFrequencyRange().convertFrom0to1 ((float) (i + 1) / (float) points);
    }

    // Fills magnitudes with linear gains and has to run before draw; with the initial zeros the
    // path would be a flat line along the bottom edge.
    void evaluate() { coefficients->getMagnitudeForFrequencyArray (frequencies.data(), magnitudes.data(), points, 48000.0); }

    void draw (juce::Image& target, juce::Colour colour)
    {
        juce::Path path;
        path.preallocateSpace (3 * points + 8);

        for (int i = 0; i < points; ++i)
        {
            const auto db = juce::jmax (-24.0, juce::Decibels::gainToDecibels (magnitudes[(size_t) i], -100.0));
            const auto x = (float) graphWidth * (float) (i + 1) / (float) points;
            // Maps -24 dB to the bottom edge and 28.8 dB to the top. At 0 dB, 24 / 52.8 is 0.455,
            // which gives y = 218 of 400.
            const auto y = (float) (1.0 - (db + 24.0) / 52.8) * (float) graphHeight;

            if (i == 0)
                path.startNewSubPath (x, y);
            else
                path.lineTo (x, y);
        }

        target.clear (target.getBounds(), juce::Colours::black);
        juce::Graphics g (target);
        // The fill uses a copy closed through the bottom corners; path itself stays open, so the
        // stroke follows the curve alone.
        auto area = path;
        area.lineTo ((float) graphWidth, (float) graphHeight);
        area.lineTo (0.0f, (float) graphHeight);
        area.closeSubPath();
        g.setGradientFill (juce::ColourGradient (colour.withAlpha (0.15f), 0.0f, 0.0f, colour.withAlpha (0.0f), 0.0f, (float) graphHeight, false));
        g.fillPath (area);
        g.setColour (colour.withAlpha (0.66f));
        g.strokePath (path, juce::PathStrokeType (1.3f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    juce::dsp::IIR::Coefficients<double>::Ptr coefficients;
    std::array<double, points> frequencies {}, magnitudes {};
};

void BM_FilterGraphRenderBesideIirPath (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    Sheet sheet;
    SweepwellProcessor filter;
    FilterGraph graph (&filter);
    graph.setSize (graphWidth, graphHeight);
    graph.renderGraph(); // the curve is computed once; renders after that only draw it
    IirPathPeer peer;
    juce::Image peerImage (juce::Image::ARGB, graphWidth, graphHeight, true);
    const auto colour = graph.findColour (StyleSheet::textColourId);
    double ours = 0.0, evaluation = 0.0, theirs = 0.0;

    for (auto _ : state)
    {
        const auto t0 = threadSeconds();
        graph.renderGraph();
        const auto t1 = threadSeconds();
        peer.evaluate();
        const auto t2 = threadSeconds();
        peer.draw (peerImage, colour);
        const auto t3 = threadSeconds();
        ours += t1 - t0;
        evaluation += t2 - t1;
        theirs += t3 - t2;
    }

    const auto n = (double) state.iterations();
    state.counters["points"] = graph.getNumCurvePoints();
    state.counters["render_us"] = ours * 1.0e6 / n;
    state.counters["peer_path_us"] = theirs * 1.0e6 / n;
    state.counters["peer_magnitudes_us"] = evaluation * 1.0e6 / n;
    state.counters["ratio_to_peer"] = ours / theirs;
    filter.stopWorkerThreads();
}
BENCHMARK (BM_FilterGraphRenderBesideIirPath)->Unit (benchmark::kMicrosecond);

/** The model's own evaluation of 500 points, the part the ratio above leaves out. */
void BM_FilterGraphCurveEvaluation (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    SweepwellProcessor filter;

    for (auto _ : state)
    {
        // Set on every pass, as a curve that is already computed would otherwise be reused and the
        // loop would time next to nothing.
        filter.getFilter().curveDirty = true;
        filter.updateResponseCurve (points);
    }

    filter.stopWorkerThreads();
}
BENCHMARK (BM_FilterGraphCurveEvaluation)->Unit (benchmark::kMicrosecond);

// Editor width and height by effect type id. Each id passed to Arg below needs an entry, because
// at() throws for a missing key.
const std::map<int, juce::Point<int>> editorSizes {
    { SweepwellProcessor::effectTypeId, { 720, 400 } },
    { 17, { 620, 300 } },
    { 4, { 880, 400 } },
    { 10, { 400, 200 } },
};

// Visits c first, then its children, depth first. The child list is walked in place, so fn must
// not add or remove components.
template <typename Fn>
void forEachDescendant (juce::Component& c, Fn&& fn)
{
    fn (c);

    for (auto* child : c.getChildren())
        forEachDescendant (*child, fn);
}

// Renders every graph in the panel outright, then paints the whole tree into target. Graphs
// without width are passed over, as they have no area to draw on.
void frame (juce::Component& panel, juce::Image& target)
{
    forEachDescendant (panel, [] (juce::Component& c)
                       {
        if (auto* graph = dynamic_cast<XY_Graph*> (&c); graph != nullptr && graph->getWidth() > 0)
            graph->renderGraph(); });

    juce::Graphics g (target);
    panel.paintEntireComponent (g, true);
}

void noise (juce::AudioBuffer<float>& block, juce::Random& random)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
}

std::unique_ptr<InternalPlugin> preparedEffect (int id, int blockSize)
{
    auto effect = createInternalPlugin (id);
    effect->setPlayConfigDetails (2, 2, 48000.0, blockSize);
    effect->prepareToPlay (48000.0, blockSize);
    return effect;
}

void BM_FilterPanelFrame (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    Sheet sheet;
    const int id = (int) state.range (0);
    const auto size = editorSizes.at (id);
    auto effect = preparedEffect (id, 512);
    std::unique_ptr<juce::Component> panel (effect->createUI());
    panel->setSize (size.x, size.y);
    juce::Image target (juce::Image::ARGB, size.x, size.y, true);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (3);
    double total = 0.0, longest = 0.0;

    for (auto _ : state)
    {
        // Two blocks of 512 samples are 21.3 ms of audio at 48 kHz, so each frame has new signal
        // behind it. This work stays outside the timing.
        for (int i = 0; i < 2; ++i)
        {
            noise (block, random);
            effect->processBlock (block, midi);
        }

        // A knob moved: the curve is computed again in this frame.
        effect->getParam (id == 4 ? 8 : id == 17 ? 9
                                    : id == 10   ? 8
                                                 : 2)
            ->setValueInternal (random.nextFloat(), true);

        const auto t0 = threadSeconds();
        frame (*panel, target);
        const auto t = threadSeconds() - t0;
        total += t;
        // The average hides a single slow frame: 99 frames of 1 ms and one of 11 ms average 1.1
        // ms, while this reports 11.
        longest = juce::jmax (longest, t);
    }

    state.SetLabel (effect->getName().toStdString());
    state.counters["ms"] = total * 1.0e3 / (double) state.iterations();
    state.counters["longest_ms"] = longest * 1.0e3;
    // The panel was made by the effect, so it goes first, while the effect and its workers are
    // still there.
    panel.reset();
    effect->stopWorkerThreads();
}
BENCHMARK (BM_FilterPanelFrame)->ArgName ("effect")->Arg (2)->Arg (17)->Arg (4)->Arg (10)->Unit (benchmark::kMillisecond);

void BM_FilterEffectBlockPanelOpenBesideClosed (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    Sheet sheet;
    const int id = (int) state.range (0);
    const auto size = editorSizes.at (id);
    auto open = preparedEffect (id, 512), closed = preparedEffect (id, 512);
    std::unique_ptr<juce::Component> panel (open->createUI());
    panel->setSize (size.x, size.y);
    juce::Image target (juce::Image::ARGB, size.x, size.y, true);
    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (5);
    double withPanel = 0.0, without = 0.0;
    int k = 0;

    for (auto _ : state)
    {
        noise (a, random);
        // Copied before either effect runs, because processBlock works in place; both effects then
        // get the same input.
        b.makeCopyOf (a);
        // The order swaps every four blocks: k from 0 to 3 runs the open effect first, 4 to 7 the
        // closed one. Over 3000 blocks each goes first 1500 times, so any cost of running first is
        // shared evenly.
        const bool openFirst = (k / 4) % 2 == 0;
        auto run = [&] (InternalPlugin& effect, juce::AudioBuffer<float>& buffer)
        {
            const auto t0 = threadSeconds();
            effect.processBlock (buffer, midi);
            return threadSeconds() - t0;
        };

        if (openFirst)
        {
            withPanel += run (*open, a);
            without += run (*closed, b);
        }
        else
        {
            without += run (*closed, b);
            withPanel += run (*open, a);
        }

        // A frame follows every fourth block, or 2048 samples (42.7 ms), and isn't timed itself.
        // It falls just as the order swaps, so the two effects take turns at running first after a
        // paint.
        if (++k % 4 == 0)
            frame (*panel, target);
    }

    const auto n = (double) state.iterations();
    state.SetLabel (open->getName().toStdString());
    state.counters["open_us"] = withPanel * 1.0e6 / n;
    state.counters["closed_us"] = without * 1.0e6 / n;
    state.counters["ratio_open_to_closed"] = withPanel / without;
    panel.reset();
    open->stopWorkerThreads();
    closed->stopWorkerThreads();
}
BENCHMARK (BM_FilterEffectBlockPanelOpenBesideClosed)->ArgName ("effect")->Arg (2)->Arg (17)->Arg (4)->Arg (10)->Iterations (3000);
} // namespace
