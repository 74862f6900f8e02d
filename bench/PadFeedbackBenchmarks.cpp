#include "BlockBenchSupport.h"
#include "StubAudioDevice.h"

#include "app/StandalonePlayer.h"
#include "base/BuiltInEffects.h"
#include "effects/EffectFactory.h"
#include "processor/InternalPlugin.h"
#include "toplevel/BrindlexProcessor.h"
#include "ui/editor/AP_Editor.h"
#include "ui/editor/BrindlexUI.h"
#include "ui/editor/VrelGraph.h"
#include "ui/foundation/FeedbackStep.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

// The pad's feedback step (the last picture carried into the next through the pad's
// transform, faded keeping its colour) in one pass, beside the same step through the
// framework's drawImageTransformed, at the pad's buffer size at 1x and twice that, with
// the moved picture's edges inside the target (zooming out) and beyond it (zooming in).
// Rounds of both alternate; the lowest round of each counts.
//
// Then the message thread of the main editor on the display, with the pad alive and a
// 440 Hz tone played through the program's own player from a device thread paced in
// real time: its thread CPU time over a stretch of wall time (20 s, or
// BRINDLEX_EDITOR_SECONDS), at 1x and with the window enlarged to 2x, with the pad's
// step in one pass, through the framework's renderer, and with the pad's picture
// switched off. Three sets of the three run one after the other. Then every effect
// the slot chooser offers in a window of its own at its default size, its block run on
// the same tone by a thread paced alike, for BRINDLEX_WINDOW_SECONDS (5 s) each: the
// message thread's share of a core per effect. Needs a display (xvfb-run, with a
// screen large enough for the enlarged window).
namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

/** A picture as the pad leaves it: faded strokes of the points' colours and a glow. */
juce::Image padPicture (int side)
{
    juce::Image image (juce::Image::ARGB, side, side, true);
    juce::Graphics g (image);
    const auto s = (float) side;

    juce::ColourGradient glow (juce::Colours::black.withAlpha (0.0f), s * 0.5f, s * 0.5f, juce::Colours::black.withAlpha (0.5f), s, s * 0.66f, true);
    glow.addColour (0.5, juce::Colours::purple.withAlpha (0.05f));
    g.setGradientFill (glow);
    g.fillAll();

    juce::Random random (3);

    for (int i = 0; i < 40; ++i)
    {
        juce::Path p;
        p.startNewSubPath (random.nextFloat() * s, random.nextFloat() * s);

        for (int j = 0; j < 6; ++j)
            p.lineTo (random.nextFloat() * s, random.nextFloat() * s);

        g.setColour (juce::Colour::fromHSV (random.nextFloat(), 0.8f, 0.9f, 0.2f + 0.8f * random.nextFloat()));
        g.strokePath (p, juce::PathStrokeType (2.0f));
    }

    return image;
}

void BM_PadFeedbackStep (benchmark::State& state)
{
    const int side = (int) state.range (0);
    const bool zoomingIn = state.range (1) != 0;
    const auto source = padPicture (side);
    juce::Image ours (juce::Image::ARGB, side, side, true), peer (juce::Image::ARGB, side, side, true);

    const auto pivot = 0.45f * (float) side;
    const auto zoom = zoomingIn ? 1.04f : 0.96f;
    const auto transform = juce::AffineTransform::rotation (0.03f, pivot, pivot).scaled (zoom, zoom, pivot, pivot);
    constexpr uint32_t fade16 = 63569; // 0.97

    constexpr int stepsPerRound = 6;
    double bestOurs = 1.0e9, bestPeer = 1.0e9;

    for (auto _ : state)
    {
        const auto t0 = threadSeconds();

        for (int i = 0; i < stepsPerRound; ++i)
            feedback_step::layFaded (ours, source, transform, fade16);

        const auto t1 = threadSeconds();

        for (int i = 0; i < stepsPerRound; ++i)
            feedback_step::layFadedThroughRenderer (peer, source, transform, fade16);

        const auto t2 = threadSeconds();
        bestOurs = std::min (bestOurs, (t1 - t0) / stepsPerRound);
        bestPeer = std::min (bestPeer, (t2 - t1) / stepsPerRound);
        benchmark::DoNotOptimize (ours.getPixelAt (side / 2, side / 2));
        benchmark::DoNotOptimize (peer.getPixelAt (side / 2, side / 2));
    }

    int worst = 0;
    {
        const juce::Image::BitmapData a (ours, juce::Image::BitmapData::readOnly), b (peer, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width * 4; ++x)
                worst = std::max (worst, std::abs ((int) a.getLinePointer (y)[x] - (int) b.getLinePointer (y)[x]));
    }

    state.counters["step_ms"] = bestOurs * 1.0e3;
    state.counters["peer_ms"] = bestPeer * 1.0e3;
    state.counters["ratio_to_peer"] = bestOurs / bestPeer;
    state.counters["largest_byte_difference"] = worst;
    state.SetLabel ((juce::String (side) + "x" + juce::String (side) + (zoomingIn ? ", zooming in" : ", zooming out")).toStdString());
}

