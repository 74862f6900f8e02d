/*
 * Pushes made-up level points into a compressor's three history queues and times the paints that
 * follow. The graph and panel benchmarks build Setup first, since it installs the default look and
 * feel and marks the shared play head as playing before any component exists. They then push a
 * full width of points and paint once untimed, so that the loop does not pay for the first
 * picture. Inside the loop the pushes stay outside the timed spans, and the results go out as
 * counters, because the library's own time covers the whole iteration.
 */
#include "BlockBenchSupport.h"

#include "effects/dynamics/CompressorProcessor.h"
#include "parameters/MySharedData.h"
#include "ui/effects/CompHistGraph.h"
#include "ui/effects/CompressorUI.h"
#include "ui/foundation/EdgeFadeFilter.h"
#include "ui/foundation/StyleSheet.h"

// The compressor's history graph in steady state (a few new columns a frame) beside
// the framework's scrolling visualiser of the same size and history, a full rebuild
// of its picture, and whole frames of the panel in each view.
namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

// The width is also the number of points pushed before timing starts and the number of columns the
// visualiser keeps, so both displays hold one column per pixel.
constexpr int width = 600, height = 350, columnsPerFrame = 3;

// Declared before the compressor and its components in each benchmark that uses it, and so
// destroyed after them: they never outlive the style sheet.
struct Setup
{
    Setup()
    {
        block_bench::useTemporaryDataFolders();
        juce::LookAndFeel::setDefaultLookAndFeel (&sheet);
        shared->playHead.position.setIsPlaying (true);
        shared->playHead.publish();
    }

    ~Setup()
    {
        // The shared data can outlive this object through other owners, so the playing flag is put
        // back to false here and not left for the next benchmark.
        shared->playHead.position.setIsPlaying (false);
        shared->playHead.publish();
        // The default is a plain pointer to a member, so it must be dropped before the sheet is
        // destroyed; null makes JUCE fall back to its own look and feel.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    /** What the audio thread pushes for n history points. */
    void push (CompressorProcessor& c, int n)
    {
        // The counter k runs on from call to call, so the sine continues without a jump between
        // frames.
        for (int i = 0; i < n; ++i, ++k)
        {
            // Levels swing between -55 and -5. Above -24 the gain and output follow a 2:1 curve: a
            // level of -5 gives a gain of -9.5 and an output of -14.5. At -24 or below, the gain
            // is 0 and the output equals the input, as with the first point's -30.
            const auto level = -30.0f + 25.0f * std::sin ((float) k * 0.05f);
            c.inputHistoryQueue->pushSingle (level);
            c.getDetector().gainHistoryQueue->pushSingle (juce::jmin (0.0f, -0.5f * (level + 24.0f)));
            c.outputHistoryQueue->pushSingle (juce::jmin (level, -24.0f + 0.5f * (level + 24.0f)));
        }
    }

    std::shared_ptr<MySharedData> shared = getSharedData();
    StyleSheet sheet;
    int k = 0;
};

/** The framework's scrolling level display: one column per block of samples. */
struct Visualiser
{
    Visualiser()
        : peer (2)
        , audio (2, columnsPerFrame * samplesPerColumn)
        , image (juce::Image::ARGB, width, height, true)
    {
        peer.setSize (width, height);
        peer.setBufferSize (width);
        peer.setSamplesPerBlock (samplesPerColumn);
    }

    // Each call pushes 48 samples per channel, which at 16 samples a column makes three new
    // columns. The caller times the whole call, so filling the buffer counts too.
    void frame (int k)
    {
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, 0.5f * std::sin ((float) (k + i) * 0.05f));
        peer.pushBuffer (audio);
        juce::Graphics g (image);
        peer.paintEntireComponent (g, true);
    }

    static constexpr int samplesPerColumn = 16;
    juce::AudioVisualiserComponent peer;
    juce::AudioBuffer<float> audio;
    juce::Image image;
};

// Paints over whatever the target already holds, without clearing it. Going through
// paintEntireComponent also runs the component's effect, which a direct call to paint would miss.
void paintInto (juce::Component& c, juce::Image& target)
{
    juce::Graphics g (target);
    c.paintEntireComponent (g, true);
}

void BM_CompHistGraphSteadyBesideVisualiser (benchmark::State& state)
{
    QuietStdout quiet;
    Setup setup;
    CompressorProcessor compressor;
    CompHistGraph graph (&compressor);
    graph.setSize (width, height);
    if (state.range (0) == 0)
        graph.setComponentEffect (nullptr); // how much of a frame the edge fade takes
    juce::Image target (juce::Image::ARGB, width, height, true);
    Visualiser peer;
    setup.push (compressor, width);
    paintInto (graph, target); // the first full rebuild
    double ours = 0.0, theirs = 0.0, shading = 0.0;

    for (auto _ : state)
    {
        setup.push (compressor, columnsPerFrame + (setup.k % 2)); // 3 or 4: more than the intake threshold
        const auto t0 = threadSeconds();
        paintInto (graph, target);
        const auto t1 = threadSeconds();
        peer.frame (setup.k);
        const auto t2 = threadSeconds();
        ours += t1 - t0;
        theirs += t2 - t1;
        shading += graph.getLastShadingCurveCalls();
    }

    // Sums become means per frame here; the ratio needs no division by n, as both sums cover the
    // same iterations.
    const auto n = (double) state.iterations();
    state.counters["ms"] = ours * 1.0e3 / n;
    state.counters["visualiser_ms"] = theirs * 1.0e3 / n;
    state.counters["ratio"] = ours / theirs;
    state.counters["curve_calls_per_frame"] = shading / n;
}
BENCHMARK (BM_CompHistGraphSteadyBesideVisualiser)->ArgName ("edge_fade")->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond);

