/*
 * Paints a curve editor and an envelope graph into off-screen ARGB images, after putting each into
 * a fixed state so that every iteration draws the same picture. Three clock readings per iteration
 * split it into the component's paint and the bare stroke, and report() turns the two sums into
 * averages and a ratio. The style sheet is a local declared before the component, so it is in
 * place when the component is built and is removed only after the component is gone.
 */
#include "BlockBenchSupport.h"

#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/ADSR_GenGraph.h"
#include "ui/graphs/CurveEditor.h"

// A curve editor's paint (background, curve, points, glow) and an envelope graph's
// paint (line, filled area, marker, sheen), each against the framework stroking the
// same path alone at the same size.
namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

// Makes a style sheet the default look for as long as the object lives. The destructor's body runs
// before the member is destroyed, so the framework lets go of the sheet while it still exists.
struct ScopedSheet
{
    ScopedSheet() { juce::LookAndFeel::setDefaultLookAndFeel (&sheet); }
    ~ScopedSheet() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    StyleSheet sheet;
};

// Fills the curve through loadState(), with a state tree holding a count and the children pt0, pt1
// and so on. The count must match the number of children appended.
void fillCurve (Curve& curve, int numPoints)
{
    juce::ValueTree tree ("curve");
    tree.setProperty ("numPts", numPoints, nullptr);

    for (int i = 0; i < numPoints; ++i)
    {
        // Spreads the points evenly from 0 to 1: 16 points lie 1/15 apart and the last is at
        // exactly 1. With a single point jmax keeps the divisor at 1, so it lands at 0.
        const double x = (double) i / (double) juce::jmax (1, numPoints - 1);
        tree.appendChild (juce::ValueTree ("pt" + juce::String (i))
                              .setProperty ("x", x, nullptr)
                              .setProperty ("y", 0.5 + 0.4 * std::sin (x * 9.0), nullptr)
                              .setProperty ("curve_y", 0.3, nullptr),
                          nullptr);
    }

    curve.loadState (tree);
}

// Both sums cover the same iterations, so the ratio needs no division by n. For example 0.5 s
// against 0.1 s over 100 iterations gives 5 ms, 1 ms and a ratio of 5.
void report (benchmark::State& state, double ours, double peer)
{
    const auto n = (double) state.iterations();
    state.counters["ms"] = ours * 1.0e3 / n;
    state.counters["strokePath_ms"] = peer * 1.0e3 / n;
    state.counters["ratio_to_strokePath"] = ours / peer;
}

void BM_CurveEditorPaint (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    ScopedSheet sheet;
    const int w = 250, h = 150;

    Curve curve;
    fillCurve (curve, (int) state.range (0));
    CurveEditor editor (curve);
    editor.setSize (w, h);
    // The first point selected and the mouse over a segment: every layer is drawn.
    const auto eventAt = [&editor] (juce::Point<float> p, juce::ModifierKeys mods)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &editor,
                                 &editor, juce::Time(), p, juce::Time(), 1, false);
    };
    // fillCurve() puts the first point at x = 0 and y = 0.5 + 0.4 * sin (0) = 0.5, which is pixel
    // (0, 75) in an editor 150 high.
    editor.mouseDown (eventAt ({ 0.0f, 75.0f }, juce::ModifierKeys::leftButtonModifier));
    editor.mouseUp (eventAt ({ 0.0f, 75.0f }, {}));
    editor.mouseMove (eventAt ({ 125.0f, 70.0f }, {}));
    curve.lastPosition = 0.4f;

    const auto path = curve.getPath();
    // The path is in 0 to 1 coordinates. The transform acts on its points before they are stroked,
    // so the line stays 1.2 pixels wide and is not stretched with the path.
    const auto toPixels = juce::AffineTransform::scale ((float) w, (float) h);
    const juce::PathStrokeType stroke (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    juce::Image ours (juce::Image::ARGB, w, h, true), theirs (juce::Image::ARGB, w, h, true);
    double ourSeconds = 0.0, peerSeconds = 0.0;

    for (auto _ : state)
    {
        const auto t0 = threadSeconds();
        {
            // The inner scope ends the Graphics object before the next clock reading, so whatever
            // it does on destruction counts towards this paint.
            juce::Graphics g (ours);
            editor.paint (g);
        }
        const auto t1 = threadSeconds();
        {
            juce::Graphics g (theirs);
            g.setColour (juce::Colours::white);
            g.strokePath (path, stroke, toPixels);
        }
        const auto t2 = threadSeconds();
        ourSeconds += t1 - t0;
        peerSeconds += t2 - t1;
    }

    report (state, ourSeconds, peerSeconds);
}
BENCHMARK (BM_CurveEditorPaint)->ArgNames ({ "points" })->Arg (16)->Arg (1024)->Unit (benchmark::kMillisecond);

void BM_EnvelopeGraphPaint (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    ScopedSheet sheet;
    const int w = 242, h = 76;

    juce::ReferenceCountedObjectPtr<ADSRMod> envelope (new ADSRMod());
    // No block is processed here, so the stage and its time are written by hand.
    envelope->lastStage = 2;
    envelope->lastStageTime = 100.0f;
    ADSR_GenGraph graph (envelope.get());
    graph.setSize (w, h);
    // Comes after setSize(), so the path fetched next is fitted to 242 x 76. It is already in
    // pixels, which is why it is stroked without a transform.
    graph.rebuildPaths();

    const auto path = graph.getFittedPath();
    const juce::PathStrokeType stroke (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    juce::Image ours (juce::Image::ARGB, w, h, true), theirs (juce::Image::ARGB, w, h, true);
    double ourSeconds = 0.0, peerSeconds = 0.0;

    for (auto _ : state)
    {
        const auto t0 = threadSeconds();
        {
            juce::Graphics g (ours);
            graph.paint (g);
        }
        const auto t1 = threadSeconds();
        {
            juce::Graphics g (theirs);
            g.setColour (juce::Colours::white);
            g.strokePath (path, stroke);
        }
        const auto t2 = threadSeconds();
        ourSeconds += t1 - t0;
        peerSeconds += t2 - t1;
    }

    report (state, ourSeconds, peerSeconds);
}
BENCHMARK (BM_EnvelopeGraphPaint)->Unit (benchmark::kMillisecond);
} // namespace
