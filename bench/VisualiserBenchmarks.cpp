/*
 * Measures how long components take to paint into off-screen images, with no window open. Each
 * benchmark builds its component once under the product's style sheet, then in each iteration
 * gives it new data and reads the thread clock around the drawing only. The counters "ms" (mean)
 * and "longest_ms" (slowest single frame) come from those readings. The library's own time columns
 * cover the whole loop body, feeding included, because no manual time is set.
 */
#include "BlockBenchSupport.h"

#include "effects/EffectFactory.h"
#include "effects/analysis/FFT_History.h"
#include "effects/spectral/AudioVisualAP.h"
#include "effects/spectral/RingModProcessor.h"
#include "ui/effects/AudioVisualUI.h"
#include "ui/effects/CircleScope.h"
#include "ui/effects/RingModUI.h"
#include "ui/effects/Spectrogram.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/XY_Graph.h"

#include <benchmark/benchmark.h>

// The analyser's and ring modulator's displays: a circle scope frame beside the
// same feedback draw at medium resampling quality, the spectrogram's paint with one
// new frame, and each panel's paint at its editor size with live data.
namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

// Makes the style sheet the default look while a benchmark runs. Declare it before any component,
// so that it is destroyed after them. The destructor's body runs before the member goes, so the
// default never points at a dead sheet.
struct Sheet
{
    Sheet() { juce::LookAndFeel::setDefaultLookAndFeel (&sheet); }
    ~Sheet() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    StyleSheet sheet;
};

void paintInto (juce::Component& c, juce::Image& target)
{
    juce::Graphics g (target);
    c.paintEntireComponent (g, true);
}

// A slow sine shapes a faster one, within +-0.75. Calls whose offsets advance by n join into one
// unbroken wave: with n = 40, frame 2 passes 80 and covers samples 80 to 119.
std::vector<float> scopeValues (int n, int offset)
{
    std::vector<float> v ((size_t) n);

    for (int i = 0; i < n; ++i)
        v[(size_t) i] = 0.75f * std::sin (0.3f * (float) (offset + i)) * std::sin (0.011f * (float) (offset + i));

    return v;
}

void BM_CircleScopeFrame (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    Sheet sheet;
    const int w = (int) state.range (0), h = (int) state.range (1);
    // Declared before the scope, which is given its address, so that it is destroyed after it.
    RingModProcessor ring;
    CircleScope scope (&ring);
    scope.setSize (w, h);
    juce::Image target (juce::Image::ARGB, w, h, true);

    // The peer: the feedback copy of a frame at medium quality, the rest of the frame alike.
    juce::Image base (juce::Image::ARGB, juce::jmin (w, 1280), juce::jmin (h, 720), true), dest = base.createCopy();
    // Each pass turns the picture by 0.03 of a quarter turn, 2.7 degrees, and enlarges it by 3
    // percent.
    const auto feedback = juce::AffineTransform::rotation (0.03f * juce::MathConstants<float>::halfPi, 0.5f * (float) base.getHeight(), 0.5f * (float) base.getHeight())
                              .scaled (1.03f, 1.03f, 0.5f * (float) base.getHeight(), 0.5f * (float) base.getHeight());
    {
        juce::Graphics g (base);
        // Something visible for the feedback to carry: both images start out transparent. The copy
        // was made before this, so only the first source holds the ellipse.
        g.setColour (juce::Colours::aquamarine);
        g.drawEllipse (base.getBounds().toFloat().reduced (40.0f), 3.0f);
    }

    double ours = 0.0, medium = 0.0, longest = 0.0;
    int frame = 0;

    for (auto _ : state)
    {
        const auto values = scopeValues (40, 40 * frame++);
        ring.displayQueue->write (values.data(), (int) values.size());

        const auto t0 = threadSeconds();
        paintInto (scope, target);
        const auto t1 = threadSeconds();
        {
            // After the first frame, dest holds the source of the frame before, because the images
            // swap roles below. It is faded to three quarters and the newest picture is drawn over
            // it, so no image is allocated per frame.
            dest.multiplyAllAlphas (0.75f);
            juce::Graphics d (dest);
            d.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
            d.drawImageTransformed (base, feedback);
        }
        {
            juce::Graphics g (target);
            g.drawImage (dest, target.getBounds().toFloat());
        }
        const auto t2 = threadSeconds();
        std::swap (base, dest);
        ours += t1 - t0;
        medium += t2 - t1;
        longest = juce::jmax (longest, t1 - t0);
    }

    const auto n = (double) state.iterations();
    state.counters["ms"] = ours * 1.0e3 / n;
    state.counters["longest_ms"] = longest * 1.0e3;
    state.counters["medium_feedback_ms"] = medium * 1.0e3 / n;
    ring.stopWorkerThreads();
}
BENCHMARK (BM_CircleScopeFrame)->ArgNames ({ "w", "h" })->Args ({ 620, 420 })->Args ({ 1280, 720 })->Unit (benchmark::kMillisecond);