BENCHMARK (BM_PadFeedbackStep)->ArgsProduct ({ { 552, 1104 }, { 0, 1 } })->Iterations (30)->Unit (benchmark::kMillisecond);

//==============================================================================
constexpr double rate = 48000.0;
constexpr int blockLength = 512;

/** The next block of a 440 Hz tone at -12 dBFS in both channels, from phase on. */
void fillWithTone (juce::AudioBuffer<float>& buffer, double& phase)
{
    for (int n = 0; n < buffer.getNumSamples(); ++n)
    {
        const auto v = 0.25f * (float) std::sin (phase);
        phase = std::fmod (phase + juce::MathConstants<double>::twoPi * 440.0 / rate, juce::MathConstants<double>::twoPi);
        buffer.setSample (0, n, v);
        buffer.setSample (1, n, v);
    }
}

/** A device thread calling the player block after block in real time with a 440 Hz tone at -12 dBFS. */
class PacedTone
{
public:
    explicit PacedTone (StandalonePlayer& playerToCall) : player (playerToCall)
    {
        player.audioDeviceAboutToStart (&device);
        thread = std::thread ([this] { run(); });
    }

    ~PacedTone()
    {
        running = false;
        thread.join();
        player.audioDeviceStopped();
    }

private:
    void run()
    {
        const juce::ScopedNoDenormals noDenormals;
        juce::AudioBuffer<float> in (2, blockLength), out (2, blockLength);
        const auto period = std::chrono::duration<double> ((double) blockLength / rate);
        const auto start = std::chrono::steady_clock::now();
        double phase = 0.0;

        for (long i = 0; running; ++i)
        {
            fillWithTone (in, phase);

            player.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, blockLength, {});
            std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (period * (double) (i + 1)));
        }
    }

    StandalonePlayer& player;
    StubAudioDevice device { rate, blockLength };
    std::atomic<bool> running { true };
    std::thread thread;
};

enum class PadMode
{
    onePass,
    throughRenderer,
    switchedOff
};

const char* nameOf (PadMode m)
{
    return m == PadMode::onePass ? "one_pass" : m == PadMode::throughRenderer ? "renderer" : "pad_off";
}

/** The share of a core the message thread used while the loop turned for this long. */
double messageThreadShare (double seconds)
{
    const auto wall0 = juce::Time::getMillisecondCounterHiRes();
    const auto cpu0 = threadSeconds();

    while (juce::Time::getMillisecondCounterHiRes() - wall0 < seconds * 1000.0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    return (threadSeconds() - cpu0) / ((juce::Time::getMillisecondCounterHiRes() - wall0) / 1000.0);
}

void BM_MainEditorMessageThread (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError ("the editor needs a display (run under xvfb-run)");
        return;
    }

    const int scale = (int) state.range (0);
    const auto seconds = juce::SystemStats::getEnvironmentVariable ("BRINDLEX_EDITOR_SECONDS", "20").getDoubleValue();
    QuietStdout quiet;

    auto processor = std::make_unique<BrindlexProcessor>();
    processor->setEffectsHostMode (true);
    processor->waitForLoader (5000);
    processor->rebindControls();

    StandalonePlayer player;
    player.setProcessor (processor.get());
    auto tone = std::make_unique<PacedTone> (player);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);

    if (scale > 1)
        editor->setSize ((editor->getWidth() - 8) * scale + 8, editor->getHeight());

    VrelGraph* pad = nullptr;

    if (auto* shell = dynamic_cast<AP_Editor*> (editor.get()))
        if (auto* ui = dynamic_cast<BrindlexUI*> (shell->bar.getPanel()))
            pad = &ui->getPad();

    if (pad == nullptr)
    {
        state.SkipWithError ("the main editor has no pad");
        return;
    }

    const auto until = juce::Time::getMillisecondCounter() + 10000;

    while (! editor->isShowing() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    // Past the first paints, the strips' ramps and the load fade.
    messageThreadShare (2.0);

    // BRINDLEX_EDITOR_ONE_PASS_ONLY=1 keeps to the one-pass step, for a profiler.
    std::vector<PadMode> modes { PadMode::onePass, PadMode::throughRenderer, PadMode::switchedOff };

    if (juce::SystemStats::getEnvironmentVariable ("BRINDLEX_EDITOR_ONE_PASS_ONLY", {}).isNotEmpty())
        modes.resize (1);

    std::vector<std::vector<double>> shares (modes.size());
    int onePassSteps = 0;

    for (auto _ : state)
    {
        for (size_t m = 0; m < modes.size(); ++m)
        {
            pad->setEnabled (modes[m] != PadMode::switchedOff);
            pad->setFeedbackThroughRenderer (modes[m] == PadMode::throughRenderer);
            messageThreadShare (0.5);
            const int stepsBefore = pad->getNumRenderedSteps();
            shares[m].push_back (messageThreadShare (seconds));

            if (modes[m] == PadMode::onePass)
                onePassSteps += pad->getNumRenderedSteps() - stepsBefore;
            quiet.sink.str ({});
        }

        state.SetIterationTime (seconds * (double) modes.size());
    }

    if (onePassSteps == 0)
        state.SkipWithError ("the pad never stepped: no tone reached it");

    for (size_t m = 0; m < modes.size(); ++m)
        for (size_t set = 0; set < shares[m].size(); ++set)
            state.counters[juce::String (nameOf (modes[m])) .toStdString() + "_pct_set" + std::to_string (set + 1)] = 100.0 * shares[m][set];

    auto total = [] (const std::vector<double>& v) { double s = 0.0; for (auto x : v) s += x; return s; };

    if (modes.size() == 3)
    {
        state.counters["one_pass_to_renderer"] = total (shares[0]) / total (shares[1]);
        state.counters["one_pass_to_pad_off"] = total (shares[0]) / total (shares[2]);
        state.counters["renderer_to_pad_off"] = total (shares[1]) / total (shares[2]);
    }

    state.counters["pad_steps_per_s"] = (double) onePassSteps / (seconds * (double) state.iterations());
    state.SetLabel ((juce::String (scale) + "x, " + juce::String (editor->getWidth()) + "x" + juce::String (editor->getHeight())).toStdString());

    processor->editorBeingDeleted (editor.get());
    editor.reset();
    tone.reset();
    player.setProcessor (nullptr);
}

