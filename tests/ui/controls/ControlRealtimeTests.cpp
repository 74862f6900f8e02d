/*
 * Runs audio blocks on a second thread while forty visible knobs repaint on the message thread,
 * and checks that the blocks neither allocate nor write. One LFO is linked to every parameter, so
 * each block has modulation to compute and each knob has movement to show. The threads share only
 * the processor and a few atomics, and the audio thread is joined before the totals are read.
 */
#include "ui/controls/QM_Slider.h"

#include "ControlTestSupport.h"
#include "processor/InternalPlugin.h"
#include "modulation/AutoMod.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace control_realtime_tests
{
namespace
{
/** A top-level processor with forty parameters for an LFO to move. */
class ModulatedProcessor : public InternalPlugin
{
public:
    static constexpr int numParams = 40;

    ModulatedProcessor() : InternalPlugin (stereoInOut())
    {
        for (int i = 0; i < numParams; ++i)
            addParam (std::make_unique<MidiParam> ("P" + juce::String (i), juce::NormalisableRange<float> (0.0f, 1.0f)));

        registerParameters();
        setSlotModule (false);
        setEffectsHostMode (true);
        // Waiting here lets the loader finish before the processor is prepared and measured.
        waitForLoader (testing_support::patientWaitMs);
        setUsesDefaultPreset (false);

        for (int i = 0; i < numParams; ++i)
            getParam (i)->inTopLevelProcessor = true;

        prepareToPlay (48000.0, 256);
    }

    // The threads must stop while this class still exists. Once this body has ended, a worker
    // could no longer reach the overrides below.
    ~ModulatedProcessor() override { stopWorkerThreads(); }

    const juce::String getName() const override { return "ModulatedProcessor"; }
    void prepareInternal (double, int) override {}
    // Left empty, so that whatever is counted comes from the base class's block handling and its
    // modulation.
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

class CountingSlider : public QM_Slider
{
public:
    using QM_Slider::QM_Slider;

    void paint (juce::Graphics& g) override
    {
        ++paints;
        QM_Slider::paint (g);
    }

    int paints = 0;
};
} // namespace

TEST (ControlRealtime, FortyKnobsRepaintWhileModulatedBlocksAllocateNothing)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    ModulatedProcessor proc;
    auto lfo = proc.addModulator (AutoMod::lfoType);
    ASSERT_NE (lfo, nullptr);

    for (int i = 0; i < ModulatedProcessor::numParams; ++i)
        lfo->addLink (proc.getParam (i), 0.5f);

    juce::Component panel;
    // Declared after the panel, so the sliders are deleted first and detach themselves from a
    // panel that still exists.
    juce::OwnedArray<CountingSlider> sliders;

    for (int i = 0; i < ModulatedProcessor::numParams; ++i)
    {
        auto* s = sliders.add (new CountingSlider (proc.getParam (i)));
        // Ten knobs to a row: knob 23 lands at x = 180, y = 144. Four rows of 72 px fill the
        // panel's 288 px.
        s->setBounds ((i % 10) * 60, (i / 10) * 72, 60, 72);
        panel.addAndMakeVisible (s);
    }

    panel.setBounds (50, 50, 600, 288);
    panel.addToDesktop (0);
    panel.setVisible (true);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    // Settle: the first blocks pick up the new modulator list.
    for (int i = 0; i < 8; ++i)
    {
        buffer.clear();
        proc.processBlock (buffer, midi);
    }

    std::atomic<bool> stop { false };
    std::atomic<size_t> allocations { 0 }, writes { 0 }, blocks { 0 };

    std::thread audio ([&]
                       {
                           while (! stop)
                           {
                               buffer.clear();
                               {
                                   // The inner braces end the counter's life right after the
                                   // block, so clearing the buffer and sleeping are not measured.
                                   const testing_support::ScopedAllocationCounter counter;
                                   proc.processBlock (buffer, midi);
                                   allocations += counter.count();
                                   writes += counter.writes();
                               }
                               ++blocks;
                               // The pause is shorter than the 5.3 ms that 256 samples last at 48
                               // kHz, so blocks can come faster than in real playback.
                               std::this_thread::sleep_for (std::chrono::milliseconds (2));
                           }
                       });

    // At least 700 ms, and on a loaded machine until every knob has repainted a few times.
    testing_support::runMessageLoopFor (700);
    // Running the loop on this thread is what lets timers fire and knobs paint while the audio
    // thread works.
    testing_support::runMessageLoopUntil ([&]
                                          {
                                              return blocks.load() > 20u
                                                     && std::all_of (sliders.begin(), sliders.end(), [] (auto* s) { return s->paints >= 5; });
                                          });
    stop = true;
    // The thread uses the buffer, the processor and the counters by reference, so it has to end
    // before they go out of scope.
    audio.join();
    panel.removeFromDesktop();

    // Without this, zero allocations could simply mean that hardly a block had run.
    EXPECT_GT (blocks.load(), 20u);
    EXPECT_EQ (allocations.load(), 0u);
    EXPECT_EQ (writes.load(), 0u);
    EXPECT_TRUE (proc.getParam (0)->isModulated());

    for (auto* s : sliders)
        EXPECT_GE (s->paints, 5) << s->getName() << " repaints from its timer while modulated";
}

} // namespace control_realtime_tests
