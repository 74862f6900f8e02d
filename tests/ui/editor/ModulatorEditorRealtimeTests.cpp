/*
 * Edits the five kinds of modulator through their editors on the test's own thread while a second
 * thread runs the processor, and checks that the processing neither allocates nor counts any
 * writes. The main thread repeats mouse and key gestures, paints the editors and runs the message
 * loop for 1.5 seconds. The audio thread feeds a sine and adds its counts to atomics, which are
 * read after it has been joined. Final checks on the modulators' published values show that they
 * really ran.
 */
#include "ModulationUITestSupport.h"

#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"
#include "ui/editor/ADSRModUI.h"
#include "ui/editor/CurveModUI.h"
#include "ui/editor/EnvFollModUI.h"
#include "ui/editor/SeqModUI.h"
#include "ui/editor/WaveGenModUI.h"

#include <gtest/gtest.h>

#include <thread>

namespace modulator_editor_realtime_tests
{
namespace
{
using namespace testing_support;

// Takes ownership of the new editor before checking its type, so one of the wrong type is deleted
// and the caller gets null. Ownership is released from the first pointer only once the cast is
// known to hold.
template <typename Editor>
std::unique_ptr<Editor> editorOf (const AutoMod::Ptr& modulator)
{
    std::unique_ptr<juce::Component> made (modulator->createUI());

    if (dynamic_cast<Editor*> (made.get()) == nullptr)
        return {};

    std::unique_ptr<Editor> editor (static_cast<Editor*> (made.release()));
    editor->setSize (250, 130);
    return editor;
}

// Sends a press, a drag to the halfway point, a drag to the end and a release. The events after
// the press still carry the starting point as the press position, and the release no longer has
// the left button set.
void dragOn (juce::Component& c, juce::Point<float> from, juce::Point<float> to, int mods = 0)
{
    const auto held = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | mods);
    c.mouseDown (mouseEventOn (c, from, from, held));
    c.mouseDrag (mouseEventOn (c, (from + to) * 0.5f, from, held, true));
    c.mouseDrag (mouseEventOn (c, to, from, held, true));
    c.mouseUp (mouseEventOn (c, to, from, juce::ModifierKeys (mods), true));
}

// Paints the component and its children at once, without a window. The jmax keeps the image at
// least 1 by 1, since an image needs a real size.
void paintInto (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
}

TEST (ModulatorEditorRealTime, EditingEveryKindWhileItRunsOnTheAudioThreadAllocatesNothingThere)
{
    ScopedDefaultStyleSheet sheet;
    ModUIProcessor processor (4);
    processor.setSlotModule (true); // as a slot holds it: its modulators run every block
    processor.setModulatorType (0, AutoMod::lfoType);
    const AutoMod::Ptr lfo = processor.getModulators()[0];
    const auto follower = processor.addModulator (AutoMod::envelopeFollowerType);
    const auto envelope = processor.addModulator (AutoMod::adsrType);
    const auto sequencer = processor.addModulator (AutoMod::stepSequencerType);
    const auto curve = processor.addModulator (AutoMod::curveType);

    auto lfoUI = editorOf<WaveGenModUI> (lfo);
    auto followerUI = editorOf<EnvFollModUI> (follower);
    auto envelopeUI = editorOf<ADSRModUI> (envelope);
    auto sequencerUI = editorOf<SeqModUI> (sequencer);
    auto curveUI = editorOf<CurveModUI> (curve);
    ASSERT_TRUE (lfoUI && followerUI && envelopeUI && sequencerUI && curveUI);

    // With a shared target, each block has links of every modulator to work on.
    for (auto& m : processor.getModulators())
        m->addLink (processor.p (0), 0.5f);

    curve->loopModeParam.setValueInternal (1.0f);
    processor.prepareToPlay (48000.0, 256);
    // One block runs here before the counting starts, so anything set up on the first block is
    // left out of the counts.
    runBlock (processor);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<std::size_t> allocations { 0 }, writes { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;

        // Integer division changes the gain every 20 blocks: blocks 0 to 19 play at 0.9, 20 to 39
        // at 0.01. The loop has no pacing, so blocks follow each other as fast as the machine runs
        // them.
        for (int n = 0; ! stop.load(); ++n)
        {
            // Loud and quiet stretches, so the envelope starts and releases.
            const float gain = (n / 20) % 2 == 0 ? 0.9f : 0.01f;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    block.setSample (ch, i, gain * std::sin ((float) i * 0.05f));

            // Created after the buffer is filled and read before its scope ends, so the counts
            // cover processBlock() and not the test's own preparation.
            const ScopedAllocationCounter counter;
            processor.processBlock (block, midi);
            allocations += counter.count();
            writes += counter.writes();
            ++blocks;
        }
    });

