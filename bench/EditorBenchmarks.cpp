/*
 * Measures what the editor costs in three cases: painting the whole shell, one render step of the
 * pad, and processing audio while the pad moves. Each case builds a real processor, does its first
 * work outside the loop, then brackets the work in question with threadSeconds readings and puts
 * its figures into state.counters. The benchmark library's own time column covers the entire loop
 * body, feeding and peer work included, so the counters are the numbers to compare. The shell case
 * averages its iterations, while the other two keep their fastest round.
 */
#include "BlockBenchSupport.h"

#include "toplevel/BrindlexProcessor.h"
#include "ui/editor/AP_Editor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <iostream>
#include <sstream>

// The editor shell painted whole beside the framework's generic editor of the same
// processor at the same size: with the sheen image reused (the usual repaint) and
// rebuilt (after a resize or a move of the window).
namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

void paintWhole (juce::Component& c, juce::Image& target)
{
    juce::Graphics g (target);
    // Draws the component and its children straight into the image, so no window is needed; true
    // ignores the component's own alpha level.
    c.paintEntireComponent (g, true);
}

void BM_EditorShellPaint (benchmark::State& state)
{
    // Comes before the processor is built, so that its constructor already runs with the temporary
    // folders.
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    const auto width = (int) state.range (0);
    const bool rebuildSheen = state.range (1) != 0;

    BrindlexProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> made (processor.createEditor());
    auto* shell = dynamic_cast<AP_Editor*> (made.get());

    if (shell == nullptr)
    {
        // SkipWithError only marks the run as failed and does not leave the function, hence the
        // return after it.
        state.SkipWithError ("the processor made no shell");
        return;
    }

    shell->setSize (width, 10); // the height follows the width
    juce::GenericAudioProcessorEditor generic (processor);
    // Copies the size the shell ended up with rather than the one requested, so both editors cover
    // the same number of pixels.
    generic.setSize (shell->getWidth(), shell->getHeight());

    juce::Image ours (juce::Image::ARGB, shell->getWidth(), shell->getHeight(), true);
    juce::Image peers (juce::Image::ARGB, shell->getWidth(), shell->getHeight(), true);
    paintWhole (*shell, ours); // the first paint builds the sheen

    double ourSeconds = 0.0, peerSeconds = 0.0;

    for (auto _ : state)
    {
        // Raised again on each iteration, because one paint rebuilds the sheen and the next would
        // reuse it. It happens before t0, so only the paint is timed.
        if (rebuildSheen)
            shell->bar.sheenDirty = true;

        const auto t0 = threadSeconds();
        paintWhole (*shell, ours);
        const auto t1 = threadSeconds();
        paintWhole (generic, peers);
        const auto t2 = threadSeconds();
        ourSeconds += t1 - t0;
        peerSeconds += t2 - t1;
    }

    // The times are means: 0.5 s over 100 iterations gives 5 ms. The ratio divides the two totals,
    // so a value below 1 means the shell paints faster.
    const auto n = (double) state.iterations();
    state.counters["ms"] = ourSeconds * 1.0e3 / n;
    state.counters["GenericEditor_ms"] = peerSeconds * 1.0e3 / n;
    state.counters["ratio_to_GenericEditor"] = ourSeconds / peerSeconds;
    state.counters["height"] = shell->getHeight();
    state.SetLabel (rebuildSheen ? "sheen rebuilt each paint" : "sheen reused");

    // Makes the processor drop its pointer to the editor while the editor still exists. Locals
    // then go in reverse order, both editors before the processor they refer to.
    processor.editorBeingDeleted (made.get());
}
// Each pair is the width and the sheen flag, so both widths run once with the sheen reused and
// once with it rebuilt.
BENCHMARK (BM_EditorShellPaint)->Args ({ 808, 0 })->Args ({ 808, 1 })->Args ({ 2020, 0 })->Args ({ 2020, 1 })->Unit (benchmark::kMillisecond);
} // namespace

