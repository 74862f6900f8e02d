/*
 * Times the drawing code of the shared displays against simple peers of equal size. The spectrum
 * cases feed noise to an analyser and call the view's render step by hand, with the view's own
 * thread stopped; the draw case can add a second thread that keeps rendering. The curve and scope
 * cases fill the queues of a real effect and then paint the component into an image. Input for the
 * measured display is prepared before the clock is read. Apart from the draw case, which reports a
 * mean and a maximum, the figures are means over the iterations with a ratio of the totals.
 */
#include "BlockBenchSupport.h"

#include "effects/analysis/FFTProcessor.h"
#include "effects/dynamics/CompressorProcessor.h"
#include "effects/utility/GainProcessor.h"
#include "parameters/ChannelStripParams.h"
#include "ui/effects/FFTGraphView.h"
#include "ui/effects/OscScope.h"
#include "ui/effects/TransferCurve.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <iostream>
#include <sstream>
#include <thread>

// The shared editor displays: a spectrum render step beside a plain painter (one
// magnitude transform of the same length and one path fill of the same size), the
// spectrum's draw alone and while steps publish, and a transfer-curve and a scope
// frame beside the framework's audio visualiser of the same size and samples.
namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

// Fills both channels with independent noise between -0.5 and 0.5 (a draw of 0.75 becomes 0.25)
// and hands the block to the analyser on the calling thread.
void feedNoise (FFTProcessor& fft, juce::Random& random, int n)
{
    juce::AudioBuffer<float> block (2, n);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            block.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));

    fft.analyseBlock (block);
}

// An analyser ready for use, released again on destruction. The fixed seed repeats the same noise
// on each run. Views take a pointer to fft, so declare this before them.
struct PreparedAnalyser
{
    PreparedAnalyser()
    {
        fft.setPlayConfigDetails (2, 2, 48000.0, 512);
        fft.prepareToPlay (48000.0, 512);
        // 50 ms at 48 kHz is 2400 samples; callers read the length really used from getFFTSize.
        fft.setFFTLengthMs (50.0f);
    }

    ~PreparedAnalyser() { fft.releaseResources(); }

    FFTProcessor fft;
    juce::Random random { 11 };
};

/** The peer: what a plain spectrum painter does per frame. */
struct PlainPainter
{
    // juce::dsp::FFT takes the power of two, so 4096 becomes 12. fftSize must be a power of two:
    // 2400 would round to order 11, a length of 2048. The work buffer is twice the length because
    // the transform requires that, and points must not exceed its size.
    PlainPainter (int fftSize, int w, int h, int points)
        : fft (juce::roundToInt (std::log2 (fftSize)))
        , work ((size_t) fftSize * 2)
        , image (juce::Image::ARGB, w, h, true)
        , n (points)
    {
    }

    void frame (juce::Random& random)
    {
        // Refilled for each frame, because the transform works in place and leaves magnitudes
        // where the samples were.
        for (size_t i = 0; i < work.size() / 2; ++i)
            work[i] = 2.0f * random.nextFloat() - 1.0f;

        fft.performFrequencyOnlyForwardTransform (work.data());
        juce::Path p;
        const auto w = (float) image.getWidth(), h = (float) image.getHeight();
        p.startNewSubPath (0.0f, h);

        // Plots the first n magnitudes from left to right, scaled by 0.01 and clamped: 50 reaches
        // half the height, 100 or more the top edge.
        for (int j = 0; j < n; ++j)
            p.lineTo ((float) j / (float) n * w, h * (1.0f - juce::jlimit (0.0f, 1.0f, work[(size_t) j] * 0.01f)));

        p.lineTo (w, h);
        p.closeSubPath();
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colours::purple, 0.0f, 0.0f, juce::Colours::orange, w, 0.0f, false));
        g.fillPath (p);
    }

    juce::dsp::FFT fft;
    std::vector<float> work;
    juce::Image image;
    int n;
};

