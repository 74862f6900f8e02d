/*
 * Runs a gain effect's processBlock on a thread of its own while the message thread repaints two
 * level meters and a MIDI monitor, and checks that the audio calls allocate nothing. Subclasses
 * count the paints, so the run lasts until the displays have really been drawn at the same time as
 * audio was processed. The audio thread adds its counts to atomics, which are checked after it has
 * been joined.
 */
#include "ui/controls/AudioLevelIndicator.h"
#include "ui/windows/MidiMonitor.h"

#include "ControlTestSupport.h"
#include "effects/EffectFactory.h"
#include "processor/InternalPlugin.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace meter_realtime_tests
{
namespace
{
class CountingMeter : public AudioLevelIndicator
{
public:
    using AudioLevelIndicator::AudioLevelIndicator;

    void paint (juce::Graphics& g) override
    {
        ++paints;
        AudioLevelIndicator::paint (g);
    }

    std::atomic<int> paints { 0 };
};

class CountingMonitor : public MidiMonitor
{
public:
    void paint (juce::Graphics& g) override
    {
        ++paints;
        MidiMonitor::paint (g);
    }

    std::atomic<int> paints { 0 };
};
} // namespace

TEST (MeterRealtime, MetersAndTheMidiMonitorRepaintWhileBlocksWithNotesAndSysExAllocateNothing)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    auto gain = createInternalPlugin (43);
    ASSERT_NE (gain, nullptr);
    gain->setEffectsHostMode (true);
    gain->prepareToPlay (48000.0, 256);

    juce::Component panel;
    CountingMeter in (gain->getInputStrip(), "In"), out (gain->getOutputStrip(), "Out");
    in.setBounds (0, 0, 20, 120);
    out.setBounds (30, 0, 7, 20);
    panel.addAndMakeVisible (in);
    panel.addAndMakeVisible (out);
    CountingMonitor monitor;
    monitor.setBounds (40, 0, 200, 120);
    monitor.startRepainting (100);
    panel.addAndMakeVisible (monitor);
    panel.setBounds (50, 50, 240, 120);
    panel.addToDesktop (0);
    panel.setVisible (true);

    juce::MidiBuffer traffic;
    // The body only: createSysExMessage adds the start and end bytes.
    const juce::uint8 sysex[] = { 0x7e, 0x7f, 0x06, 0x01 };
    traffic.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    traffic.addEvent (juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)), 64);
    traffic.addEvent (juce::MidiMessage::noteOff (1, 60), 128);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // Room is reserved up front, so an event added during a counted call fits without the buffer
    // growing.
    midi.ensureSize (4096);

    // Refills both buffers for each block, since processBlock works on them in place. The sine
    // runs on across blocks: block 1 starts at sample 256, where block 0 ended.
    auto fill = [&] (int block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (0.05f * (float) (block * 256 + i)));

        midi.clear();
        midi.addEvents (traffic, 0, -1, 0);
    };

    // Settle: the first blocks take up the prepared state.
    for (int b = 0; b < 8; ++b)
    {
        fill (b);
        gain->processBlock (buffer, midi);
    }

    std::atomic<bool> stop { false };
    std::atomic<size_t> allocations { 0 }, writes { 0 }, blocks { 0 };

    std::thread audio ([&]
                       {
                           for (int b = 8; ! stop; ++b)
                           {
                               fill (b);
                               {
                                   // The counter lives around processBlock alone, which keeps the
                                   // refill above out of the result.
                                   const testing_support::ScopedAllocationCounter counter;
                                   gain->processBlock (buffer, midi);
                                   allocations += counter.count();
                                   writes += counter.writes();
                               }
                               ++blocks;
                               // 256 samples at 48 kHz last about 5.3 ms, so this pause still lets
                               // blocks come faster than real time while leaving the message
                               // thread room to draw.
                               std::this_thread::sleep_for (std::chrono::milliseconds (2));
                           }
                       });

    // Until both displays have repainted a few times, however slowly a loaded machine draws.
    testing_support::runMessageLoopUntil ([&] { return blocks.load() > 20 && in.paints.load() >= 5 && monitor.paints.load() >= 3; });
    stop = true;
    // The thread uses this function's locals by reference, so it has to end before they go; after
    // the join the totals are final.
    audio.join();
    panel.removeFromDesktop();

    EXPECT_GT (blocks.load(), 20u);
    EXPECT_EQ (allocations.load(), 0u);
    EXPECT_EQ (writes.load(), 0u);
    EXPECT_GE (in.paints.load(), 5);
    // A peak of 0.5 is about -6 dB, which on a scale from -80 to 6 dB is 74 / 86, or 0.86.
    EXPECT_GT (in.getHeldPeak (0), 0.5f); // the meter saw the signal
    EXPECT_GE (monitor.paints.load(), 3);

    // The monitor shows the block's messages, the last one newest (a top-level processor records them).
    EXPECT_TRUE (monitor.getRowMessage (0).isNoteOff());
    EXPECT_TRUE (monitor.getRowMessage (1).isSysEx());
    EXPECT_TRUE (monitor.getRowMessage (2).isNoteOn());
}

} // namespace meter_realtime_tests
