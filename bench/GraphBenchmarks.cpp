/*
 * Times whole component frames painted into an image. TestGraph supplies a typical renderGraph,
 * and paintFrame paints its canvas, the peer visualiser and the goniometer alike. The active flag
 * reaches the graph through shouldRedraw, which separates frames that draw the curve again from
 * those that reuse the back image. The goniometer gets its samples through two queues, filled
 * before each timed paint.
 */
#include "BlockBenchSupport.h"

#include "ui/graphs/Goniometer.h"
#include "ui/graphs/XY_Graph.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <iostream>
#include <sstream>

// A graph's canvas frame (render, stretched back image, marker, sheen and the edge
// fade) against the framework's audio visualiser painting the same size, and a
// goniometer frame with 2,048 ready sample pairs.
namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

/** A typical response graph: a gradient, a grid, and a curve of one point per column with
    the area under it filled, as the filter and equaliser graphs draw. */
class TestGraph : public XY_Graph
{
public:
    TestGraph()
        : XY_Graph (nullptr, -1, -1)
    {
    }

    bool shouldRedraw() override { return active; }

    void renderGraph() override
    {
        auto& image = backImages[0];
        const auto w = (float) image.getWidth(), h = (float) image.getHeight();
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff203040), 0.0f, 0.0f, juce::Colour (0xff101820), 0.0f, h, false));
        g.fillAll();

        juce::Path curve;
        // Shifts the sine on each render, so successive frames don't draw the same curve.
        phase += 0.05f;

        for (int x = 0; x < (int) w; ++x)
        {
            // The curve swings about mid height by at most 0.3 of h, so at h = 500 it stays
            // between y = 100 and y = 400. The exponential damps the swing from 1 at the left to
            // about 0.37 at the right edge.
            const auto y = h * (0.5f - 0.3f * std::sin (phase + (float) x * 0.02f) * std::exp (-(float) x / w));

            if (x == 0)
                curve.startNewSubPath (0.0f, y);
            else
                curve.lineTo ((float) x, y);
        }

        g.setColour (juce::Colours::white.withAlpha (0.15f));

        for (int i = 1; i < 10; ++i)
        {
            g.drawVerticalLine ((int) (w * (float) i / 10.0f), 0.0f, h);
            g.drawHorizontalLine ((int) (h * (float) i / 10.0f), 0.0f, w);
        }

        // Copied so that the closing lines along the bottom shape the fill but aren't stroked with
        // the curve.
        juce::Path area (curve);
        area.lineTo (w, h);
        area.lineTo (0.0f, h);
        area.closeSubPath();
        g.setGradientFill (juce::ColourGradient (juce::Colours::orange.withAlpha (0.4f), 0.0f, 0.0f, juce::Colours::orange.withAlpha (0.0f), 0.0f, h, false));
        g.fillPath (area);
        g.setColour (juce::Colours::orange);
        g.strokePath (curve, juce::PathStrokeType (2.0f));
    }

    bool active = true;
    float phase = 0.0f;
};

/** One frame of a component as the display would paint it, component effect included. */
void paintFrame (juce::Component& c, juce::Image& target)
{
    juce::Graphics g (target);
    c.paintEntireComponent (g, true);
}

void BM_GraphCanvasFrame (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    const auto w = (int) state.range (0), h = (int) state.range (1);
    const bool active = state.range (2) != 0;

    TestGraph graph;
    graph.setSize (w, h);
    graph.active = active;
    juce::Image ours (juce::Image::ARGB, w, h, true);
    paintFrame (graph.getCanvas(), ours); // the first frame always renders

    juce::AudioVisualiserComponent peer (2);
    peer.setSize (w, h);
    // The peer keeps 512 levels per channel, each the range of 16 samples, so one push of 512
    // samples replaces 32 of them.
    peer.setBufferSize (512);
    peer.setSamplesPerBlock (16);
    juce::AudioBuffer<float> audio (2, 512);

    for (int i = 0; i < 512; ++i)
    {
        audio.setSample (0, i, std::sin ((float) i * 0.05f));
        audio.setSample (1, i, std::cos ((float) i * 0.03f));
    }

    juce::Image theirs (juce::Image::ARGB, w, h, true);
    double ourSeconds = 0.0, peerSeconds = 0.0;

    for (auto _ : state)
    {
        const auto t0 = threadSeconds();
        paintFrame (graph.getCanvas(), ours);
        const auto t1 = threadSeconds();
        // Feeding the peer counts towards its time, as the graph's own render, when active, counts
        // towards ours.
        peer.pushBuffer (audio);
        paintFrame (peer, theirs);
        const auto t2 = threadSeconds();
        ourSeconds += t1 - t0;
        peerSeconds += t2 - t1;
    }

    const auto n = (double) state.iterations();
    state.counters["ms"] = ourSeconds * 1.0e3 / n;
    state.counters["AudioVisualiser_ms"] = peerSeconds * 1.0e3 / n;
    state.counters["ratio_to_AudioVisualiser"] = ourSeconds / peerSeconds;
}
// The last argument picks the case: 1 asks for a new render in every frame, 0 paints what the
// first frame left.
BENCHMARK (BM_GraphCanvasFrame)
    ->ArgNames ({ "w", "h", "active" })
    ->Args ({ 500, 500, 1 })
    ->Args ({ 500, 500, 0 })
    ->Args ({ 1280, 720, 1 })
    ->Args ({ 1280, 720, 0 })
    ->Unit (benchmark::kMillisecond);

void BM_GoniometerFrame (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    LockFreeQueue::Ptr left (new LockFreeQueue()), right (new LockFreeQueue());
    // Each queue has room for four frames' worth of samples, 8192 against the 2048 written per
    // pass.
    left->setSize (8192);
    right->setSize (8192);
    Goniometer scope (left, right);
    scope.setSize (500, 500);

    std::vector<float> l (2048), r (2048);

    for (size_t i = 0; i < l.size(); ++i)
    {
        // The channels differ in step, level and phase, so the pairs trace an open figure instead
        // of a single straight line.
        l[i] = 0.7f * std::sin ((float) i * 0.031f);
        r[i] = 0.6f * std::sin ((float) i * 0.029f + 0.4f);
    }

    juce::Image frame (juce::Image::ARGB, 500, 500, true);
    double seconds = 0.0;

    for (auto _ : state)
    {
        // Written anew for each frame, so the paint has pairs to draw, and ahead of the first
        // clock reading, so the queue writes aren't timed.
        left->write (l.data(), 2048);
        right->write (r.data(), 2048);
        const auto t0 = threadSeconds();
        paintFrame (scope, frame); // the opaque scope and its canvas, as a repaint draws them
        seconds += threadSeconds() - t0;
    }

    state.counters["ms"] = seconds * 1.0e3 / (double) state.iterations();
}
BENCHMARK (BM_GoniometerFrame)->Unit (benchmark::kMillisecond);
} // namespace