void BM_SpectrumRenderStep (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    const auto w = (int) state.range (0), h = (int) state.range (1);
    PreparedAnalyser a;
    FFTGraphView view (&a.fft);
    // A negative timeout waits as long as needed for the view's thread to end, so that the steps
    // called here are the only ones running.
    view.stopThread (-1);
    view.setDisplaySize (w, h);
    const int fftSize = a.fft.getFFTSize();
    // Built after setDisplaySize, since it copies the image size and point count the view has
    // then.
    PlainPainter peer (fftSize, view.getImageWidth(), view.getImageHeight(), view.getNumPoints());
    double ours = 0.0, theirs = 0.0;

    // Alternate rounds, so that a busy moment of the machine meets both sides alike.
    for (auto _ : state)
    {
        // Half a transform length of new samples per step, fed before the clock starts.
        feedNoise (a.fft, a.random, fftSize / 2);
        const auto t0 = threadSeconds();
        view.renderStep();
        const auto t1 = threadSeconds();
        peer.frame (a.random);
        const auto t2 = threadSeconds();
        ours += t1 - t0;
        theirs += t2 - t1;
    }

    const auto n = (double) state.iterations();
    state.counters["points"] = view.getNumPoints();
    state.counters["render_w"] = view.getImageWidth();
    state.counters["ms"] = ours * 1.0e3 / n;
    state.counters["plain_painter_ms"] = theirs * 1.0e3 / n;
    state.counters["ratio_to_plain_painter"] = ours / theirs;
}
BENCHMARK (BM_SpectrumRenderStep)->ArgNames ({ "w", "h" })->Args ({ 150, 150 })->Args ({ 512, 360 })->Args ({ 1024, 1024 })->Unit (benchmark::kMillisecond);

/** draw at 1024 x 720, alone and while another thread publishes steps as fast as it can:
    the longest draw under contention bounds what a step holds the lock for. */
void BM_SpectrumDraw (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    const bool contended = state.range (0) != 0;
    PreparedAnalyser a;
    FFTGraphView view (&a.fft);
    view.stopThread (-1);
    view.setDisplaySize (1024, 720);

    // Gives the view a picture to draw even when no second thread runs.
    for (int i = 0; i < 10; ++i)
    {
        feedNoise (a.fft, a.random, a.fft.getFFTSize());
        view.renderStep();
    }

    std::atomic<bool> stop { false };
    std::thread stepper;

    if (contended)
        stepper = std::thread ([&]
                               {
            // The thread has its own generator, as juce::Random is not meant for use by two
            // threads at once.
            juce::Random random (5);

            while (! stop.load())
            {
                feedNoise (a.fft, random, a.fft.getFFTSize() / 2);
                view.renderStep();
            } });

    juce::Image target (juce::Image::ARGB, 1024, 720, true);
    double total = 0.0, longest = 0.0;

    for (auto _ : state)
    {
        juce::Graphics g (target);
        // Elapsed time in milliseconds, so that waiting for the lock counts towards the draw.
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        view.draw (g);
        const auto t = juce::Time::getMillisecondCounterHiRes() - t0;
        total += t;
        longest = juce::jmax (longest, t);
    }

    // The thread uses a and view by reference, so it must be stopped and joined before they are
    // destroyed. Destroying a joinable std::thread would also end the program; without contention
    // there is nothing to join.
    stop.store (true);

    if (stepper.joinable())
        stepper.join();

    state.counters["draw_ms"] = total / (double) state.iterations();
    state.counters["longest_draw_ms"] = longest;
}
BENCHMARK (BM_SpectrumDraw)->ArgNames ({ "contended" })->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

/** A frame of the framework's visualiser of the given size after pushing samples. */
struct Visualiser
{
    // Prepares one channel of a sine that each frame pushes again. The visualiser keeps one level
    // per 16 samples, so pushing 512 adds 32 entries to a history of 512, which is full after 16
    // frames.
    Visualiser (int w, int h, int samples)
        : peer (1)
        , audio (1, samples)
        , image (juce::Image::ARGB, w, h, true)
    {
        peer.setSize (w, h);
        peer.setBufferSize (samples);
        peer.setSamplesPerBlock (16);

        for (int i = 0; i < samples; ++i)
            audio.setSample (0, i, 0.7f * std::sin ((float) i * 0.05f));
    }