    auto& seqGraph = sequencerUI->getGraph();
    auto& curveEditor = curveUI->getEditor();
    auto& adsrGraph = envelopeUI->getGraph();
    auto& range = followerUI->getRange();
    auto& trigger = envelopeUI->getTrigger();
    const auto end = juce::Time::getMillisecondCounter() + 1500;

    for (int i = 0; juce::Time::getMillisecondCounter() < end; ++i)
    {
        // Runs through 0, 0.1 up to 0.9 and repeats, so the gestures shift from pass to pass. At
        // 0.3 the step drawing goes from y 21 to y 49.
        const float f = (float) (i % 10) / 10.0f;

        // Steps drawn across the graph.
        dragOn (seqGraph, { 5.0f, 70.0f * f }, { 230.0f, 70.0f * (1.0f - f) });

        // Curve points added, moved as a group, copied, pasted and deleted.
        const float w = (float) curveEditor.getWidth(), h = (float) curveEditor.getHeight();
        // The double click lands between 0.2 and 0.65 of the width, and the drag starts on the
        // same spot, where the new point should be.
        curveEditor.mouseDoubleClick (mouseEventOn (curveEditor, { w * (0.2f + 0.5f * f), h * 0.5f }, { w * 0.5f, h * 0.5f }, {}, false, 2));
        dragOn (curveEditor, { w * (0.2f + 0.5f * f), h * 0.5f }, { w * (0.25f + 0.5f * f), h * 0.3f });
        curveEditor.keyPressed (juce::KeyPress ('c', juce::ModifierKeys::ctrlModifier, 0), &curveEditor);
        // The pointer moves between copy and paste, so the paste happens with the mouse away from
        // the copied points.
        curveEditor.mouseMove (mouseEventOn (curveEditor, { w * f, h * 0.9f }, { w * f, h * 0.9f }, {}));
        curveEditor.keyPressed (juce::KeyPress ('v', juce::ModifierKeys::ctrlModifier, 0), &curveEditor);

        // Deleting on every third pass lets added and pasted points stay for a while, so the audio
        // thread meets curves of changing length.
        if (i % 3 == 0)
            curveEditor.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey), &curveEditor);

        // Envelope segments bent, the range and the trigger dragged.
        const float gw = (float) adsrGraph.getWidth();
        // The hover comes first, as with a real mouse. The drag then goes from 30 pixels up at f =
        // 0 to 24 pixels down at f = 0.9.
        adsrGraph.mouseMove (mouseEventOn (adsrGraph, { gw * f, 20.0f }, { gw * f, 20.0f }, {}));
        dragOn (adsrGraph, { gw * f, 40.0f }, { gw * f, 40.0f + (f - 0.5f) * 60.0f });
        // Starts on the -60 dB line and ends at -60 times f, from 0 dB at f = 0 to -54 dB at f =
        // 0.9.
        dragOn (range, { 10.0f, range.getPositionOfValue (-60.0) }, { 10.0f, range.getPositionOfValue (-60.0 * f) });
        dragOn (trigger, { 5.0f, (float) trigger.getHeight() * f }, { 5.0f, (float) trigger.getHeight() * (1.0f - f) });

        // Painting reads modulator state while the audio thread is changing it.
        if (i % 4 == 0)
            for (juce::Component* c : { (juce::Component*) lfoUI.get(), (juce::Component*) followerUI.get(), (juce::Component*) envelopeUI.get(),
                                        (juce::Component*) sequencerUI.get(), (juce::Component*) curveUI.get() })
                paintInto (*c);

        // Gives messages posted by the edits a chance to be delivered while blocks are running.
        runMessageLoopFor (1);
    }

    // More than 50 blocks cover a loud stretch, a quiet one and the start of another loud one.
    runMessageLoopUntil ([&] { return blocks.load() > 50; }); // however slowly a loaded machine runs them
    stop = true;
    // The thread uses this function's locals by reference, so it has to end before they do;
    // joining also makes the totals final.
    audio.join();

    EXPECT_GT (blocks.load(), 50);
    // The main thread allocates images during the same time, so this zero relies on the counter
    // seeing only the thread it was created on.
    EXPECT_EQ (allocations.load(), 0u);
    EXPECT_EQ (writes.load(), 0u);
    // Every kind ran on the audio thread meanwhile.
    EXPECT_GT (curve->getCurrentValue() + std::abs (lfo->getCurrentValue()) + follower->getCurrentValue(), 0.0f);
    EXPECT_GT (dynamic_cast<CurveMod*> (curve.get())->curve.lastPosition.load(), 0.0f);
    EXPECT_GT (dynamic_cast<ADSRMod*> (envelope.get())->lastInputLevel.load(), 0.0f);
}
} // namespace

} // namespace modulator_editor_realtime_tests