/** A measure ring of analysed frames whose write index the benchmark moves. */
class BenchSource final : public SpectrogramSource
{
public:
    BenchSource()
    {
        // A fixed seed gives every run the same magnitudes, from 0 up to but not including 3.
        juce::Random random (5);

        for (int i = 0; i < FFT_History::numFrames; ++i)
        {
            auto* f = frames.add (new FFTFrame (4096, FFT_History::numBands));

            for (auto& bin : f->bins)
                bin.magnitude = 3.0f * random.nextFloat();
        }
    }

    const juce::CriticalSection& getFrameLock() const override { return lock; }
    int getNumFrames() const override { return frames.size(); }
    // An index outside the array gives a null pointer, as OwnedArray checks its range.
    const FFTFrame* getFrame (int index) const override { return frames[index]; }
    int getCurrentFrame() const override { return current; }
    int getFFTSize() const override { return 4096; }

    int current = 0;

private:
    juce::CriticalSection lock;
    juce::OwnedArray<FFTFrame> frames;
};

void BM_SpectrogramNewFrame (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    Sheet sheet;
    auto owned = std::make_unique<BenchSource>();
    // Kept because the owning pointer is moved into the spectrogram on the next line, while the
    // loop still has to advance the index.
    auto* source = owned.get();
    Spectrogram spectrogram (std::move (owned));
    spectrogram.setSize (600, 300);
    juce::Image target (juce::Image::ARGB, 600, 300, true);
    double total = 0.0, longest = 0.0;

    for (auto _ : state)
    {
        // Advances by one before each paint, so the first paint sees index 1, and wraps from the
        // last frame to 0 to stay within the array.
        source->current = (source->current + 1) % FFT_History::numFrames;
        const auto t0 = threadSeconds();
        paintInto (spectrogram, target);
        const auto t = threadSeconds() - t0;
        total += t;
        longest = juce::jmax (longest, t);
    }

    state.counters["ms"] = total * 1.0e3 / (double) state.iterations();
    state.counters["longest_ms"] = longest * 1.0e3;
}
BENCHMARK (BM_SpectrogramNewFrame)->Unit (benchmark::kMillisecond);

// Visits a component before its children, depth first. The child lists are iterated in place, so
// fn must not add or remove components.
template <typename Fn>
void forEachDescendant (juce::Component& c, Fn&& fn)
{
    fn (c);

    for (auto* child : c.getChildren())
        forEachDescendant (*child, fn);
}

/** Panel paint at its editor size: 0 the analyser's scope, 1 its spectrum, 2 its history, 3 the ring modulator. */
void BM_SpectralPanelPaint (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    Sheet sheet;
    const int which = (int) state.range (0);
    const int id = which < 3 ? AudioVisualAP::effectTypeId : RingModProcessor::effectTypeId;
    auto effect = createInternalPlugin (id);
    effect->setPlayConfigDetails (2, 2, 48000.0, 512);
    effect->prepareToPlay (48000.0, 512);
    std::unique_ptr<juce::Component> panel (effect->createUI());

    if (auto* analyser = dynamic_cast<AudioVisualUI*> (panel.get()))
        analyser->getViewSelector().setSelectedId (which + 1, juce::sendNotificationSync);

    juce::Image target (juce::Image::ARGB, panel->getWidth(), panel->getHeight(), true);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (3);
    double total = 0.0, longest = 0.0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                block.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));

        // Runs before the clock is read, so audio processing stays out of "ms". The block is
        // refilled each time because processing works in place.
        effect->processBlock (block, midi);

        const auto t0 = threadSeconds();
        // Graphs are rendered explicitly before the paint, inside the timed stretch, so "ms" holds
        // both costs.
        forEachDescendant (*panel, [] (juce::Component& c)
                           {
            if (auto* graph = dynamic_cast<XY_Graph*> (&c); graph != nullptr && graph->getWidth() > 0 && graph->isVisible())
                graph->renderGraph(); });
        paintInto (*panel, target);
        const auto t = threadSeconds() - t0;
        total += t;
        longest = juce::jmax (longest, t);
    }

    state.SetLabel (which == 0 ? "analyser Input" : which == 1 ? "analyser FFT" : which == 2 ? "analyser Histogram" : "ring modulator");
    state.counters["ms"] = total * 1.0e3 / (double) state.iterations();
    state.counters["longest_ms"] = longest * 1.0e3;
    // The panel goes first, while the effect that created it is still whole.
    panel.reset();
    effect->stopWorkerThreads();
}
BENCHMARK (BM_SpectralPanelPaint)->ArgName ("panel")->DenseRange (0, 3)->Unit (benchmark::kMillisecond);
} // namespace
