#include "BlockBenchSupport.h"

#include "effects/eq/QuindleEQAP.h"
#include "parameters/MySharedData.h"
#include "ui/effects/ParaFreqGraph.h"
#include "ui/effects/QuindleEditor.h"
#include "ui/foundation/StyleSheet.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>

// The equaliser's graph: one render with ten placed bands at 1000 px beside a plain
// painter (ten framework peak-filter magnitude curves of 1000 points, the area under each
// filled and the curve stroked, over a filled back image), the same render while a band is
// dragged, the curve update reported apart, a full paint of the editor, and the equaliser's
// blocks with its editor open and closed.
namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

constexpr double rate = 48000.0;
constexpr int graphWidth = 1000, graphHeight = 400;

/** The default look and feel the editors draw with, for the benchmark's lifetime. */
struct BenchLookAndFeel
{
    BenchLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (&sheet); }
    ~BenchLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    StyleSheet sheet;
};

/** An equaliser with all ten bands placed, spread over the range, prepared and run once. */
void placeAllBands (QuindleEQAP& eq)
{
    eq.setPlayConfigDetails (2, 2, rate, 512);
    eq.prepareToPlay (rate, 512);

    for (int b = 0; b < QuindleEQAP::numBands; ++b)
    {
        eq.getBand (b)->bandSet = true;
        eq.getBand (b)->bandEnabled = true;
        eq.getBandParam (b, 0).setValueInternal (0.05f + 0.09f * (float) b, false);
        eq.getBandParam (b, 1).setValueInternal (b % 2 == 0 ? 0.7f : 0.35f, false);
    }

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (int i = 0; i < 100; ++i)
    {
        block.clear();
        eq.processBlock (block, midi);
    }
}

/** The plain painter: ten magnitude curves computed by the framework and drawn. */
struct PlainCurves
{
    PlainCurves()
        : frequencies (graphWidth), magnitudes (graphWidth), image (juce::Image::ARGB, graphWidth, graphHeight, true)
    {
        for (int j = 0; j < graphWidth; ++j)
            frequencies[(size_t) j] = 20.0 * std::pow (1000.0, (double) j / graphWidth);

        for (int b = 0; b < 10; ++b)
            filters.add (juce::dsp::IIR::Coefficients<float>::makePeakFilter (rate, 50.0f * std::pow (1.8f, (float) b), 0.7f, b % 2 == 0 ? 4.0f : 0.25f));
    }

    void frame()
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        const auto h = (float) graphHeight;

        for (int b = 0; b < filters.size(); ++b)
        {
            filters[b]->getMagnitudeForFrequencyArray (frequencies.data(), magnitudes.data(), frequencies.size(), rate);
            // The area under each curve, down to the bottom, as a response graph fills it.
            juce::Path p;
            p.startNewSubPath (0.0f, h);

            for (int j = 0; j < graphWidth; ++j)
                p.lineTo ((float) j, h * 0.5f - (float) juce::Decibels::gainToDecibels (magnitudes[(size_t) j]) * h / 60.0f);

            p.lineTo ((float) graphWidth, h);
            const auto c = juce::Colours::red.withRotatedHue ((float) b / 10.0f);
            g.setGradientFill (juce::ColourGradient (c.withAlpha (0.4f), 500.0f, 0.0f, c.withAlpha (0.0f), 500.0f, h, true));
            g.fillPath (p);
            g.setColour (c);
            g.strokePath (p, juce::PathStrokeType (1.0f));
        }
    }

    juce::ReferenceCountedArray<juce::dsp::IIR::Coefficients<float>> filters;
    std::vector<double> frequencies, magnitudes;
    juce::Image image;
};

/** Ten bands placed, the graph at its editor size with band 3 selected, rendered once. */
struct PlacedGraph
{
    PlacedGraph()
    {
        placeAllBands (eq);
        graph.setSize (graphWidth, graphHeight);
        graph.selectBand (3);
        graph.renderGraph();
    }

    bool folders = (block_bench::useTemporaryDataFolders(), true);
    QuietStdout quiet;
    BenchLookAndFeel laf;
    QuindleEQAP eq;
    ParaFreqGraph graph { &eq };
};

