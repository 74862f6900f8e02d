// The spectrum analyser: what its block costs the audio thread (beside a bare mono
// FIFO feed and a Debian VST2 plug-in in our chain), what a display's spectrum
// costs beside a bare JUCE FFT of the same windowed data, what the spectral
// history pays per frame, and what the spectrum view's paint costs the message
// thread (its composed picture beside the trail stretched in the paint) and its
// step the render thread, at 1x and 2x.

#include "EffectBenchSupport.h"

#include "effects/analysis/FFTProcessor.h"
#include "effects/analysis/FFT_History.h"
#include "ui/effects/FFTGraphView.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <thread>

namespace
{
using namespace effect_bench;

const juce::String vst2Path ("/usr/lib/vst/3BandEQ-vst.so");

void BM_FFTProcessorBlock (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    FFTProcessor analyser;
    analyser.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    analyser.prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;

    // The peer: a mono mix into a JUCE FIFO, the least an analyser feed does.
    juce::AbstractFifo fifo (2 * analyser.getFFTSize());
    std::vector<float> fifoStorage ((size_t) fifo.getTotalSize()), mono ((size_t) blockSize);

    ChainedPlugin vst2;
    const bool haveVst2 = vst2.load (vst2Description (vst2Path));

    // A display drains the queue on a thread of its own, as an open editor would;
    // its time is not the audio thread's.
    std::atomic<bool> stop { false };
    std::thread display ([&]
    {
        while (! stop.load())
        {
            analyser.getSpectrum (500, true);
            juce::Thread::sleep (5);
        }
    });

    timeEffect (
        state,
        [&] (juce::AudioBuffer<float>& b) { analyser.processBlock (b, midi); },
        [&] (juce::AudioBuffer<float>& b)
        {
            const int n = b.getNumSamples();
            juce::FloatVectorOperations::add (mono.data(), b.getReadPointer (0), b.getReadPointer (1), n);
            juce::FloatVectorOperations::multiply (mono.data(), 0.5f, n);

            if (fifo.getFreeSpace() < n)
                fifo.finishedRead (fifo.getNumReady());

            const auto scope = fifo.write (n);
            std::copy (mono.data(), mono.data() + scope.blockSize1, fifoStorage.data() + scope.startIndex1);
            std::copy (mono.data() + scope.blockSize1, mono.data() + n, fifoStorage.data() + scope.startIndex2);
        },
        "juce_fifo",
        haveVst2 ? BlockWork ([&] (juce::AudioBuffer<float>& b) { vst2.process (b); }) : BlockWork(),
        "vst2_3BandEQ");

    stop = true;
    display.join();
}

/** getSpectrum with 500 points beside JUCE's FFT of the same N newest samples with the same window. */
void BM_FFTProcessorSpectrum (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    const int n = (int) state.range (0);
    FFTProcessor analyser;
    analyser.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    analyser.prepareToPlay (sampleRate, blockSize);
    analyser.setFFTSize (n);

    juce::dsp::FFT peer (juce::roundToInt (std::log2 ((double) n)));
    std::vector<float> window, peerWork ((size_t) (2 * n));
    makeAnalysisWindow (window, n, 1);

    block_bench::TestSignal signal (sampleRate);
    juce::AudioBuffer<float> block (2, n / 4); // a display asks once a quarter of N has arrived
    std::vector<float> history ((size_t) n, 0.0f);
    double ourSeconds = 0.0, peerSeconds = 0.0;

    for (auto _ : state)
    {
        signal.fill (block);
        analyser.analyseBlock (block);

        // The peer's newest N samples, mono, as the analyser keeps them.
        std::rotate (history.begin(), history.begin() + block.getNumSamples(), history.end());
        for (int i = 0; i < block.getNumSamples(); ++i)
            history[(size_t) (n - block.getNumSamples() + i)] = 0.5f * (block.getSample (0, i) + block.getSample (1, i));

        auto start = block_bench::threadSeconds();
        benchmark::DoNotOptimize (analyser.getSpectrum (500, true));
        const auto ours = block_bench::threadSeconds() - start;

        start = block_bench::threadSeconds();
        juce::FloatVectorOperations::multiply (peerWork.data(), history.data(), window.data(), n);
        peer.performRealOnlyForwardTransform (peerWork.data(), true);
        benchmark::DoNotOptimize (peerWork.data());
        peerSeconds += block_bench::threadSeconds() - start;

        ourSeconds += ours;
        state.SetIterationTime (ours);
    }

    const auto calls = (double) state.iterations();
    state.counters["us_per_spectrum"] = ourSeconds * 1.0e6 / calls;
    state.counters["juce_fft_us"] = peerSeconds * 1.0e6 / calls;
    state.counters["ratio_to_juce_fft"] = ourSeconds / peerSeconds;
}

/** One frame of the spectral history at N 8192 (transform, bins, bands, cepstrum). */
void BM_FFTHistoryFrame (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    FFTProcessor analyser;
    analyser.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    analyser.prepareToPlay (sampleRate, blockSize);
    analyser.setFFTSize (8192);
    analyser.setMeasureRingEnabled (true);

    block_bench::TestSignal signal (sampleRate);
    juce::AudioBuffer<float> block (2, blockSize);
    const auto ring = analyser.getMeasureRing();

    for (int done = 0; ring != nullptr && done < ring->getLength(); done += blockSize)
    {
        signal.fill (block);
        analyser.analyseBlock (block);
    }

    FFT_History history (analyser);
    int k = 1;
    double seconds = 0.0;

    for (auto _ : state)
    {
        const auto start = block_bench::threadSeconds();
        history.analyseFrame (k);
        const auto t = block_bench::threadSeconds() - start;
        seconds += t;
        state.SetIterationTime (t);
        k = k % (FFT_History::numFrames - 1) + 1;
    }

    state.counters["us_per_frame"] = seconds * 1.0e6 / (double) state.iterations();
}
/** A 772 x 400 view (the equaliser graph's) painted between steps at a pixel scale. */
void BM_FFTGraphViewPaintAndStep (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    const auto scale = (float) state.range (0);
    FFTProcessor analyser;
    analyser.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    analyser.prepareToPlay (sampleRate, blockSize);
    analyser.setFFTSize (4096);
    FFTGraphView view (&analyser);
    view.stopThread (-1);
    view.setDisplaySize (772, 400);

    block_bench::TestSignal signal (sampleRate);
    juce::AudioBuffer<float> block (2, 1024);
    juce::Image target (juce::Image::ARGB, juce::roundToInt (772.0f * scale), juce::roundToInt (400.0f * scale), true);
    double paintSeconds = 0.0, stretchedSeconds = 0.0, stepSeconds = 0.0;

    auto paint = [&] (bool stretched)
    {
        juce::Graphics g (target);
        g.fillAll (juce::Colours::black);
        g.addTransform (juce::AffineTransform::scale (scale));
        const auto t0 = block_bench::threadSeconds();

        if (stretched)
            view.drawStretched (g);
        else
            view.draw (g);

        return block_bench::threadSeconds() - t0;
    };

    for (auto _ : state)
    {
        signal.fill (block);
        analyser.analyseBlock (block);
        const auto t0 = block_bench::threadSeconds();
        view.renderStep();
        stepSeconds += block_bench::threadSeconds() - t0;
        paintSeconds += paint (false);
        stretchedSeconds += paint (true);
    }

    const auto n = (double) state.iterations();
    state.counters["paint_ms"] = paintSeconds * 1.0e3 / n;
    state.counters["stretched_paint_ms"] = stretchedSeconds * 1.0e3 / n;
    state.counters["render_step_ms"] = stepSeconds * 1.0e3 / n;
}
} // namespace

BENCHMARK (BM_FFTGraphViewPaintAndStep)->ArgName ("scale")->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FFTProcessorBlock)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FFTProcessorSpectrum)->Arg (8192)->Arg (16384)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FFTHistoryFrame)->UseManualTime()->Unit (benchmark::kMicrosecond);