/** A thread running a processor's blocks on the tone in real time. */
class PacedBlocks
{
public:
    explicit PacedBlocks (juce::AudioProcessor& processorToRun) : processor (processorToRun)
    {
        thread = std::thread ([this] { run(); });
    }

    ~PacedBlocks()
    {
        running = false;
        thread.join();
    }

private:
    void run()
    {
        const juce::ScopedNoDenormals noDenormals;
        juce::AudioBuffer<float> block (2, blockLength);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double> ((double) blockLength / rate);
        const auto start = std::chrono::steady_clock::now();
        double phase = 0.0;

        for (long i = 0; running; ++i)
        {
            fillWithTone (block, phase);

            processor.processBlock (block, midi);
            std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (period * (double) (i + 1)));
        }
    }

    juce::AudioProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};

void BM_EffectWindowsMessageThread (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError ("the windows need a display (run under xvfb-run)");
        return;
    }

    const auto seconds = juce::SystemStats::getEnvironmentVariable ("BRINDLEX_WINDOW_SECONDS", "5").getDoubleValue();
    QuietStdout quiet;
    double heaviest = 0.0;
    juce::String heaviestName;

    for (auto _ : state)
    {
        for (const auto& entry : builtInEffects())
        {
            if (! entry.offered)
                continue;

            auto effect = createInternalPlugin (entry.id);
            effect->setPlayConfigDetails (2, 2, rate, blockLength);
            effect->prepareToPlay (rate, blockLength);
            std::unique_ptr<juce::AudioProcessorEditor> editor (effect->createEditor());

            if (editor == nullptr)
                continue;

            editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            editor->setVisible (true);
            double share = 0.0;
            {
                PacedBlocks blocks (*effect);
                messageThreadShare (1.0);
                share = messageThreadShare (seconds);
            }

            state.counters[juce::String (entry.name).removeCharacters (" ").toStdString() + "_pct"] = 100.0 * share;

            if (share > heaviest)
            {
                heaviest = share;
                heaviestName = entry.name;
            }

            effect->editorBeingDeleted (editor.get());
            editor.reset();
            effect->releaseResources();
            quiet.sink.str ({});
        }

        state.SetIterationTime (1.0);
    }

    state.counters["heaviest_pct"] = 100.0 * heaviest;
    state.SetLabel (("heaviest: " + heaviestName).toStdString());
}

BENCHMARK (BM_EffectWindowsMessageThread)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

BENCHMARK (BM_MainEditorMessageThread)->Arg (1)->Arg (2)->Iterations (3)->UseManualTime()->Unit (benchmark::kSecond);
} // namespace