void BM_ParaFreqGraphRender (benchmark::State& state)
{
    PlacedGraph placed;
    auto& graph = placed.graph;
    PlainCurves peer;
    double ourSeconds = 0.0, peerSeconds = 0.0;

    for (auto _ : state)
    {
        const auto t0 = threadSeconds();
        graph.renderGraph();
        const auto t1 = threadSeconds();
        peer.frame();
        const auto t2 = threadSeconds();
        ourSeconds += t1 - t0;
        peerSeconds += t2 - t1;
    }

    const auto n = (double) state.iterations();
    state.counters["ms"] = ourSeconds * 1.0e3 / n;
    state.counters["IIR_curves_ms"] = peerSeconds * 1.0e3 / n;
    state.counters["ratio_to_IIR_curves"] = ourSeconds / peerSeconds;
}
BENCHMARK (BM_ParaFreqGraphRender)->Unit (benchmark::kMillisecond);

/** The same render while a band is dragged: its curves' picture is painted anew every frame. */
void BM_ParaFreqGraphRenderWhileDragging (benchmark::State& state)
{
    PlacedGraph placed;
    auto& eq = placed.eq;
    auto& graph = placed.graph;
    auto& frequency = eq.getBandParam (3, 0);
    const auto home = frequency.getValue();
    double seconds = 0.0;
    int k = 0;

    for (auto _ : state)
    {
        frequency.setValueInternal (home + 0.002f * (float) (k++ % 20), false);
        eq.getBand (3)->curveDirty = true;
        const auto t0 = threadSeconds();
        graph.renderGraph();
        seconds += threadSeconds() - t0;
    }

    state.counters["ms"] = seconds * 1.0e3 / (double) state.iterations();
}
BENCHMARK (BM_ParaFreqGraphRenderWhileDragging)->Unit (benchmark::kMillisecond);

void BM_ParaFreqCurveUpdate (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    QuindleEQAP eq;
    placeAllBands (eq);

    double seconds = 0.0;

    for (auto _ : state)
    {
        for (int b = 0; b < QuindleEQAP::numBands; ++b)
            eq.getBand (b)->curveDirty = true;

        const auto t0 = threadSeconds();
        eq.updateResponseCurves (graphWidth);
        seconds += threadSeconds() - t0;
    }

    state.counters["ms"] = seconds * 1.0e3 / (double) state.iterations();
}
BENCHMARK (BM_ParaFreqCurveUpdate)->Unit (benchmark::kMillisecond);

void BM_QuindleEditorPaint (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    BenchLookAndFeel laf;
    QuindleEQAP eq;
    placeAllBands (eq);
    QuindleEditor editor (&eq);
    editor.getGraph().selectBand (2);
    juce::Image target (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    double seconds = 0.0;

    for (auto _ : state)
    {
        const auto t0 = threadSeconds();
        juce::Graphics g (target);
        editor.paintEntireComponent (g, true);
        seconds += threadSeconds() - t0;
    }

    state.counters["ms"] = seconds * 1.0e3 / (double) state.iterations();
}
BENCHMARK (BM_QuindleEditorPaint)->Unit (benchmark::kMillisecond);

void BM_QuindleBlocksEditorOpenAndClosed (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    BenchLookAndFeel laf;
    QuindleEQAP closed, open;
    placeAllBands (closed);
    placeAllBands (open);
    QuindleEditor editor (&open); // its spectrum threads read the analysers meanwhile
    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (7);
    double closedSeconds = 0.0, openSeconds = 0.0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                a.setSample (ch, i, 0.2f * (2.0f * random.nextFloat() - 1.0f));

        b.makeCopyOf (a, true);
        const auto t0 = threadSeconds();
        closed.processBlock (a, midi);
        const auto t1 = threadSeconds();
        open.processBlock (b, midi);
        const auto t2 = threadSeconds();
        closedSeconds += t1 - t0;
        openSeconds += t2 - t1;
    }

    const auto samples = (double) state.iterations() * 512.0;
    state.counters["closed_ns_per_sample"] = closedSeconds * 1.0e9 / samples;
    state.counters["open_ns_per_sample"] = openSeconds * 1.0e9 / samples;
    state.counters["ratio_open_to_closed"] = openSeconds / closedSeconds;
}
BENCHMARK (BM_QuindleBlocksEditorOpenAndClosed);
} // namespace
