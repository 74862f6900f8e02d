#include "BlockBenchSupport.h"
#include "ControlPointBenchSupport.h"

#include "base/LevelMetering.h"
#include "effects/EffectFactory.h"
#include "effects/utility/GainProcessor.h"
#include "hosting/EffectsHost.h"
#include "hosting/PluginEffect.h"
#include "toplevel/BrindlexProcessor.h"
#include "ui/editor/AP_Editor.h"
#include "ui/editor/BrindlexUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

// The top-level processor's blocks on an audio thread of their own, paced as a sound
// card calls them (48 kHz stereo, blocks of 64 and 512 samples, a gain effect in every
// slot, all eight control points on), while the message thread shows the main editor
// on the display or shows none: what an open editor, whose meters make the strips they
// show measure, costs the audio thread. Then, with the editor open, the pad dragged by the
// pointer beside the same values automated by the host. Rounds of each configuration
// alternate; the median round of each counts. Needs a display (xvfb-run).
// A further round keeps the editor closed with level readers held on the strips the main
// editor's meters show: they measure with nothing painted, so the open editor's extra time
// splits into the metering the audio thread does itself (metering against closed) and
// what the painting beside it adds (open against metering).
namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

constexpr double rate = 48000.0;
constexpr double roundSeconds = 0.5;
constexpr double padTicksPerSecond = 60.0; // pointer moves a second, as a mouse reports them

// Set when a round's automation did not reach X and Y.
bool automationLost = false;

enum class Mode
{
    closed,
    closedMetering,
    open,
    openDragged,
    openAutomated
};

std::unique_ptr<BrindlexProcessor> makeTopLevel (int block)
{
    auto p = std::make_unique<BrindlexProcessor>();
    p->setUsesDefaultPreset (false);
    p->setEffectsHostMode (true);
    p->waitForLoader (5000);

    if (auto* chain = p->getEffectsHost())
        for (int s = 0; s < chain->getNumSlots(); ++s)
            if (auto* effect = chain->getEffect (s))
                effect->setNativeInstance (createInternalPlugin (GainProcessor::effectTypeId));

    p->rebindControls();
    block_bench::spreadControlPointsAlongX (*p);
    p->sharedState().deviceSetup.sampleRate = rate;
    p->setPlayConfigDetails (2, 2, rate, block);
    p->prepareToPlay (rate, block);
    return p;
}

/** Where the pointer is at a tick of its path, in the pad's pixels. */
juce::Point<float> pointerAt (int tick, const juce::Component& pad)
{
    const auto t = (double) tick / padTicksPerSecond;
    const auto w = (float) pad.getWidth(), h = (float) pad.getHeight();
    return { w * (0.5f + 0.4f * (float) std::sin (juce::MathConstants<double>::twoPi * 0.7 * t)),
             h * (0.5f + 0.4f * (float) std::cos (juce::MathConstants<double>::twoPi * 0.45 * t)) };
}

juce::MouseEvent pointerEvent (juce::Component& pad, juce::Point<float> at, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f,
                             0.0f, 0.0f, 0.0f, &pad, &pad, now, at, now, 1, dragged);
}

/** Runs until done() while the message loop turns. */
template <typename Done>
void pumpWhile (Done&& running)
{
    while (running())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
}

/** One round: roundSeconds of blocks on an audio thread paced in real time; returns the
    audio thread's CPU ns per sample in processBlock. */
