// The Tessaline editor: a transfer-curve frame at 400 x 400 with 512 new level pairs
// beside the compressor's transfer curve on the same pairs (the same dot trail), the
// level history in steady state (a few new columns a frame), a whole panel frame, and
// the processor's blocks with the panel open and painting beside closed.

#include "BlockBenchSupport.h"
#include "EffectBenchSupport.h"

#include "effects/dynamics/CompressorProcessor.h"
#include "effects/dynamics/TessalineAP.h"
#include "ui/effects/CurveGraph.h"
#include "ui/effects/HistoryGraph.h"
#include "ui/effects/TessalineUI.h"
#include "ui/effects/TransferCurve.h"

namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

// The play head belongs to the shared data and outlasts a benchmark, so those that switch it on
// switch it off again at their end. The change is published after it is made.
void setPlaying (bool playing)
{
    auto shared = getSharedData();
    shared->playHead.position.setIsPlaying (playing);
    shared->playHead.publish();
}

// Draws the component and its children into an image on the calling thread, so no window is needed
// and the thread's own clock sees the drawing.
void paintInto (juce::Component& c, juce::Image& target)
{
    juce::Graphics g (target);
    c.paintEntireComponent (g, true);
}

void BM_TessalineCurveGraphFrame (benchmark::State& state)
{
    effect_bench::useBenchTransport (effect_bench::sampleRate);
    QuietStdout quiet;
    TessalineAP fx;
    CompressorProcessor compressor;
    // The graph and the curve are declared after the processors they show, so they are destroyed
    // before them.
    CurveGraph graph (&fx);
    graph.setSize (400, 400);
    auto curve = compressor.createTransferCurve();
    curve->setSize (400, 400);
    juce::Image target (juce::Image::ARGB, 400, 400, true);
    double ours = 0.0, theirs = 0.0;
    int k = 0;

    for (auto _ : state)
    {
        // k runs on from frame to frame, so the level keeps moving: a full sine takes about 628
        // pushes and a frame brings 512. Levels stay between 0.05 and 0.95.
        for (int i = 0; i < 512; ++i, ++k)
        {
            const auto level = 0.5f + 0.45f * std::sin ((float) k * 0.01f);

            for (auto* q : { fx.detectorQueue.get(), compressor.getDetector().detectorQueue.get() })
                q->pushSingle (level);

            // One output for each detector level keeps the queues in step as pairs; a level of 0.5
            // is paired with 0.35. Both displays get the same values.
            for (auto* q : { fx.curveOutQueue.get(), compressor.getDetector().curveOutQueue.get() })
                q->pushSingle (level * 0.7f);
        }

        const auto t0 = threadSeconds();
        paintInto (graph, target);
        const auto t1 = threadSeconds();
        paintInto (*curve, target);
        const auto t2 = threadSeconds();
        ours += t1 - t0;
        theirs += t2 - t1;
    }

    // The benchmark's own time also includes filling the queues; these counters hold the painting
    // alone.
    const auto n = (double) state.iterations();
    state.counters["CurveGraph_ms"] = ours * 1.0e3 / n;
    state.counters["TransferCurve_ms"] = theirs * 1.0e3 / n;
    state.counters["ratio_to_TransferCurve"] = ours / theirs;
}
BENCHMARK (BM_TessalineCurveGraphFrame)->Unit (benchmark::kMillisecond);

void BM_TessalineHistoryFrame (benchmark::State& state)
{
    effect_bench::useBenchTransport (effect_bench::sampleRate);
    QuietStdout quiet;
    setPlaying (true);
    TessalineAP fx;
    HistoryGraph graph (&fx);
    graph.setSize ((int) state.range (0), 350);
    juce::Image target (juce::Image::ARGB, graph.getWidth(), 350, true);
    paintInto (graph, target); // the first full redraw
    double seconds = 0.0;
    int k = 0;

    for (auto _ : state)
    {
        // Ten values a frame from each queue: the intake's smallest step.
        for (int i = 0; i < 10; ++i, ++k)
        {
            // The input moves between -30 and -10, the output between -33 and -17 and the gain
            // between -5 and 5. A full swing takes about 126 values, or nearly 13 frames, so new
            // columns keep differing from the last.
            fx.inputHistoryQueue->pushSingle (-20.0f + 10.0f * std::sin ((float) k * 0.05f));
            fx.outputHistoryQueue->pushSingle (-25.0f + 8.0f * std::sin ((float) k * 0.05f));
            fx.gainHistoryQueue->pushSingle (-5.0f * std::sin ((float) k * 0.05f));
        }

        const auto t0 = threadSeconds();
        paintInto (graph, target);
        seconds += threadSeconds() - t0;
    }

    setPlaying (false);
    state.counters["frame_ms"] = seconds * 1.0e3 / (double) state.iterations();
}
BENCHMARK (BM_TessalineHistoryFrame)->Arg (600)->Unit (benchmark::kMillisecond);