//==============================================================================
// The main panel's XY pad: one step of its feedback picture beside the step's bare
// image work (fading the target's alphas and drawing the other buffer through the
// feedback transform), at three sizes, with "Engage" (the glow) off and on and with
// 0, 4 or 8 control points drawn. Rounds of both alternate; the lowest round counts.
// Then the top-level processor's blocks with the main panel open and its pad dragged
// between blocks, against the same processor with no editor, in alternate rounds.
#include "ControlPointBenchSupport.h"
#include "effects/EffectFactory.h"
#include "effects/utility/GainProcessor.h"
#include "hosting/EffectsHost.h"
#include "ui/editor/BrindlexUI.h"
#include "ui/editor/MainPanelState.h"

namespace
{
// Builds the processor in host mode and waits up to five seconds for its loader before touching
// the chain. With gainSlots set, each slot that has an effect gets a gain plug-in; a null chain or
// effect is skipped. Controls are rebound last, when the slots already hold their new instances.
std::unique_ptr<BrindlexProcessor> makeTopLevel (bool gainSlots)
{
    auto p = std::make_unique<BrindlexProcessor>();
    p->setUsesDefaultPreset (false);
    p->setEffectsHostMode (true);
    p->waitForLoader (5000);

    if (gainSlots)
        if (auto* chain = p->getEffectsHost())
            for (int s = 0; s < chain->getNumSlots(); ++s)
                if (auto* effect = chain->getEffect (s))
                    effect->setNativeInstance (createInternalPlugin (GainProcessor::effectTypeId));

    p->rebindControls();
    return p;
}

// Pushes 20 samples of a sine. The caller keeps n, so the wave runs on from call to call: one
// period is about 31 samples, and restarting at zero would push the same part of it each time.
void feedHistory (BrindlexProcessor& p, int& n)
{
    auto queue = p.getHistoryQueue();

    for (int i = 0; i < 20; ++i, ++n)
        queue->pushSingle (0.7f * std::sin ((float) n * 0.2f));
}

void BM_PadRenderStep (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    const int w = (int) state.range (0), h = (int) state.range (1);
    const bool engaged = state.range (2) != 0;
    const int points = (int) state.range (3);

    auto processor = makeTopLevel (true);
    block_bench::spreadControlPointsAlongX (*processor);

    for (int j = 0; j < BrindlexProcessor::numControlPoints; ++j)
    {
        auto& cp = processor->getControlPoint (j);
        // With 4 points, indices 0 to 3 are enabled, and of these 0 and 2 are radial, so both
        // kinds are drawn in equal number.
        cp.enabled = j < points;
        cp.radial = j % 2 == 0;
    }

    processor->getParam (BrindlexProcessor::engageIndex)->setUnnormalisedValue (engaged ? 1.0f : 0.0f);
    // Declared after the processor whose raw pointer it takes, so it is destroyed first.
    VrelGraph pad (processor.get());
    pad.setBounds (0, 0, w, h);

    // The bare work of a step on buffers of the same size.
    const auto& sizeOf = pad.getBackImage (0);
    // The size comes from the pad's own buffer, not from w and h. createCopy is needed because
    // copying a juce::Image only shares its pixels, and a and b must be separate buffers.
    juce::Image a (juce::Image::ARGB, sizeOf.getWidth(), sizeOf.getHeight(), true), b = a.createCopy();
    // Gives the first bare step half-transparent pixels to draw instead of an empty image.
    b.clear (b.getBounds(), juce::Colour (0x80406080));
    const auto centre = juce::Point<float> ((float) a.getWidth() * 0.5f, (float) a.getHeight() * 0.5f);
    // Turns by 0.004 radians and shrinks to 97 percent about the centre: a point 200 pixels out
    // lands 194 pixels out.
    const auto transform = juce::AffineTransform::rotation (0.004f, centre.x, centre.y).scaled (0.97f, 0.97f, centre.x, centre.y);
    int n = 0;

    // Untimed steps, so that the timed ones start from a picture that already holds feedback.
    for (int i = 0; i < 20; ++i)
    {
        feedHistory (*processor, n);
        pad.renderGraph();
    }

    // Must stay even. Step 7 writes b and the next round's step 0 reads b; with 7 steps the last
    // would write a, and the next round would start by reading the older b.
    constexpr int stepsPerRound = 8;
    double bestPad = 1.0e9, bestBare = 1.0e9;

    for (auto _ : state)
    {
        double padSeconds = 0.0;

        for (int i = 0; i < stepsPerRound; ++i)
        {
            // Fed before the clock is read, so the queue's cost stays out of the step.
            feedHistory (*processor, n);
            const auto t0 = threadSeconds();
            pad.renderGraph();
            padSeconds += threadSeconds() - t0;
        }

        const auto t1 = threadSeconds();

        for (int i = 0; i < stepsPerRound; ++i)
        {
            // The buffers swap roles, so each step draws what the previous one wrote and never
            // draws an image into itself.
            auto& target = (i % 2) == 0 ? a : b;
            const auto& source = (i % 2) == 0 ? b : a;
            target.multiplyAllAlphas (0.9f);
            juce::Graphics g (target);
            g.drawImageTransformed (source, transform);
        }

        const auto bareSeconds = threadSeconds() - t1;
        // Keeps the lowest mean per step, since interruptions only add time: a round of 16 ms
        // counts as 2 ms a step. The huge starting values give way to the first round.
        bestPad = std::min (bestPad, padSeconds / stepsPerRound);
        bestBare = std::min (bestBare, bareSeconds / stepsPerRound);
    }

    state.counters["step_ms"] = bestPad * 1.0e3;
    state.counters["bare_ms"] = bestBare * 1.0e3;
    state.counters["ratio_to_bare"] = bestPad / bestBare;
    state.counters["steps_per_s"] = 1.0 / bestPad;
    state.SetLabel ((juce::String (w) + "x" + juce::String (h) + (engaged ? " engaged" : " idle") + ", " + juce::String (points) + " points").toStdString());
}

// Each product adds 1 x 1 x 2 x 3 = 6 cases, 18 in all, and each case runs 12 rounds of 8 steps
// per side.
BENCHMARK (BM_PadRenderStep)
    ->ArgsProduct ({ { 400 }, { 400 }, { 0, 1 }, { 0, 4, 8 } })
    ->ArgsProduct ({ { 552 }, { 552 }, { 0, 1 }, { 0, 4, 8 } })
    ->ArgsProduct ({ { 1280 }, { 720 }, { 0, 1 }, { 0, 4, 8 } })
    ->Iterations (12)
    ->Unit (benchmark::kMillisecond);

void BM_TopLevelWithMainPanel (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    const juce::ScopedNoDenormals noDenormals;
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    auto processor = makeTopLevel (true);
    block_bench::spreadControlPointsAlongX (*processor);
    // The shared rate is set before prepareToPlay, so that it already agrees with the rate passed
    // there.
    processor->sharedState().deviceSetup.sampleRate = rate;
    processor->setPlayConfigDetails (2, 2, rate, block);
    processor->prepareToPlay (rate, block);

    block_bench::TestSignal signal (rate);
    block_bench::BlockSet blocks (block);
    juce::MidiBuffer midi;
    auto run = [&] (juce::AudioBuffer<float>& b) { processor->processBlock (b, midi); };

    // Warm-up: the times are discarded, and the short message loop runs let posted messages arrive
    // between rounds.
    for (int i = 0; i < 40; ++i)
    {
        blocks.refill (signal);
        blocks.time (run);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    double bestClosed = 1.0e9, bestOpen = 1.0e9, bestAutomated = 1.0e9;
    // Lives outside the loop, so the drag continues across iterations, while ax below restarts at
    // 50 each time.
    float x = 50.0f;
    auto& engage = *processor->getParam (BrindlexProcessor::engageIndex);
    auto& xParam = *processor->getParam (BrindlexProcessor::xIndex);
    auto& yParam = *processor->getParam (BrindlexProcessor::yIndex);

    for (auto _ : state)
    {
        blocks.refill (signal);
        bestClosed = std::min (bestClosed, blocks.time (run));

        // The same engaged, moving pad with the editor closed (a host automating
        // Engage, X and Y): what the open editor itself costs the audio thread is
        // the step from here, the rest is the sound of the pad.
        {
            // Each gesture begun here is ended after the blocks, with the value changes in
            // between.
            for (auto* p : { &engage, &xParam, &yParam })
                p->beginGesture();

            engage.setUnnormalisedValue (1.0f);
            blocks.refill (signal);
            double seconds = 0.0;
            float ax = 50.0f;

            for (auto& b : blocks.blocks)
            {
                // Climbs by 7 from 50 to 505, then jumps back to 50.
                ax = ax > 500.0f ? 50.0f : ax + 7.0f;
                // Follows the path of the drag below on a 552 pixel pad, with y flipped because
                // screen y grows downwards: ax = 57 gives x = 0.103 and y = 1 - 493 / 552 = 0.107.
                xParam.setValueInternal (ax / 552.0f, true);
                yParam.setValueInternal (1.0f - (550.0f - ax) / 552.0f, true);
                const auto t0 = threadSeconds();
                run (b);
                seconds += threadSeconds() - t0;
            }

            // Without this the next iteration's closed round would be timed with the pad engaged.
            engage.setUnnormalisedValue (0.0f);

            for (auto* p : { &engage, &xParam, &yParam })
                p->endGesture();

            bestAutomated = std::min (bestAutomated, seconds);
        }

        {
            // The scope destroys the panel before the next closed round. Building and destroying
            // it is not timed.
            BrindlexUI ui (processor.get());
            auto& pad = ui.getPad();
            const auto start = juce::Point<float> (50.0f, 50.0f);
            const auto now = juce::Time::getCurrentTime();
            auto event = [&] (juce::Point<float> at, bool dragged)
            {
                // A hand-made left-button event, passed directly to the pad's handlers. Event time
                // and press time are the same instant for the whole drag.
                return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier,
                                         1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &pad, &pad, now, start, now, 1, dragged);
            };

            pad.mouseDown (event (start, false));
            blocks.refill (signal);
            double seconds = 0.0;

            for (auto& b : blocks.blocks)
            {
                x = x > 500.0f ? 50.0f : x + 7.0f;
                // Moves along x + y = 550 before the clock is read, so the figure holds the
                // block's cost and not the handler's.
                pad.mouseDrag (event ({ x, 550.0f - x }, true));
                const auto t0 = threadSeconds();
                run (b);
                seconds += threadSeconds() - t0;
            }

            pad.mouseUp (event ({ x, 50.0f }, true));
            bestOpen = std::min (bestOpen, seconds);
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    // Sample frames in one round, not multiplied by the channel count, since each best value is
    // the time of a whole set of blocks.
    const double samples = (double) blocks.numBlocks() * block;
    state.counters["closed_ns_per_sample"] = bestClosed * 1.0e9 / samples;
    state.counters["open_dragged_ns_per_sample"] = bestOpen * 1.0e9 / samples;
    state.counters["automated_ns_per_sample"] = bestAutomated * 1.0e9 / samples;
    state.counters["ratio_open_to_closed"] = bestOpen / bestClosed;
    state.counters["ratio_open_to_automated"] = bestOpen / bestAutomated;
}

BENCHMARK (BM_TopLevelWithMainPanel)->Iterations (15)->Unit (benchmark::kMillisecond);
} // namespace