void BM_CompHistGraphFullRedraw (benchmark::State& state)
{
    QuietStdout quiet;
    Setup setup;
    CompressorProcessor compressor;
    CompHistGraph graph (&compressor);
    graph.setSize (width, height);
    juce::Image target (juce::Image::ARGB, width, height, true);
    setup.push (compressor, width);
    paintInto (graph, target);
    double seconds = 0.0, longest = 0.0;

    for (auto _ : state)
    {
        // The request is made before the clock starts, so only the paint that answers it is
        // measured. No points are pushed in this loop, so the history stays the same throughout.
        graph.requestFullRedraw();
        const auto t0 = threadSeconds();
        paintInto (graph, target);
        const auto t = threadSeconds() - t0;
        seconds += t;
        // Kept beside the mean, which would hide a single slow frame.
        longest = juce::jmax (longest, t);
    }

    state.counters["ms"] = seconds * 1.0e3 / (double) state.iterations();
    state.counters["longest_ms"] = longest * 1.0e3;
}
BENCHMARK (BM_CompHistGraphFullRedraw)->Unit (benchmark::kMillisecond);

void BM_CompressorPanelFrame (benchmark::State& state)
{
    QuietStdout quiet;
    Setup setup;
    CompressorProcessor compressor;
    CompressorUI panel (&compressor);
    // View 0 leaves the panel as it was constructed; 1 and 2 each click one toggle.
    if (state.range (0) == 1)
        panel.getResponseToggle().triggerClick();
    else if (state.range (0) == 2)
        panel.getInputToggle().triggerClick();
    // JUCE delivers triggerClick through the message queue, so the click takes effect only while
    // messages are dispatched. This must come before the image is made, since the panel's size is
    // read there.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    juce::Image target (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    setup.push (compressor, width);
    paintInto (panel, target);
    double seconds = 0.0, longest = 0.0;

    for (auto _ : state)
    {
        setup.push (compressor, columnsPerFrame + 1);
        const auto t0 = threadSeconds();
        paintInto (panel, target);
        const auto t = threadSeconds() - t0;
        seconds += t;
        longest = juce::jmax (longest, t);
    }

    state.counters["ms"] = seconds * 1.0e3 / (double) state.iterations();
    state.counters["longest_ms"] = longest * 1.0e3;
}
BENCHMARK (BM_CompressorPanelFrame)->ArgName ("view")->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

/** The edge fade of one frame of a display of the history graph's size: straight into an
    image target (0), or through the kept copy where the target cannot be reached (1, drawn
    at 0.99 opacity), beside the framework's own draw of the same image (copy). */
void BM_EdgeFadeFrame (benchmark::State& state)
{
    auto shared = getSharedData();
    EdgeFadeFilter filter (0.03f);
    juce::Image source (juce::Image::ARGB, width, height, true), target (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (source);
        // Runs from an opaque colour to a half-transparent one, so both draws have to blend and
        // cannot simply copy pixels.
        g.setGradientFill (juce::ColourGradient (juce::Colours::steelblue, 0.0f, 0.0f, juce::Colours::black.withAlpha (0.5f), (float) width, (float) height, false));
        g.fillAll();
    }
    const auto opacity = state.range (0) == 0 ? 1.0f : 0.99f;
    double ours = 0.0, plain = 0.0;

    for (auto _ : state)
    {
        const auto t0 = threadSeconds();
        {
            // Both spans build their own Graphics and set the same opacity, so that cost is equal
            // and the difference lies in the draw.
            juce::Graphics g (target);
            g.setOpacity (opacity);
            filter.applyEffect (source, g, 1.0f, 1.0f);
        }
        const auto t1 = threadSeconds();
        {
            juce::Graphics g (target);
            g.setOpacity (opacity);
            g.drawImageAt (source, 0, 0);
        }
        const auto t2 = threadSeconds();
        ours += t1 - t0;
        plain += t2 - t1;
    }

    const auto n = (double) state.iterations();
    state.counters["ms"] = ours * 1.0e3 / n;
    state.counters["framework_draw_ms"] = plain * 1.0e3 / n;
}
BENCHMARK (BM_EdgeFadeFrame)->ArgName ("kept_copy")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
} // namespace
