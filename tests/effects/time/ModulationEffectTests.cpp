/*
 * Plays the flanger, chorus, tremolo, vibrato and the oscillator that modulates them, and checks
 * the sound against figures worked out from their settings. The input is chosen so that the output
 * shows an inner value: a constant shows gain, a ramp shows delay and an impulse shows echo times.
 * Tests that play sound first set up a shared transport, because tempo-synced rates follow it,
 * then create the processor, set its parameters and prepare it. Measurements mostly leave out the
 * start of a run, where gains and fades still settle. The last tests cover numeric stability,
 * allocations on the audio thread and host automation.
 */
#include "effects/EffectFactory.h"
#include "effects/time/FlangerProcessor.h"
#include "effects/time/TremoloProcessor.h"
#include "effects/time/VibratoProcessor.h"
#include "effects/time/WaveGenProcessor.h"
#include "dsp/WavetableManager.h"
#include "effects/EffectTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/BackgroundBlocks.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace modulation_effect_tests
{
using namespace effect_testing;

namespace
{
constexpr double rate = 48000.0;

/** Prepares p and waits for its settings job, which holds the output faded while it runs. */
void prepare (InternalPlugin& p, double fs = rate, int block = 512)
{
    effect_testing::prepareAndSettle (p, fs, block);
}

/** Runs numSamples of input (a constant per channel unless given) through p and returns the output. */
juce::AudioBuffer<float> run (juce::AudioProcessor& p, juce::AudioBuffer<float> signal, int block = 512)
{
    juce::MidiBuffer midi;
    // The signal is processed in place, but it was taken by value, so a caller's buffer still
    // holds the input for comparison.
    processInBlocks ([&] (juce::AudioBuffer<float>& b) { p.processBlock (b, midi); }, signal, block);
    return signal;
}

juce::AudioBuffer<float> constant (int n, float value)
{
    juce::AudioBuffer<float> b (2, n);

    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, n);

    return b;
}

juce::AudioBuffer<float> noise (int n)
{
    juce::AudioBuffer<float> b (2, n);
    // A fixed seed gives the same noise each time. Samples are drawn in turn for the two channels,
    // so the channels differ.
    juce::Random r (7);

    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, r.nextFloat() * 2.0f - 1.0f);

    return b;
}

/** Rising zero crossings per second of channel 0 from sample start on. */
/** Waits for a shape's table: until it is made, a stand-in plays, and its arrival mid-run
    would move the phase (a loaded machine makes it late). */
bool waitForTable (int shape)
{
    auto tables = WavetableManager::getInstance();
    tables->requestTable (shape);
    // The table is made in the background, so this polls for up to 20 seconds. The last query
    // decides: on a timeout false comes back, and callers stop there with ASSERT_TRUE.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    while (! tables->hasTable (shape) && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (5);

    return tables->hasTable (shape);
}

double crossingRate (const juce::AudioBuffer<float>& b, int start, double fs)
{
    int count = 0;

    // A cycle is counted once, where it goes from below 0 to 0 or above. The loop begins at start
    // + 1 because it looks at the sample before.
    for (int i = start + 1; i < b.getNumSamples(); ++i)
        if (b.getSample (0, i - 1) < 0.0f && b.getSample (0, i) >= 0.0f)
            ++count;

    // Divides by the time counted: 12 crossings in 288000 samples at 48000 Hz, which is 6 seconds,
    // give 2 per second.
    return count * fs / (b.getNumSamples() - start);
}
} // namespace