double runRound (BrindlexProcessor& processor, int block, Mode mode, VrelGraph* pad)
{
    const int numBlocks = juce::jmax (1, (int) (roundSeconds * rate) / block);
    block_bench::TestSignal signal (rate);
    std::vector<juce::AudioBuffer<float>> buffers;

    for (int i = 0; i < numBlocks; ++i)
    {
        buffers.emplace_back (2, block);
        signal.fill (buffers.back());
    }

    auto& x = *processor.getParam (BrindlexProcessor::xIndex);
    auto& y = *processor.getParam (BrindlexProcessor::yIndex);
    auto& engage = *processor.getParam (BrindlexProcessor::engageIndex);
    std::atomic<int> blocksDone { 0 };
    double seconds = 0.0;

    // The pointer's values as the pad takes them, for the host to automate alike.
    std::vector<juce::Point<float>> automated;

    if (mode == Mode::openAutomated && pad != nullptr)
        for (int tick = 0; tick <= (int) (roundSeconds * padTicksPerSecond) + 1; ++tick)
        {
            const auto at = pointerAt (tick, *pad);
            automated.push_back ({ pad->xToProportion (at.x), pad->yToProportion (at.y) });
        }

    if (mode == Mode::openDragged && pad != nullptr)
        pad->mouseDown (pointerEvent (*pad, pointerAt (0, *pad), false));

    if (mode == Mode::openAutomated)
    {
        // The press is held as the pointer holds it. X and Y carry no gesture: a host's
        // automation holds none, and one held would make them ignore the host's values.
        engage.beginGesture();
        engage.setUnnormalisedValue (1.0f);
    }

    int lastAutomatedTick = -1;

    std::thread audio ([&]
    {
        const juce::ScopedNoDenormals noDenormals;
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double> ((double) block / rate);
        const auto start = std::chrono::steady_clock::now();
        int& lastTick = lastAutomatedTick;

        for (int i = 0; i < numBlocks; ++i)
        {
            const auto t0 = threadSeconds();

            if (! automated.empty())
            {
                const int tick = juce::jmin ((int) automated.size() - 1, (int) ((double) i * block / rate * padTicksPerSecond));

                if (tick != lastTick)
                {
                    lastTick = tick;
                    x.setValue (automated[(size_t) tick].x);
                    y.setValue (automated[(size_t) tick].y);
                }
            }

            processor.processBlock (buffers[(size_t) i], midi);
            seconds += threadSeconds() - t0;
            blocksDone.store (i + 1, std::memory_order_release);
            std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (period * (i + 1)));
        }
    });

    int lastTick = 0;

    pumpWhile ([&]
    {
        const int done = blocksDone.load (std::memory_order_acquire);

        if (mode == Mode::openDragged && pad != nullptr)
        {
            const int tick = (int) ((double) done * block / rate * padTicksPerSecond);

            if (tick != lastTick)
            {
                lastTick = tick;
                pad->mouseDrag (pointerEvent (*pad, pointerAt (tick, *pad), true));
            }
        }

        return done < numBlocks;
    });

    audio.join();

    if (mode == Mode::openDragged && pad != nullptr)
        pad->mouseUp (pointerEvent (*pad, pointerAt (lastTick, *pad), true));

    if (mode == Mode::openAutomated)
    {
        // The automation must have moved the pad, or the round compared dragging with a pad at rest.
        if (lastAutomatedTick >= 0)
        {
            const auto at = automated[(size_t) lastAutomatedTick];

            if (std::abs (x.getValue() - at.x) > 1.0e-3f || std::abs (y.getValue() - at.y) > 1.0e-3f)
                automationLost = true;
        }

        engage.setUnnormalisedValue (0.0f);
        engage.endGesture();
    }

    return seconds * 1.0e9 / ((double) numBlocks * block);
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;

    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_AudioThreadWithEditor (benchmark::State& state, int block)
{
    block_bench::useTemporaryDataFolders();

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError ("the editor needs a display (run under xvfb-run)");
        return;
    }

    QuietStdout quiet;
    auto processor = makeTopLevel (block);

    // Past the strips' ramps, the load fade and the first-use work.
    runRound (*processor, block, Mode::closed, nullptr);

    constexpr Mode modes[] { Mode::closed, Mode::closedMetering, Mode::open, Mode::openDragged, Mode::openAutomated };
    std::vector<double> results[std::size (modes)];

    for (auto _ : state)
    {
        for (size_t m = 0; m < std::size (modes); ++m)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor;
            // What the main editor's meters read: the processor's input and output strips.
            LevelMetering::StripReader inputReader, outputReader;
            VrelGraph* pad = nullptr;

            if (modes[m] == Mode::closedMetering)
            {
                inputReader = processor->getInputStrip().makeLevelReader();
                outputReader = processor->getOutputStrip().makeLevelReader();
            }
            else if (modes[m] != Mode::closed)
            {
                editor.reset (processor->createEditor());
                editor->addToDesktop (0);
                editor->setVisible (true);

                if (auto* shell = dynamic_cast<AP_Editor*> (editor.get()))
                    if (auto* ui = dynamic_cast<BrindlexUI*> (shell->bar.getPanel()))
                        pad = &ui->getPad();

                // Shown and painted once before the round starts.
                const auto until = juce::Time::getMillisecondCounter() + 10000;
                pumpWhile ([&] { return ! editor->isShowing() && juce::Time::getMillisecondCounter() < until; });
                juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
            }

            results[m].push_back (runRound (*processor, block, modes[m], pad));
            inputReader.reset();
            outputReader.reset();

            if (editor != nullptr)
            {
                processor->editorBeingDeleted (editor.get());
                editor.reset();
            }

            quiet.sink.str ({});
        }

        state.SetIterationTime (results[0].back() * 1.0e-9 * roundSeconds * rate);
    }

    if (automationLost)
    {
        state.SkipWithError ("the host's automation did not move X and Y");
        return;
    }

    const double closed = median (results[0]), metering = median (results[1]), open = median (results[2]), dragged = median (results[3]),
                 automated = median (results[4]);
    state.counters["closed_ns_per_sample"] = closed;
    state.counters["metering_ns_per_sample"] = metering;
    state.counters["open_ns_per_sample"] = open;
    state.counters["dragged_ns_per_sample"] = dragged;
    state.counters["automated_ns_per_sample"] = automated;
    state.counters["ratio_open_to_closed"] = open / closed;
    state.counters["ratio_metering_to_closed"] = metering / closed;
    state.counters["ratio_open_to_metering"] = open / metering;
    state.counters["ratio_dragged_to_automated"] = dragged / automated;
}

const bool registered = []
{
    for (auto block : { 64, 512 })
        benchmark::RegisterBenchmark (("AudioThread/editorOpenAndClosed/48.0k/block:" + juce::String (block)).toRawUTF8(),
                                      BM_AudioThreadWithEditor, block)
            ->UseManualTime()
            ->Iterations (5)
            ->Unit (benchmark::kMillisecond);

    return true;
}();
} // namespace