// Argument 0 times the panel as a whole and argument 1 times its listed children one at a time.
// The audio is processed outside the timed spans in both cases.
void BM_TessalinePanelFrame (benchmark::State& state)
{
    effect_bench::useBenchTransport (effect_bench::sampleRate);
    QuietStdout quiet;
    setPlaying (true);
    TessalineAP fx;
    effect_bench::prepareAndSettle (fx, effect_bench::sampleRate, effect_bench::blockSize);
    TessalineUI panel (&fx);
    // The panel has its size once constructed, so the image is made to fit it.
    juce::Image target (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    juce::AudioBuffer<float> block (2, effect_bench::blockSize);
    juce::MidiBuffer midi;
    // A fixed seed gives the same noise on each run, which keeps the painted content comparable.
    juce::Random random (1);
    double seconds = 0.0;
    // The names below are matched to these by index, so both lists must keep the same order and
    // length.
    const std::vector<juce::Component*> parts { &panel.getCurveGraph(), &panel.getHistoryGraph(), &panel.getBand(), &panel.getInputMeter(),
                                                &panel.getLimiter(), &panel.getControls(), &panel.getMorph() };
    const std::vector<std::string> partNames { "curve", "history", "strip", "meter", "limiter", "controls", "morph" };
    std::vector<juce::Image> partImages;
    std::vector<double> partSeconds (parts.size(), 0.0);

    for (auto* c : parts)
        partImages.emplace_back (juce::Image::ARGB, juce::jmax (1, c->getWidth()), juce::jmax (1, c->getHeight()), true);

    for (auto _ : state)
    {
        // A display frame's worth of audio (about 25 ms) fills the queues and the analyser.
        for (int b = 0; b < 2; ++b)
        {
            // nextFloat gives 0 up to 1, so the samples are white noise between -0.3 and 0.3,
            // independent in the two channels.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block.getNumSamples(); ++i)
                    block.setSample (ch, i, 0.3f * (2.0f * random.nextFloat() - 1.0f));

            fx.processBlock (block, midi);
        }

        if (state.range (0) == 0)
        {
            const auto t0 = threadSeconds();
            paintInto (panel, target);
            seconds += threadSeconds() - t0;
            continue;
        }

        // The same frame child by child, to see where it goes.
        for (size_t c = 0; c < parts.size(); ++c)
        {
            const auto t0 = threadSeconds();
            // Each child is painted into its own image from its own origin. What the panel draws
            // itself is not in these figures, so their sum can differ from the whole frame.
            paintInto (*parts[c], partImages[c]);
            partSeconds[c] += threadSeconds() - t0;
        }
    }

    setPlaying (false);
    const auto n = (double) state.iterations();

    if (state.range (0) == 0)
        state.counters["frame_ms"] = seconds * 1.0e3 / n;

    // The second condition keeps the per-child counters out of the whole-panel run, where their
    // sums are still zero.
    for (size_t c = 0; c < parts.size() && state.range (0) != 0; ++c)
        state.counters[partNames[c] + "_ms"] = partSeconds[c] * 1.0e3 / n;
}
BENCHMARK (BM_TessalinePanelFrame)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

/** processBlock per sample with the panel closed, and open with a frame painted between blocks (outside the timing). */
void BM_TessalineProcessWithEditor (benchmark::State& state)
{
    effect_bench::useBenchTransport (effect_bench::sampleRate);
    QuietStdout quiet;
    setPlaying (true);
    // Two processors of the same kind, prepared alike; the panel below is attached to just one of
    // them.
    TessalineAP closed, open;

    for (auto* fx : { &closed, &open })
        effect_bench::prepareAndSettle (*fx, effect_bench::sampleRate, effect_bench::blockSize);

    TessalineUI panel (&open);
    juce::Image target (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    juce::MidiBuffer midi;
    // Each processor has its own signal and its own blocks, since processing overwrites the
    // samples in place.
    block_bench::TestSignal openSignal (effect_bench::sampleRate), closedSignal (effect_bench::sampleRate);
    block_bench::BlockSet openBlocks (effect_bench::blockSize), closedBlocks (effect_bench::blockSize);
    double openSeconds = 0.0, closedSeconds = 0.0;

    for (auto _ : state)
    {
        openBlocks.refill (openSignal);
        closedBlocks.refill (closedSignal);
        // The open processor runs first in each pass, straight after the refills that follow the
        // previous pass's paint, so any cache disturbance left by painting falls on it rather than
        // on the closed one.
        const auto a = openBlocks.time ([&] (juce::AudioBuffer<float>& b) { open.processBlock (b, midi); });
        closedSeconds += closedBlocks.time ([&] (juce::AudioBuffer<float>& b) { closed.processBlock (b, midi); });
        // The editor's frame on the message thread, between the audio's batches.
        paintInto (panel, target);
        openSeconds += a;
        // Only the open processor's time is reported for the pass; the closed one's goes to the
        // counters.
        state.SetIterationTime (a);
    }

    // One sample count serves both sides, as their block sets are built with the same length. A
    // ratio of 1.05 would mean that the open panel makes processing 5 % dearer.
    const auto samples = (double) state.iterations() * openBlocks.numBlocks() * effect_bench::blockSize;
    block_bench::reportPerSample (state, openSeconds, samples, effect_bench::sampleRate);
    state.counters["closed_ns_per_sample"] = closedSeconds * 1.0e9 / samples;
    state.counters["ratio_to_closed"] = openSeconds / closedSeconds;
    setPlaying (false);
}
BENCHMARK (BM_TessalineProcessWithEditor)->UseManualTime()->Unit (benchmark::kMicrosecond);
} // namespace