    // The push is part of the frame, so callers time it together with the paint.
    void frame()
    {
        peer.pushBuffer (audio);
        juce::Graphics g (image);
        peer.paintEntireComponent (g, true);
    }

    juce::AudioVisualiserComponent peer;
    juce::AudioBuffer<float> audio;
    juce::Image image;
};

void BM_TransferCurveFrame (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    CompressorProcessor compressor;
    auto curve = compressor.createTransferCurve();
    curve->setSize (300, 300);
    Visualiser peer (300, 300, 512);
    juce::Image target (juce::Image::ARGB, 300, 300, true);
    // References into the compressor's detector, which must outlive them. Filling the queues
    // directly gives the curve data without processing any audio.
    auto& in = *compressor.getDetector().detectorQueue;
    auto& out = *compressor.getDetector().curveOutQueue;
    double ours = 0.0, theirs = 0.0;
    int k = 0;

    for (auto _ : state)
    {
        // Pushes in pairs so that input and output levels line up: 0.5 goes with 0.35. The level
        // swings between 0.05 and 0.95, and k runs on across frames, so each frame continues the
        // sweep.
        for (int i = 0; i < 512; ++i, ++k)
        {
            const auto level = 0.5f + 0.45f * std::sin ((float) k * 0.01f);
            in.pushSingle (level);
            out.pushSingle (level * 0.7f);
        }

        // The inner braces end the Graphics before t1 is read, so anything its destructor does is
        // timed as well.
        const auto t0 = threadSeconds();
        {
            juce::Graphics g (target);
            curve->paintEntireComponent (g, true);
        }
        const auto t1 = threadSeconds();
        peer.frame();
        const auto t2 = threadSeconds();
        ours += t1 - t0;
        theirs += t2 - t1;
    }

    const auto n = (double) state.iterations();
    state.counters["ms"] = ours * 1.0e3 / n;
    state.counters["AudioVisualiser_ms"] = theirs * 1.0e3 / n;
    state.counters["ratio_to_AudioVisualiser"] = ours / theirs;
}
BENCHMARK (BM_TransferCurveFrame)->Unit (benchmark::kMillisecond);

void BM_ScopeFrame (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    GainProcessor effect;
    OscScope scope (&effect);
    scope.setSize (600, 300);
    Visualiser peer (600, 300, 1000);
    juce::Image target (juce::Image::ARGB, 600, 300, true);
    // The scope is given the effect, and its samples go straight into the effect's left output
    // queue, so processBlock is not called.
    auto queue = effect.getOutputStrip().getLeftQueue();
    std::vector<float> samples (1000);

    // The same sine the visualiser pushes, about eight cycles in 1000 samples, so both sides draw
    // the same wave.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.7f * std::sin ((float) i * 0.05f);

    double ours = 0.0, theirs = 0.0;

    for (auto _ : state)
    {
        // Writes a full 1000 samples before the clock starts, so each paint has new input and the
        // write itself is not counted.
        queue->write (samples.data(), (int) samples.size());
        const auto t0 = threadSeconds();
        {
            juce::Graphics g (target);
            scope.paintEntireComponent (g, true);
        }
        const auto t1 = threadSeconds();
        peer.frame();
        const auto t2 = threadSeconds();
        ours += t1 - t0;
        theirs += t2 - t1;
    }

    const auto n = (double) state.iterations();
    state.counters["ms"] = ours * 1.0e3 / n;
    state.counters["AudioVisualiser_ms"] = theirs * 1.0e3 / n;
    state.counters["ratio_to_AudioVisualiser"] = ours / theirs;
}
BENCHMARK (BM_ScopeFrame)->Unit (benchmark::kMillisecond);
} // namespace