//==============================================================================
TEST (ModulationEffects, FactoryBuildsEachWithItsIdNameAndParameters)
{
    struct Case
    {
        int id;
        const char* name;
        // The same parameters in the same order, once by internal name and once as shown: the
        // flanger's "Amp" is shown as "Depth". The order counts, since other tests here fetch
        // parameters by index.
        std::vector<const char*> params, displayNames;
    };

    const std::vector<Case> cases {
        { 8, "Flanger", { "Mix", "Amp", "Feedback", "Freq", "Warp", "Phase", "Tone", "Spread" }, { "Mix", "Depth", "Feedback", "Freq", "Warp", "Phase", "Tone", "Spread" } },
        { 15, "Chorus", { "Mix", "Freq", "Delay", "Amp", "Stereo" }, { "Mix", "Freq", "Delay", "Depth", "Stereo" } },
        { 37, "Tremolo", { "Mix", "Amp", "Freq", "Warp" }, { "Mix", "Depth", "Freq", "Skew" } },
        { 38, "Vibrato", { "Mix", "Delay", "Depth", "Freq", "Warp" }, { "Mix", "Delay", "Depth", "Freq", "Skew" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto effect = effect_testing::makeCheckedFactoryEffect (c.id, c.name, c.params, c.displayNames);
        ASSERT_NE (effect, nullptr);

        // Declared after the effect, so the panel is destroyed first, while its effect still
        // exists.
        std::unique_ptr<juce::Component> panel (effect->createUI());
        ASSERT_NE (panel, nullptr);
    }

    EXPECT_EQ (createInternalPlugin (WaveGenProcessor::effectTypeId), nullptr) << "the LFO is never offered";
    // Built directly, since the factory does not hand it out.
    WaveGenProcessor lfo;
    EXPECT_EQ (lfo.getName(), "LFO");
    EXPECT_EQ (lfo.getUniqueId(), 9);
    EXPECT_EQ (lfo.createEditor(), nullptr);
}

//==============================================================================
TEST (WaveGenProcessor, RateFollowsModeTempoAndClamps)
{
    ScopedSharedTransport transport (rate, 120.0, 4);
    WaveGenProcessor lfo;
    prepare (lfo);
    auto& freq = *lfo.getParam (WaveGenProcessor::freqIndex);

    // Eight seconds, of which the first quarter is skipped while the amplitude settles. At 120 bpm
    // a 4/4 measure lasts 2 s, so a quarter measure is 0.5 s, or 2 Hz; at 60 bpm it is 1 Hz.
    const int n = (int) rate * 8;
    EXPECT_NEAR (crossingRate (run (lfo, constant (n, 0.0f)), n / 4, rate), 2.0, 0.1) << "0.25 measures at 120 bpm in 4/4";

    transport.set (60.0, 4);
    EXPECT_NEAR (crossingRate (run (lfo, constant (n, 0.0f)), n / 4, rate), 1.0, 0.15) << "the tempo is followed";

    // Turns tempo sync off, so that the value is taken as a rate and no longer as a part of a
    // measure.
    freq.setBeatQuantisation (0);
    freq.setUnits ("sec"); // units no mode knows: the message thread names them after the mode
    lfo.changeListenerCallback (&freq);
    EXPECT_EQ (freq.getUnits(), "Hz");
    freq.setCurrentRange (0.0f, 100.0f);
    freq.setUnnormalisedValue (5.0f);
    lfo.updateFrequency();
    EXPECT_NEAR (crossingRate (run (lfo, constant (n, 0.0f)), n / 4, rate), 5.0, 0.25) << "hertz";

    // The range is opened beyond the limits so that the oscillator's own clamp is what gets
    // tested: 30000 Hz is held to 20000 and 0 Hz to 0.001.
    freq.setCurrentRange (0.0f, 30000.0f);
    freq.setUnnormalisedValue (30000.0f);
    lfo.updateFrequency();
    EXPECT_NEAR (lfo.getPhaseIncrement(), (float) (20000.0 / rate * juce::MathConstants<double>::twoPi), 1.0e-4f);
    freq.setUnnormalisedValue (0.0f);
    lfo.updateFrequency();
    // The expected increment is only about 1.3e-7 radians per sample, hence the far tighter
    // tolerance than above.
    EXPECT_NEAR (lfo.getPhaseIncrement(), (float) (0.001 / rate * juce::MathConstants<double>::twoPi), 1.0e-9f);
}

TEST (WaveGenProcessor, TransportStartAlignsThePhaseWithTheTimeInSamples)
{
    // Wherever the transport starts, a synced oscillator takes the phase it would have
    // reached had it run from time 0: the increment times the samples since then.
    for (const juce::int64 start : { (juce::int64) 12000, (juce::int64) 7777777 })
    {
        SCOPED_TRACE (start);
        ScopedSharedTransport transport (rate, 120.0, 4);
        WaveGenProcessor lfo;
        prepare (lfo);
        // Stopping first makes the later start a real change from stopped to playing, with a phase
        // by then unrelated to the song position.
        transport.setPlaying (false, 0.0);
        run (lfo, constant (24000, 0.0f)); // stopped: the phase runs freely, the amplitude settles

        // Both forms of the position are set to the same moment, and before playing is switched
        // on, so that the first playing block already sees it.
        transport.shared->playHead.position.setTimeInSamples (start);
        transport.shared->playHead.position.setTimeInSeconds ((double) start / rate);
        transport.setPlaying (true, 0.0);
        const auto out = run (lfo, constant (512, 0.0f));

        const double k = lfo.getPhaseIncrement();
        const double twoPi = juce::MathConstants<double>::twoPi;
        // 512 is added because the phase is read after the block has run. At 2 Hz a cycle lasts
        // 24000 samples, so a start at 12000 lies half a cycle in.
        const double expected = std::fmod (k * (double) (start + 512), twoPi);
        // The remainder gives the shortest signed distance around the circle, so phases just below
        // 2 pi and just above 0 count as close.
        const double error = std::remainder ((double) lfo.getMasterPhase() - expected, twoPi);
        EXPECT_NEAR (error, 0.0, 2.0 * k);
        // Sample 511 was made one step before the phase compared here; that step is about 0.00026
        // radians, well within the tolerance.
        EXPECT_NEAR (out.getSample (0, 511), std::sin (expected), 1.0e-2) << "the sine sits at that phase";
    }
}

TEST (WaveGenProcessor, AmplitudeChannelsQueueAndState)
{
    ScopedSharedTransport transport (rate, 120.0, 4);
    WaveGenProcessor lfo;
    auto& amp = *lfo.getParam (WaveGenProcessor::ampIndex);
    amp.setUnits ("dB");
    amp.setCurrentRange (-120.0f, 0.0f);
    amp.setUnnormalisedValue (-100.0f);
    prepare (lfo);
    // The input of 0.3 would show in the output if the oscillator added to it or let it through.
    const auto silent = run (lfo, constant (48000, 0.3f));
    EXPECT_EQ (silent.getMagnitude (0, 24000, 24000), 0.0f) << "-100 dB is silence; the input is replaced";

    amp.setUnits ("%");
    amp.setCurrentRange (0.0f, 100.0f);
    amp.setUnnormalisedValue (100.0f);
    prepare (lfo);
    juce::AudioBuffer<float> mono (1, 24000);
    mono.clear();
    mono = run (lfo, mono);
    EXPECT_GT (mono.getMagnitude (0, 12000, 12000), 0.9f) << "a mono block gets channel 0";

    // One negated value per millisecond.
    auto queue = lfo.getValueQueue();
    // Empties the queue of the values the runs above left, so that the count below belongs to one
    // block alone.
    std::vector<float> drained (2000);
    queue->read (drained.data(), queue->getNumReady());
    EXPECT_EQ (lfo.getQueueDecimation(), 48);
    auto block = constant (480, 0.0f);
    block = run (lfo, block, 480);
    // 480 samples at one value per 48 give 10, taken at samples 0, 48 and so on up to 432. This is
    // an assertion because exactly ten values are read next.
    ASSERT_EQ (queue->getNumReady(), 10);
    std::vector<float> values (10);
    queue->read (values.data(), 10);

    for (int k = 0; k < 10; ++k)
        EXPECT_FLOAT_EQ (values[(size_t) k], -block.getSample (0, 48 * k)) << k;

    // A damaged state still plays finitely.
    juce::ValueTree state ("state");
    auto child = state.getOrCreateChildWithName ("WaveGenProcessor", nullptr);
    // The wave type and tone offset are far out of range and the skew is not a number. Only finite
    // output is asked for, not a particular sound.
    child.setProperty ("waveType", 1.0e6, nullptr);
    child.setProperty ("toneOffset", 1.0e6, nullptr);
    child.setProperty ("skew", std::numeric_limits<double>::quiet_NaN(), nullptr);
    lfo.loadExtraState (state);
    EXPECT_TRUE (isFinite (run (lfo, constant (4096, 0.0f))));

    // Round trip.
    lfo.getGenerator().waveType = 3;
    juce::ValueTree saved ("state");
    lfo.saveExtraState (saved);
    WaveGenProcessor other;
    other.loadExtraState (saved);
    EXPECT_EQ (other.getGenerator().waveType.load(), 3);
}

TEST (WaveGenProcessor, TearStepsAreSmoothedOnlyWithToneDepth)
{
    ScopedSharedTransport transport (rate, 120.0, 4);

    // Each call builds its own processor, so no phase or pending correction carries over from one
    // setting to the next.
    auto largestStep = [] (float tear, float toneDepth)
    {
        WaveGenProcessor lfo; // a sine: at 4 semitones the slave restarts from about a quarter cycle, a jump of almost 1
        auto& freq = *lfo.getParam (WaveGenProcessor::freqIndex);
        freq.setBeatQuantisation (0);
        freq.setUnits ("Hz");
        freq.setCurrentRange (0.0f, 100.0f);
        freq.setUnnormalisedValue (2.0f); // the step table runs at one entry per sample per hertz: 89 entries last 44 samples
        lfo.getParam (WaveGenProcessor::toneIndex)->setUnnormalisedValue (tear);
        lfo.getParam (WaveGenProcessor::toneDepthIndex)->setUnnormalisedValue (toneDepth);
        prepare (lfo);
        const auto out = run (lfo, constant (96000, 0.0f)); // three resets after the first quarter
        float step = 0.0f;

        // Starts after the first cycle, 24000 samples at 2 Hz, so the fade-in and the first reset
        // are not measured.
        for (int i = 24001; i < 96000; ++i)
            step = juce::jmax (step, std::abs (out.getSample (0, i) - out.getSample (0, i - 1)));

        return step;
    };

    // A plain 2 Hz sine moves at most 2 pi x 2 / 48000, about 0.00026, per sample, so 0.001 leaves
    // room while a reset's jump of nearly 1 stands out.
    const float smooth = largestStep (0.0f, 0.0f);
    const float naive = largestStep (4.0f, 0.0f); // no table pair fits: no corrections
    const float corrected = largestStep (4.0f, 100.0f);
    EXPECT_LT (smooth, 0.001f);
    EXPECT_GT (naive, 0.9f);
    EXPECT_LT (corrected, naive * 0.5f);
}

TEST (WaveGenProcessor, StepsWithoutAUsableTableLeaveNoSlotBehind)
{
    // Tone Depth 0 picks a step table too long to apply. Those steps must be dropped:
    // kept pending, they hold both slots, and once Tone Depth is raised the resets that
    // fall two in one block lose their corrections to the stale slot.
    ScopedSharedTransport transport (rate, 120.0, 4);
    constexpr int block = 8192;
    WaveGenProcessor lfo;
    auto& freq = *lfo.getParam (WaveGenProcessor::freqIndex);
    freq.setBeatQuantisation (0);
    freq.setUnits ("Hz");
    freq.setCurrentRange (0.0f, 100.0f);
    freq.setUnnormalisedValue (10.0f); // a reset every 4800 samples: one or two per block
    lfo.getParam (WaveGenProcessor::toneIndex)->setUnnormalisedValue (4.0f);
    auto& toneDepth = *lfo.getParam (WaveGenProcessor::toneDepthIndex);
    toneDepth.setUnnormalisedValue (0.0f);
    // Prepared for the large block played below, which is what lets two resets fall into one
    // block.
    prepare (lfo, rate, block);

    auto largestStep = [] (const juce::AudioBuffer<float>& b, int from)
    {
        float step = 0.0f;

        for (int i = from + 1; i < b.getNumSamples(); ++i)
            step = juce::jmax (step, std::abs (b.getSample (0, i) - b.getSample (0, i - 1)));

        return step;
    };

    // Measured from 4800 on, past the start. The run must really show the jumps, because the limit
    // for the corrected run is half of this value.
    const float naive = largestStep (run (lfo, constant (block * 12, 0.0f), block), 4800);
    ASSERT_GT (naive, 0.9f) << "uncorrected resets jump";

    toneDepth.setUnnormalisedValue (50.0f);
    // The same processor plays on without a new prepare, so anything still pending from Tone Depth
    // 0 would act here. Measuring from sample 0 includes the very first reset after the change.
    const auto corrected = run (lfo, constant (block * 12, 0.0f), block);
    EXPECT_LT (largestStep (corrected, 0), naive * 0.5f) << "every reset after the change is smoothed";
}

TEST (WaveGenProcessor, ControlChangesDuringBlocksAreTakenAtTheNextBlockStart)
{
    // The message thread changes the rate and switches "Amp" between dB and percent while
    // blocks run; the audio thread takes both at block start (sanitizer builds check the
    // hand-over), and the last settings are what the following blocks play.
    ScopedSharedTransport transport (rate, 120.0, 4);
    WaveGenProcessor lfo;
    // The table must be there before the blocks start, or its arrival would shift the phase and
    // spoil the crossing count at the end.
    ASSERT_TRUE (waitForTable (lfo.getGenerator().waveType));
    auto& freq = *lfo.getParam (WaveGenProcessor::freqIndex);
    freq.setBeatQuantisation (0);
    freq.setUnits ("Hz");
    freq.setCurrentRange (0.0f, 100.0f);
    freq.setUnnormalisedValue (2.0f);
    auto& amp = *lfo.getParam (WaveGenProcessor::ampIndex);
    amp.setCurrentRange (-120.0f, 0.0f);
    amp.setUnnormalisedValue (-6.0f);
    prepare (lfo, rate, 256);

    // Shared by the two threads, hence atomic. The audio thread only sets a flag, and the check is
    // made after it has ended.
    std::atomic<bool> stop { false }, finite { true };
    std::thread audio ([&]
    {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> b (2, 256);

        while (! stop.load())
        {
            b.clear();
            lfo.processBlock (b, midi);

            if (! isFinite (b))
                finite = false;
        }
    });

    // 400 rounds with a pause of at least 0.2 ms each keep the changes going for 80 ms or more,
    // alongside many blocks.
    for (int i = 0; i < 400; ++i)
    {
        amp.setUnits (i % 2 == 0 ? "dB" : "%");
        // Called directly in place of the message thread's notification, so each change is handed
        // over at once.
        lfo.changeListenerCallback (&amp);
        freq.setUnnormalisedValue (1.0f + (float) (i % 40));
        lfo.changeListenerCallback (&freq);
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    stop = true;
    // The thread must have ended before the test goes on, because run below plays the same
    // processor and two threads may not process it together.
    audio.join();
    EXPECT_TRUE (finite.load());

    // The loop ends on "%", so the units are set again here before the value is to count as
    // decibels.
    amp.setUnits ("dB");
    amp.setUnnormalisedValue (-120.0f);
    lfo.changeListenerCallback (&amp);
    freq.setUnnormalisedValue (5.0f);
    lfo.changeListenerCallback (&freq);
    EXPECT_EQ (run (lfo, constant (48000, 0.3f), 256).getMagnitude (0, 24000, 24000), 0.0f) << "-120 dB is silence";

    amp.setUnits ("%");
    amp.setUnnormalisedValue (0.0f); // the top of the range in percent
    lfo.changeListenerCallback (&amp);
    // Four seconds with the first left out: 3 seconds at 5 Hz hold 15 crossings.
    const int n = (int) rate * 4;
    EXPECT_NEAR (crossingRate (run (lfo, constant (n, 0.0f), 256), n / 4, rate), 5.0, 0.25) << "the last rate";
}

//==============================================================================
TEST (TremoloProcessor, GainSwingsByDepthOnBothChannels)
{
    ScopedSharedTransport transport (rate, 120.0, 4);

    struct Case { float depth, low, high; };
    // The top stays at 0.5 and the bottom is 0.5 - depth / 100: 8 gives 0.42, 50 gives 0, and 100
    // gives -0.5, where the signal is inverted.
    const std::vector<Case> cases { { 0.0f, 0.5f, 0.5f }, { 8.0f, 0.42f, 0.5f }, { 50.0f, 0.0f, 0.5f }, { 100.0f, -0.5f, 0.5f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.depth);
        TremoloProcessor tremolo;
        tremolo.getParam (1)->setUnnormalisedValue (c.depth);
        prepare (tremolo);
        // With an input of 1 the output is the gain itself. The second half lasts one second and
        // leaves out the fade-in.
        const auto out = run (tremolo, constant (96000, 1.0f));

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto range = out.findMinMax (ch, 48000, 48000);
            EXPECT_NEAR (range.getStart(), c.low, 0.01f);
            EXPECT_NEAR (range.getEnd(), c.high, 0.01f);
        }

        // A stride of 97 samples meets the cycle at ever different places, and both channels must
        // have exactly the same gain there.
        for (int i = 48000; i < 96000; i += 97)
            EXPECT_EQ (out.getSample (0, i), out.getSample (1, i));
    }
}

//==============================================================================
TEST (VibratoAndChorus, DepthZeroIsAOneSampleDelayAndOffPasses)
{
    ScopedSharedTransport transport (rate, 120.0, 4);
    // Neighbouring noise samples are unrelated, so the correlation is near 1 only at the right
    // delay and near 0 one sample beside it.
    const auto input = noise (16384);

    VibratoProcessor vibrato;
    vibrato.getParam (2)->setUnnormalisedValue (0.0f);
    prepare (vibrato);
    const auto v = run (vibrato, input);

    ChorusProcessor chorus;
    chorus.getParam (3)->setUnnormalisedValue (0.0f);
    prepare (chorus);
    const auto c = run (chorus, input);

    // The base fades a new instance in, so the shape is compared by correlation.
    auto correlation = [] (const std::function<float (int)>& a, const std::function<float (int)>& b)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;

        for (int i = 8000; i < 16384; ++i)
        {
            ab += (double) a (i) * b (i);
            aa += (double) a (i) * a (i);
            bb += (double) b (i) * b (i);
        }

        // Dividing by both energies removes the level, so only the shape is compared.
        return ab / std::sqrt (aa * bb);
    };

    EXPECT_GT (correlation ([&] (int i) { return v.getSample (0, i); }, [&] (int i) { return input.getSample (0, i - 1); }), 0.9999);
    EXPECT_LT (correlation ([&] (int i) { return v.getSample (0, i); }, [&] (int i) { return input.getSample (0, i); }), 0.1);
    // The chorus mixes the input with its delayed copy in equal parts, so at depth 0 its shape is
    // the sum of two neighbouring input samples.
    EXPECT_GT (correlation ([&] (int i) { return c.getSample (1, i); },
                            [&] (int i) { return input.getSample (1, i) + input.getSample (1, i - 1); }), 0.9999);

    // Switched off: the block passes and the positions stay where they were.
    vibrato.getEnabledParam().setUnnormalisedValue (0.0f);
    // Taken after switching off and before the run, so any movement of the delay during the passed
    // blocks would show.
    const float write = vibrato.getDelay().getWritePosition(), read = vibrato.getDelay().getReadPosition();
    const auto passed = run (vibrato, input);

    for (int i = 0; i < 16384; i += 7)
        EXPECT_EQ (passed.getSample (0, i), input.getSample (0, i));

    EXPECT_EQ (vibrato.getDelay().getWritePosition(), write);
    EXPECT_EQ (vibrato.getDelay().getReadPosition(), read);
}

TEST (VibratoAndChorus, StatesSavedWhileBlocksRunHoldTheGeneratorsSettings)
{
    // A host saves whenever it likes, also while the audio thread plays: the oscillator's
    // saved settings are read then as its blocks write them (the thread sanitizer checks
    // that the two meet only through atomics).
    ScopedSharedTransport transport (rate, 120.0, 4);
    VibratoProcessor vibrato;
    ChorusProcessor chorus;
    chorus.getParam (4)->setUnnormalisedValue (1.0f);

    // The casts give the list one common type, so the same checks run on both effects.
    for (auto* effect : { static_cast<InternalPlugin*> (&vibrato), static_cast<InternalPlugin*> (&chorus) })
    {
        SCOPED_TRACE (effect->getName().toStdString());
        prepare (*effect, rate, 256);
        testing_support::BackgroundBlocks blocks (*effect, 256);

        int saves = 0, empty = 0;
        // Each poll saves once, and the wait ends only after at least 20 saves and 20 blocks, so
        // the two have really run side by side.
        const bool overlapped = testing_support::waitUntil ([&]
        {
            juce::MemoryBlock saved;
            effect->getStateInformation (saved);
            empty += saved.isEmpty() ? 1 : 0;
            return ++saves >= 20 && blocks.blocks.load() >= 20;
        });

        // The audio side is stopped before its counters are checked and before the next effect
        // takes its turn.
        blocks.stop();
        EXPECT_TRUE (overlapped) << saves << " saves while " << blocks.blocks.load() << " blocks ran";
        EXPECT_EQ (empty, 0);
        // Saving on this thread must not make the playing thread allocate.
        EXPECT_EQ (blocks.allocations, 0u);
    }
}

TEST (VibratoProcessor, FullDepthSwingsFromOneSampleToTwiceTheDelay)
{
    ScopedSharedTransport transport (rate, 120.0, 4);
    VibratoProcessor vibrato;
    vibrato.getParam (1)->setUnnormalisedValue (40.0f);
    vibrato.getParam (2)->setUnnormalisedValue (100.0f);
    prepare (vibrato);

    // A ramp input: the output value tells the delay of every sample.
    juce::AudioBuffer<float> ramp (2, 96000);

    // The small slope keeps values under 10, where a float still resolves the delay to about a
    // hundredth of a sample.
    for (int i = 0; i < ramp.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            ramp.setSample (ch, i, (float) i * 1.0e-4f);

    const auto out = run (vibrato, ramp);
    float least = 1.0e9f, most = 0.0f;

    for (int i = 48000; i < 96000; ++i)
    {
        // Input minus output, divided by the slope, is the delay in samples: a difference of 0.01
        // means 100 samples.
        const float delay = ((float) i * 1.0e-4f - out.getSample (0, i)) / 1.0e-4f;
        least = juce::jmin (least, delay);
        most = juce::jmax (most, delay);
    }

    EXPECT_NEAR (least, 1.0f, 2.0f);
    // A delay of 40 ms swings up to twice that, 0.08 x 48000 = 3840 samples, plus the one sample
    // that is there at depth 0.
    EXPECT_NEAR (most, 0.08f * (float) rate + 1.0f, 8.0f);
}

TEST (VibratoProcessor, SquareAtFullDepthDoesNotClick)
{
    ScopedSharedTransport transport (rate, 120.0, 4);
    VibratoProcessor vibrato;
    // Chosen before prepare, so the settings are worked out for this shape and not for the default
    // one.
    vibrato.getOscillator().getGenerator().waveType = 4;
    vibrato.getParam (1)->setUnnormalisedValue (40.0f);
    vibrato.getParam (2)->setUnnormalisedValue (100.0f);

    // The band-limited square itself, not the sine that stands in until its table is made:
    // its overshoot past +-1 is what could carry the read past the write.
    ASSERT_TRUE (waitForTable (4));
    prepare (vibrato);

    juce::AudioBuffer<float> sine (2, 96000);

    for (int i = 0; i < sine.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            sine.setSample (ch, i, (float) std::sin (juce::MathConstants<double>::twoPi * 200.0 * i / rate));

    const auto out = run (vibrato, sine);
    float step = 0.0f;

    // Full depth reaches back about 3841 samples, so from 4001 on reads land in sound already
    // written and the start of the line is not taken for a click.
    for (int i = 4001; i < 96000; ++i)
        step = juce::jmax (step, std::abs (out.getSample (0, i) - out.getSample (0, i - 1)));

    // A 200 Hz sine moves at most 0.026 per sample; a cut between two far-apart reads would jump up to 2.
    EXPECT_LT (step, 0.1f);
}

//==============================================================================
TEST (FlangerProcessor, MinimumDepthIsAHalfLevelDelayOf2000Samples)
{
    ScopedSharedTransport transport (44100.0, 120.0, 4);
    FlangerProcessor flanger;
    flanger.getParam (1)->setUnnormalisedValue (0.025f);
    // Without feedback only one echo comes back, which makes its peak easy to find.
    flanger.getParam (2)->setUnnormalisedValue (0.0f);
    prepare (flanger, 44100.0);
    run (flanger, constant (8192, 0.0f)); // past the first jump's fade-in

    juce::AudioBuffer<float> impulse (2, 8192);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    impulse.setSample (1, 0, 1.0f);
    const auto out = run (flanger, impulse);
    // The search leaves out sample 0, where the direct signal sits at half level as well.
    int peak = 1;

    for (int i = 1; i < 8192; ++i)
        if (std::abs (out.getSample (0, i)) > std::abs (out.getSample (0, peak)))
            peak = i;

    EXPECT_NEAR (peak, 2001, 3);
    // A read between two samples spreads the impulse over its neighbours, so three samples are
    // summed to get the level of the echo.
    EXPECT_NEAR (out.getSample (0, peak - 1) + out.getSample (0, peak) + out.getSample (0, peak + 1), 0.5f, 0.05f);
    EXPECT_NEAR (out.getSample (0, 0), 0.5f, 1.0e-6f);
}

TEST (FlangerProcessor, FeedbackReturnsEverySixteenthMeasureFallingByTheGain)
{
    ScopedSharedTransport transport (44100.0, 120.0, 4);
    FlangerProcessor flanger;
    flanger.getParam (1)->setUnnormalisedValue (0.025f);
    flanger.getParam (2)->setUnnormalisedValue (50.0f);
    prepare (flanger, 44100.0);
    run (flanger, constant (8192, 0.0f));
    // At 120 bpm a 4/4 measure lasts 2 s and a sixteenth of it 0.125 s, which is 5512.5 samples at
    // 44100 Hz, cut to 5512.
    EXPECT_EQ (flanger.getFeedbackLength(), 5512);

    juce::AudioBuffer<float> impulse (2, 44100);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    const auto out = run (flanger, impulse);

    // Sums nine samples around the centre, so an echo spread or shifted by a few samples still
    // counts in full.
    auto energyNear = [&] (int centre)
    {
        float sum = 0.0f;

        for (int i = centre - 4; i <= centre + 4; ++i)
            sum += std::abs (out.getSample (0, i));

        return sum;
    };

    const float first = energyNear (2001);
    // The first echo goes through the feedback, 5512 samples, and then through the delay again,
    // 2001 more: it returns at 9514. At 50 % feedback it should have half the level.
    const float second = energyNear (2001 + 5512 + 2001);
    EXPECT_NEAR (second / first, 0.5f, 0.08f);

    transport.set (60.0, 4);
    // The length follows the tempo only as blocks are played, so a short run comes before each
    // check.
    run (flanger, constant (1024, 0.0f));
    EXPECT_EQ (flanger.getFeedbackLength(), 11025);
    // A sixteenth of a measure at 20 bpm would be 0.75 s, or 33075 samples, more than the feedback
    // line holds.
    transport.set (20.0, 4);
    run (flanger, constant (1024, 0.0f));
    EXPECT_EQ (flanger.getFeedbackLength(), flanger.getFeedbackCapacity()) << "capped";
    transport.set (240.0, 4);
    run (flanger, constant (1024, 0.0f));
    EXPECT_EQ (flanger.getFeedbackLength(), 2756) << "shrinks with a faster tempo";
}

TEST (FlangerProcessor, SpreadScalesTheSideAndTheScopeTakesEveryTenthSample)
{
    ScopedSharedTransport transport (rate, 120.0, 4);

    for (const float spread : { 0.0f, 100.0f, 200.0f })
    {
        SCOPED_TRACE (spread);
        FlangerProcessor flanger;
        flanger.getParam (2)->setUnnormalisedValue (0.0f);
        flanger.getParam (7)->setUnnormalisedValue (spread);
        prepare (flanger);
        juce::AudioBuffer<float> in (2, 24000);
        // With 0.2 and 0.6 the side signal, half the difference, is 0.2.
        juce::FloatVectorOperations::fill (in.getWritePointer (0), 0.2f, 24000);
        juce::FloatVectorOperations::fill (in.getWritePointer (1), 0.6f, 24000);
        const auto out = run (flanger, in, 333);
        // Output side = half the input side plus half the wet side (input side x spread).
        const float side = (out.getSample (1, 23000) - out.getSample (0, 23000)) * 0.5f;
        // This comes to 0.1 at spread 0, 0.2 at 100 and 0.3 at 200.
        EXPECT_NEAR (side, 0.5f * 0.2f + 0.5f * 0.2f * spread / 100.0f, 1.0e-3f);

        // Every tenth wet sample reaches the scope, also across odd block lengths.
        EXPECT_GT (flanger.scopeQueues[0]->getNumReady(), 0);
    }

    // A new instance, so the queue holds only what the next three blocks put there. 333 is not a
    // multiple of 10, so the count must carry over from block to block.
    FlangerProcessor flanger;
    prepare (flanger);
    run (flanger, constant (333 * 3, 0.0f), 333);
    EXPECT_EQ (flanger.scopeQueues[0]->getNumReady(), 100) << "999 samples give indices 0, 10, ... 990";
}

//==============================================================================
TEST (ModulationEffects, StayFiniteRecoverAndNeverAllocate)
{
    // Runs every combination of effect, sample rate, block size and signal, each with its own
    // transport and instance, so no failure can leak into the next case.
    for (const int id : { 8, 15, 37, 38 })
        for (const double fs : sampleRates)
            for (const int block : { 1, 64, 512, 8192 })
                for (const auto signal : signals)
                {
                    SCOPED_TRACE (testing::Message() << "effect " << id << " at " << fs << " Hz, block " << block << ", " << signalName (signal));
                    ScopedSharedTransport transport (fs, 120.0, 4);
                    auto effect = createInternalPlugin (id);
                    // One-sample blocks get 64 rounds so that more than a handful of samples are
                    // played. At block 3 tempo and meter change to 90 bpm in 3/4, which makes
                    // synced rates move in mid-run.
                    const auto report = runOnAudioThread (*effect, fs, block, signal, block == 1 ? 64 : 6,
                                                          [&] (int b) { if (b == 3) transport.set (90.0, 3); });
                    // Only the last block has to be finite, which gives an effect time to recover
                    // from a bad input.
                    EXPECT_TRUE (report.lastBlockFinite);
                    EXPECT_EQ (report.allocations, 0u);
                    EXPECT_EQ (report.writes, 0u);
                }
}

//==============================================================================
// A host moves the oscillator's shape knobs through its own path (setValue and the
// parameter's listeners, on the audio thread, with no message thread in between): the
// sound follows at once, as it does when the knob moves in the editor.
TEST (WaveGenProcessor, HostAutomationOfWarpPhaseAndToneReachesTheSoundAtOnce)
{
    ScopedSharedTransport transport (rate, 120.0, 4);

    struct Case
    {
        const char* effect;
        // Called three times per case, so that the compared instances start out equal.
        std::function<std::unique_ptr<InternalPlugin>()> make;
        const char* param;
        float value;
    };

    // The oscillator is created directly because the factory returns null for it.
    const auto lfo = [] { return std::make_unique<WaveGenProcessor>(); };
    const auto ringMod = [] { return createInternalPlugin (35); };
    const auto flanger = [] { return createInternalPlugin (8); };

    const Case cases[] {
        { "LFO", lfo, "Warp", 0.9f },      { "LFO", lfo, "Phase", 0.8f },         { "LFO", lfo, "Tone", 0.5f },
        { "RingMod", ringMod, "Warp", 0.9f }, { "RingMod", ringMod, "Phase", 0.8f }, { "RingMod", ringMod, "Tone", 0.5f },
        { "Flanger", flanger, "Warp", 0.9f }, { "Flanger", flanger, "Tone", 0.5f },
    };

    const auto findParam = [] (InternalPlugin& p, const char* name) -> juce::AudioProcessorParameter*
    {
        for (auto* param : p.getParameters())
            if (param->getName (100) == name)
                return param;

        // An unknown name gives null, which the assertion in the loop below reports before
        // anything uses it.
        return nullptr;
    };

    constexpr int blocks = 40, block = 512;
    // The three play shape 0; its stand-in before the table arrives has no warped frames.
    ASSERT_TRUE (waitForTable (0));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.effect) + " " + c.param);
        // One instance is changed as a host does it, one as the editor does it, and one is left
        // alone to show what the sound was before.
        auto automated = c.make();
        auto edited = c.make();
        auto untouched = c.make();

        for (auto* p : { automated.get(), edited.get(), untouched.get() })
        {
            ASSERT_NE (p, nullptr);
            ASSERT_NE (findParam (*p, c.param), nullptr);
            prepare (*p, rate, block);
        }

        juce::MidiBuffer midi;
        juce::AudioBuffer<float> silence (2, block);

        // All three play one block first, so the change meets a running processor and their phases
        // stay in step.
        for (auto* p : { automated.get(), edited.get(), untouched.get() })
        {
            silence.clear();
            p->processBlock (silence, midi);
        }

        // Where the editor moves it: the processor's own listeners hear it on the message thread.
        auto* e = dynamic_cast<MidiParam*> (findParam (*edited, c.param));
        ASSERT_NE (e, nullptr);
        e->setValueInternal (c.value, true);
        // The edited value takes effect through background work and posted messages. Both are
        // waited for here, so its next block already plays the new value.
        ASSERT_TRUE (testing_support::waitForHandOff (*edited));
        ASSERT_TRUE (testing_support::deliverPostedMessages());

        // Where the host automates it, on its audio thread before a block: nothing there may
        // allocate or write, nor lock but the framework's own listener list.
        std::thread audio ([&]
        {
            // Looked up before the counters start, so that only the change and the block are
            // counted.
            auto* a = findParam (*automated, c.param);
            silence.clear();
            juce::MidiBuffer audioMidi;
            // Counts allocations and writes over all the steps, while locks are summed only from
            // the two inner counters. The listener call between them is left out of the lock
            // count.
            testing_support::ScopedAllocationCounter all;
            std::size_t locks = 0;

            {
                testing_support::ScopedAllocationCounter counter;
                a->setValue (c.value);
                locks += counter.locks();
            }

            a->sendValueChangedMessageToListeners (c.value);

            {
                testing_support::ScopedAllocationCounter counter;
                // This is the automated instance's second block. The other two play theirs after
                // the join, so all have played the same number of samples when the comparison
                // starts.
                automated->processBlock (silence, audioMidi);
                locks += counter.locks();
            }

            EXPECT_EQ (all.count(), 0u);
            EXPECT_EQ (all.writes(), 0u);
            EXPECT_EQ (locks, 0u);
        });
        // The buffer silence is used by both threads, so the audio thread has to end before it is
        // cleared again.
        audio.join();

        for (auto* p : { edited.get(), untouched.get() })
        {
            silence.clear();
            p->processBlock (silence, midi);
        }

        juce::AudioBuffer<float> input (2, blocks * block);

        for (int i = 0; i < input.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                input.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / rate));

        const auto heard = run (*automated, input, block);
        const auto reference = run (*edited, input, block);
        const auto before = run (*untouched, input, block);

        // After the knobs' ramps (50 ms).
        const int from = blocks / 2 * block;
        float worst = 0.0f, moved = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = from; i < heard.getNumSamples(); ++i)
            {
                worst = juce::jmax (worst, std::abs (heard.getSample (ch, i) - reference.getSample (ch, i)));
                moved = juce::jmax (moved, std::abs (reference.getSample (ch, i) - before.getSample (ch, i)));
            }

        // Without this check the next one would also pass for a parameter that does nothing.
        EXPECT_GT (moved, 0.05f) << "the knob changes the sound";
        EXPECT_LE (worst, 1.0e-6f) << "the automated knob plays as the edited one";
    }
}

} // namespace modulation_effect_tests
