/*
 * Renders known signals through ReverbProcessor and judges the result, mostly by isolating the wet
 * part it adds and comparing that sample by sample with a separately driven juce::Reverb.
 * ReverbRig supplies a settled reverb under a fixed shared transport, run feeds it in 512-sample
 * blocks, addedWet takes the input out again, and referenceWet gives what should remain. The order
 * matters: parameters, then prepare, then silence to pass the fades, then the test signal. Other
 * tests cover the parameter list, state loading, filter modulation and panels, and a realtime test
 * plays the delay and the reverb while a second thread moves parameters.
 */
#include "effects/space/ReverbProcessor.h"

#include "effects/EffectFactory.h"
#include "effects/EffectTestSupport.h"
#include "effects/time/DelayProcessor.h"
#include "support/MessageLoop.h"
#include "support/Snapshots.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace reverb_processor_tests
{
using namespace effect_testing;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
using R = ReverbProcessor;

void prepare (InternalPlugin& p, double fs = rate, int size = block)
{
    effect_testing::prepareAndSettle (p, fs, size);
}

// The signal is taken by value and overwritten in place, so the caller's copy stays intact for
// comparison with the result. State carries over from one call to the next on the same processor,
// which lets a test excite the reverb in one call and listen to its tail in another.
juce::AudioBuffer<float> run (juce::AudioProcessor& p, juce::AudioBuffer<float> signal)
{
    juce::MidiBuffer midi;
    processInBlocks ([&] (juce::AudioBuffer<float>& b) { p.processBlock (b, midi); }, signal, block);
    return signal;
}

juce::AudioBuffer<float> silence (int n)
{
    juce::AudioBuffer<float> b (2, n);
    b.clear();
    return b;
}

// A fixed seed makes each call with the same arguments return the same samples, within -0.5 to
// 0.5. The channel loop is the inner one, so left and right take alternate draws and differ from
// each other.
juce::AudioBuffer<float> noise (int n, int seed = 5)
{
    juce::AudioBuffer<float> b (2, n);
    juce::Random r (seed);

    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, (r.nextFloat() * 2.0f - 1.0f) * 0.5f);

    return b;
}

/** A reverb whose filter is mixed fully dry, its Mix at the given percentage, settled past its fades. */
struct ReverbRig
{
    // Values are set before prepare, so the settling that follows already happens at them. The 20
    // blocks of silence are 10240 samples, about 213 ms at 48 kHz, and leave no reverberation of
    // their own behind.
    explicit ReverbRig (float mixPercent = 100.0f, float preDelayMs = 0.0f)
    {
        reverb.getFilter().getMixParam().setValueInternal (0.0f);
        reverb.getParam (R::mixIndex)->setUnnormalisedValue (mixPercent);
        reverb.getParam (R::preDelayIndex)->setUnnormalisedValue (preDelayMs);
        prepare (reverb);
        run (reverb, silence (block * 20));
    }

    // Declared before the reverb because members are built in this order and destroyed in reverse:
    // the transport is in place when the reverb is constructed and outlives it.
    ScopedSharedTransport transport { rate, 120.0, 4 };
    ReverbProcessor reverb;
};

/** The wet part the reverb adds: output minus input, doubled (half of it is added). */
std::vector<float> addedWet (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int channel)
{
    std::vector<float> w ((size_t) in.getNumSamples());

    // At Mix 100 % the output is in + wet / 2, so an input of 0.2 and an output of 0.3 give a wet
    // sample of 0.2. At a lower Mix the factor of two would not recover the wet signal.
    for (int i = 0; i < in.getNumSamples(); ++i)
        w[(size_t) i] = 2.0f * (out.getSample (channel, i) - in.getSample (channel, i));

    return w;
}

/** The framework reverberator alone, as the reverb drives it at a rate (its delays sized for
    that rate, its damping pole moved for it, wet 1, dry 0), then a 5 Hz double-precision
    high-pass against DC. */
std::vector<float> referenceWet (const juce::AudioBuffer<float>& in, int channel, float roomSize = 0.5f, double fs = rate)
{
    juce::Reverb reference;
    reference.setSampleRate (fs);
    juce::Reverb::Parameters p;
    p.roomSize = roomSize;
    // juce::Reverb multiplies its damping by 0.4 internally. Dividing by 0.4 here cancels that, so
    // the comb filters get exactly the pole that dampingPoleFor returns for 0.4 * 0.5 = 0.2 at
    // this rate.
    p.damping = (float) (ReverbWetPath::dampingPoleFor (0.4 * 0.5, fs) / 0.4);
    p.width = 0.5f;
    p.wetLevel = 1.0f;
    p.dryLevel = 0.0f;
    reference.setParameters (p);
    juce::AudioBuffer<float> settle (2, block * 20); // past its gain smoothing, like the rigs
    settle.clear();
    reference.processStereo (settle.getWritePointer (0), settle.getWritePointer (1), settle.getNumSamples());
    // processStereo works in place, so the reference needs its own copy of the input. Both
    // channels must be processed even though one is returned, because the reverberator feeds its
    // combs from their sum and mixes the sides by width.
    juce::AudioBuffer<float> copy (in);

    for (int start = 0; start < copy.getNumSamples(); start += block)
    {
        const int n = juce::jmin (block, copy.getNumSamples() - start);
        reference.processStereo (copy.getWritePointer (0, start), copy.getWritePointer (1, start), n);
    }

    // At 5 Hz the poles lie very close to the unit circle, where single-precision coefficients and
    // state would add errors that the 1e-4 comparisons could pick up.
    juce::dsp::IIR::Filter<double> highPass;
    highPass.coefficients = juce::dsp::IIR::Coefficients<double>::makeHighPass (fs, 5.0);
    std::vector<float> out ((size_t) copy.getNumSamples());

    for (int i = 0; i < copy.getNumSamples(); ++i)
        out[(size_t) i] = (float) highPass.processSample ((double) copy.getSample (channel, i));

    return out;
}

/** The lag (0 .. maxLag) at which b best matches a delayed by it. */
int bestLag (const std::vector<float>& a, const std::vector<float>& b, int maxLag)
{
    int best = 0;
    // Starts below any score that occurs, so lag 0 is accepted first. The later comparison is
    // strict, so of equal scores the smallest lag wins, and an empty b gives 0.
    double bestScore = -1.0e30;

    for (int lag = 0; lag <= maxLag; lag += 1)
    {
        double score = 0.0;

        // A plain correlation over every third sample, enough for noise and a third of the work.
        // It is signed, so an inverted copy would not count as a match. a must reach index
        // b.size() - 1 - lag for each lag tried.
        for (size_t i = (size_t) lag; i < b.size(); i += 3)
            score += (double) a[i - (size_t) lag] * b[i];

        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }

    return best;
}

double rmsOf (const juce::AudioBuffer<float>& b, int start, int n)
{
    return rms (b.getReadPointer (0, start), n);
}
} // namespace

//==============================================================================
TEST (ReverbProcessor, FactoryBuildsItWithItsParametersGroupAndLockedLfo)
{
    auto effect = createInternalPlugin (R::effectTypeId);
    ASSERT_NE (effect, nullptr);
    auto* reverb = dynamic_cast<ReverbProcessor*> (effect.get());
    ASSERT_NE (reverb, nullptr);
    EXPECT_EQ (reverb->getName(), "Reverb");
    EXPECT_EQ (reverb->getUniqueId(), 10);
    EXPECT_EQ (reverb->getTailLengthSeconds(), 1.0);

    // Pairs of parameter ID and displayed name in index order; a null second entry leaves the
    // displayed name unchecked. The order is part of the check, since the tests reach parameters
    // through index constants.
    const std::vector<std::pair<const char*, const char*>> names {
        { "Mix", nullptr }, { "PreDelay", "PreDelay" }, { "Size", "Size" }, { "Damping", "Damping" }, { "Width", "Width" },
        { "Freeze", "Freeze" }, { "Filter intPlugEnabled", nullptr }, { "Filter Mix", nullptr }, { "Filter Freq", "Freq" },
        { "Filter Res", "Q" }, { "Filter Drive", nullptr }, { "Filter Slope", "LFO F" }, { "Filter Mode", "LFO %" },
        { "Filter LFO Freq", nullptr }, { "Filter LFO Amp", nullptr }, { "Filter LFO Warp", nullptr }, { "Filter LFO Phase", nullptr },
    };

    ASSERT_EQ (reverb->getNumParams(), (int) names.size());

    for (int i = 0; i < reverb->getNumParams(); ++i)
    {
        EXPECT_EQ (reverb->getParam (i)->getParameterID(), names[(size_t) i].first) << i;

        if (names[(size_t) i].second != nullptr)
        {
            EXPECT_EQ (reverb->getParam (i)->getParamName(), names[(size_t) i].second) << i;
        }
    }

    // Probes both edges of the group: indices 7 to 14 are inside it, while the filter's enable
    // switch at 6 and the LFO warp at 15 are not.
    EXPECT_EQ (reverb->getParamGroupName (6), "");
    EXPECT_EQ (reverb->getParamGroupName (7), "Filter");
    EXPECT_EQ (reverb->getParamGroupName (14), "Filter");
    EXPECT_EQ (reverb->getParamGroupName (15), "");
    EXPECT_NEAR (reverb->getParam (R::preDelayIndex)->getModulatedValue(), 50.0f, 1.0e-3f);
    EXPECT_NEAR (reverb->getParam (R::mixIndex)->getDefaultValue(), 0.5f, 1.0e-4f);
    EXPECT_NEAR (reverb->getParam (R::lfoAmpIndex)->getValue(), 0.0f, 1.0e-6f) << "no sweep until raised";
    EXPECT_NEAR (reverb->getParam (R::lfoSkewIndex)->getValue(), 0.5f, 1.0e-6f);

    const auto mods = reverb->getModulators();
    auto* lfo = dynamic_cast<WaveGenMod*> (mods[0].get());
    ASSERT_NE (lfo, nullptr);
    EXPECT_TRUE (lfo->locked);
    EXPECT_EQ (reverb->getParam (R::lfoAmpIndex)->getValueObject(), lfo->ampParam.getValueObject());
    EXPECT_EQ (reverb->getParam (R::lfoPhaseIndex)->getValueObject(), lfo->phaseParam.getValueObject());
    EXPECT_EQ (reverb->getParam (R::filterFreqIndex)->getValueObject(),
               reverb->getFilter().getParam (SweepwellProcessor::freqIndex)->getValueObject());

    std::vector<float> depths;

    for (const auto& link : lfo->getLinks())
    {
        EXPECT_EQ (link.target.get(), reverb->getParam (R::filterFreqIndex));
        depths.push_back (link.depth);
    }

    // Sorted because the order of the links is of no interest. The two links aim at the same
    // frequency parameter, so their depths add up to the 1.5 that the sweep test below measures.
    std::sort (depths.begin(), depths.end());
    EXPECT_EQ (depths, (std::vector<float> { 0.5f, 1.0f }));

    std::unique_ptr<juce::Component> panel (reverb->createUI());
    EXPECT_NE (panel, nullptr);
}

TEST (ReverbProcessor, PreDelayShiftsTheWetPathAndMixFrames)
{
    const auto in = noise (48000);

    // Mix 0: the input unchanged.
    {
        ReverbRig rig (0.0f);
        const auto out = run (rig.reverb, in);

        for (int i = 0; i < in.getNumSamples(); i += 7)
            ASSERT_NEAR (out.getSample (0, i), in.getSample (0, i), 1.0e-6f) << i;
    }

    // Mix 100 %: the input plus half the reverberation, delayed by PreDelay at the shared rate.
    const auto reference = referenceWet (in, 0);

    // 200 ms at 48 kHz is 9600 samples. One reference without delay serves both cases: the wet
    // signal is compared with it shifted by the lag. A new rig per case keeps one tail out of the
    // next measurement.
    for (const auto& [ms, lag] : { std::pair { 0.0f, 0 }, std::pair { 200.0f, 9600 } })
    {
        SCOPED_TRACE (ms);
        ReverbRig rig (100.0f, ms);
        const auto wet = addedWet (in, run (rig.reverb, in), 0);
        // The search goes up to 12000, past the expected 9600, so a delay that came out too long
        // would be found as well. The sample-by-sample check after it then proves the level and
        // shape, which a correlation peak alone does not.
        EXPECT_EQ (bestLag (reference, wet, 12000), lag);

        for (int i = lag; i < 48000; i += 101)
            ASSERT_NEAR (wet[(size_t) i], reference[(size_t) (i - lag)], 1.0e-4f) << i;
    }
}

TEST (ReverbProcessor, FreshReverbPlaysTheSameAsOneWhoseKnobWasMovedAndPutBack)
{
    const auto in = noise (24000);
    ReverbRig fresh;
    ReverbRig touched;
    auto& size = *touched.reverb.getParam (R::sizeIndex);
    // Both moves happen before another block runs, so nothing is rendered at 0.9. What is tested
    // is whether the change callbacks leave the reverb with settings that a fresh one lacks.
    size.setValueNotifyingHost (0.9f);
    size.setValueNotifyingHost (0.5f);

    const auto a = run (fresh.reverb, in);
    const auto b = run (touched.reverb, in);

    for (int i = 0; i < in.getNumSamples(); i += 3)
        ASSERT_NEAR (a.getSample (0, i), b.getSample (0, i), 1.0e-6f) << i;

    // Two reverbs could agree and both be wrong, so the fresh one is also held against the
    // reference, whose room size of 0.5 equals the value the knob was put back to.
    const auto reference = referenceWet (in, 0);
    const auto wet = addedWet (in, a, 0);

    for (int i = 0; i < 24000; i += 97)
        ASSERT_NEAR (wet[(size_t) i], reference[(size_t) i], 1.0e-4f) << "wet 1, dry 0 from the start: " << i;
}

TEST (ReverbProcessor, FreezeHoldsTheTailAndReleasesIt)
{
    ReverbRig rig (100.0f);
    auto& freeze = *rig.reverb.getParam (R::freezeIndex);
    run (rig.reverb, noise (48000));
    freeze.setValueNotifyingHost (1.0f);
    // With silent input the output is the tail alone. The windows cover 0.5 to 1.0 s and 5.0 to
    // 5.5 s after freezing, and the level may drift by at most 1 dB between them.
    const auto held = run (rig.reverb, silence ((int) rate * 6));
    const double early = rmsOf (held, (int) rate / 2, (int) rate / 2);
    const double late = rmsOf (held, (int) rate * 5, (int) rate / 2);
    // Stops the test if there is no tail to hold: the ratio below would then be meaningless, or a
    // division by zero.
    ASSERT_GT (early, 1.0e-3);
    EXPECT_NEAR (20.0 * std::log10 (late / early), 0.0, 1.0);

    freeze.setValueNotifyingHost (0.0f);
    const auto released = run (rig.reverb, silence ((int) rate * 3));
    // Between 2.0 and 2.5 s after release the tail must be under a hundredth of its held level, a
    // drop of 40 dB.
    EXPECT_LT (rmsOf (released, (int) rate * 2, (int) rate / 2), early * 0.01);
}

// The combs gain DC by 1 / (1 - feedback): at Size 100 % an offset came out 16 times
// larger on top of the input. The wet path blocks it.
TEST (ReverbProcessor, AnOffsetAddsNoDCAtAnySize)
{
    for (float size : { 0.0f, 0.5f, 1.0f })
    {
        ReverbRig rig (100.0f);
        rig.reverb.getParam (R::sizeIndex)->setValueNotifyingHost (size);
        juce::AudioBuffer<float> offset (2, (int) rate * 6);

        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (offset.getWritePointer (ch), 0.1f, offset.getNumSamples());

        const auto wet = addedWet (offset, run (rig.reverb, offset), 0);
        double mean = 0.0;

        // Averaging one whole second cancels the ringing and leaves the constant part. The five
        // seconds before it give the room and the high-pass time to settle after the offset's
        // sudden start.
        for (size_t i = wet.size() - (size_t) rate; i < wet.size(); ++i)
            mean += wet[i] / rate;

        // The bound is a thousandth of the 0.1 offset, so the added DC must lie at least 60 dB
        // below the input's.
        EXPECT_LT (std::abs (mean), 0.1 * 1.0e-3) << "Size " << size << ": the wet's DC in the sixth second";
    }
}

TEST (ReverbProcessor, SizeBeyondItsRangeIsARoomOfOne)
{
    ReverbRig rig;
    auto& size = *rig.reverb.getParam (R::sizeIndex);
    size.setValueNotifyingHost (1.0f);
    run (rig.reverb, silence (block));
    EXPECT_FLOAT_EQ (rig.reverb.getWetPath().getAppliedParameters().roomSize, 1.0f);

    size.setModulationOffset (0.5f);
    size.setValueNotifyingHost (1.0f);
    // The knob already stands at 1, so the callback is also called directly to have the reverb
    // take in the new offset. Knob plus offset is 1.5, and the applied room must still read 1. A
    // block has to run before the applied parameters are read.
    rig.reverb.parameterValueChanged (R::sizeIndex, 1.0f);
    run (rig.reverb, silence (block));
    EXPECT_FLOAT_EQ (rig.reverb.getWetPath().getAppliedParameters().roomSize, 1.0f);
    EXPECT_FLOAT_EQ (rig.reverb.getWetPath().getAppliedParameters().wetLevel, 1.0f);
    EXPECT_FLOAT_EQ (rig.reverb.getWetPath().getAppliedParameters().dryLevel, 0.0f);
}

TEST (ReverbProcessor, RaisingLfoDepthSweepsTheFilterFrequencyAtOneAndAHalf)
{
    ReverbRig rig;
    rig.reverb.setSlotModule (true); // as an effect slot holds it: its modulation reaches its parameters
    auto* lfo = dynamic_cast<WaveGenMod*> (rig.reverb.getModulators()[0].get());
    ASSERT_NE (lfo, nullptr);
    auto& freq = *rig.reverb.getParam (R::filterFreqIndex);
    const float base = freq.getValue();

    // Still: no sweep while "LFO %" is 0.
    run (rig.reverb, silence (block * 40));
    EXPECT_NEAR (freq.getModulatedValueNormalised(), base, 1.0e-4f);

    rig.reverb.getParam (R::lfoAmpIndex)->setValueInternal (0.2f);
    float largest = 0.0f;
    int compared = 0;

    for (int b = 0; b < 200; ++b)
    {
        run (rig.reverb, silence (block));
        const float value = lfo->getCurrentValue();

        // Values near zero are skipped because the ratio below divides by them. With an LFO value
        // of 0.1 the frequency should have moved by 0.15, the sum of the link depths 0.5 and 1.0
        // times that value.
        if (std::abs (value) > 0.05f)
        {
            EXPECT_NEAR ((freq.getModulatedValueNormalised() - base) / value, 1.5f, 0.05f) << b;
            ++compared;
        }

        largest = juce::jmax (largest, std::abs (freq.getModulatedValueNormalised() - base));
    }

    // Keeps the loop from passing without having compared anything, which would happen if the LFO
    // stood still. The 200 blocks last about 2.1 seconds.
    EXPECT_GT (compared, 10);
    EXPECT_GT (largest, 0.1f);
}

//==============================================================================
TEST (DelayAndReverbRealtime, NoAllocationWithMidiTimeChangesFreezeRemoteChangesAndAPause)
{
    for (const int id : { DelayProcessor::effectTypeId, R::effectTypeId })
    {
        SCOPED_TRACE (id);
        ScopedSharedTransport transport (rate, 120.0, 4);
        auto effect = createInternalPlugin (id);
        auto& p = *effect;

        if (auto* delay = dynamic_cast<DelayProcessor*> (&p))
            for (int tap = 0; tap < 2; ++tap)
                delay->tapParam (tap, DelayProcessor::feedbackOffset).setUnnormalisedValue (97.0f);

        prepare (p);
        std::atomic<bool> running { true };

        // Another thread moves every parameter but the enable switch while blocks run.
        std::thread changer ([&]
        {
            juce::Random r (11);

            while (running)
            {
                // nextInt (n - 1) yields 0 to n - 2, so the index runs from 1 to n - 1 and
                // parameter 0 is left alone.
                const int index = 1 + r.nextInt (p.getNumParams() - 1);
                p.getParam (index)->setValueNotifyingHost (r.nextFloat());
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

        // Plain counters suffice: the audio thread alone writes them, and they are read after it
        // has been joined.
        struct { std::size_t allocations = 0, writes = 0; } totals;
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            midi.ensureSize (2048);
            // At 15 bytes this message is longer than what a juce::MidiMessage stores inside
            // itself, so code that turned it into one during the block would allocate on the heap
            // and be counted.
            const juce::uint8 sysex[] { 0xf0, 0x7d, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xf7 };
            SignalSource source (Signal::noise, rate);

            for (int b = 0; b < 60; ++b)
            {
                source.fill (buffer);
                midi.clear();
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 3);
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, b % 128), 100);
                midi.addEvent (sysex, (int) sizeof (sysex), 200);
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), 400);

                // Hits blocks 5, 15, 25 and so on with values 0, 1, 0, 1 in turn, so the reverb's
                // freeze, or the first delay tap's time, jumps on the audio thread itself while
                // the other thread keeps moving parameters.
                if (b % 10 == 5)
                    p.getParam (id == R::effectTypeId ? R::freezeIndex : (int) DelayProcessor::firstTapIndex + (int) DelayProcessor::timeOffset)
                        ->setValueNotifyingHost ((float) ((b / 10) % 2));

                if (b == 40)
                    juce::Thread::sleep (600); // a pause: the next block is a resume

                // The first two blocks run uncounted; the totals cover blocks 2 to 59, including
                // block 40 right after the pause.
                if (b < 2)
                {
                    p.processBlock (buffer, midi);
                    continue;
                }

                const testing_support::ScopedAllocationCounter counter;
                p.processBlock (buffer, midi);
                totals.allocations += counter.count();
                totals.writes += counter.writes();
            }
        });

        // The audio thread ends by itself after 60 blocks. Only then is the changer told to stop,
        // so parameters keep moving through the last block, and both threads are joined before the
        // effect is destroyed.
        audio.join();
        running = false;
        changer.join();
        EXPECT_EQ (totals.allocations, 0u);
        EXPECT_EQ (totals.writes, 0u);
    }
}

//==============================================================================
TEST (DelayAndReverbPanels, ShowTheirControlsInsideThemselves)
{
    DelayProcessor delay;
    ReverbProcessor reverb;
    snapshots::Sheet sheet ("Delay and reverb panels", 1, 900, 420);

    for (auto* effect : { static_cast<InternalPlugin*> (&delay), static_cast<InternalPlugin*> (&reverb) })
    {
        SCOPED_TRACE (effect->getName());
        std::unique_ptr<juce::Component> ui (effect->createUI());
        ASSERT_NE (ui, nullptr);
        ui->resized();

        // A child's bounds are in its parent's coordinates, so they compare directly with the
        // panel's local bounds. Hidden children are passed over, as they may be left without a
        // proper place.
        for (auto* child : ui->getChildren())
        {
            if (child->isVisible())
            {
                EXPECT_TRUE (ui->getLocalBounds().contains (child->getBounds())) << child->getName();
            }
        }

        sheet.add (effect->getName(), *ui);
    }

    EXPECT_TRUE (sheet.save ("delay-reverb-panels").existsAsFile());
}

TEST (ReverbProcessor, AtAnyRateTheReverberatorIsTunedForThatRateAndThePreDelayFollows)
{
    const double fs = 96000.0;
    ScopedSharedTransport transport (fs, 120.0, 4);
    ReverbProcessor reverb;
    reverb.getFilter().getMixParam().setValueInternal (0.0f);
    reverb.getParam (R::mixIndex)->setUnnormalisedValue (100.0f);
    reverb.getParam (R::preDelayIndex)->setUnnormalisedValue (0.0f);
    prepare (reverb, fs);
    // Twice the blocks of the 48 kHz rig, because at 96 kHz they last half as long: 20480 samples
    // are again about 213 ms.
    run (reverb, silence (block * 40));
    // Half a second at 96 kHz is 48000 samples, so the ring must have been sized from the prepared
    // rate.
    EXPECT_EQ (reverb.getWetPath().getRingLength(), 48000);

    const auto in = noise (24000);
    const auto wet = addedWet (in, run (reverb, in), 0);
    const auto reference = referenceWet (in, 0, 0.5f, fs);

    for (int i = 0; i < 24000; i += 97)
        ASSERT_NEAR (wet[(size_t) i], reference[(size_t) i], 1.0e-4f) << i;
}

namespace
{
struct ReverbChanges : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    std::atomic<int> count { 0 };
};
} // namespace

class ReverbSession : public testing_support::TempDataFolderTest
{
protected:
    ScopedSharedTransport transport { rate, 120.0, 4 };
};

TEST_F (ReverbSession, ALoadedReverbPlaysItsStoredRoomAndFilterAtOnce)
{
    ReverbProcessor source;
    source.getParam (R::sizeIndex)->setUnnormalisedValue (80.0f);
    source.getParam (R::dampingIndex)->setUnnormalisedValue (20.0f);
    source.getParam (R::filterFreqIndex)->setUnnormalisedValue (2000.0f);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    ReverbProcessor target;
    ReverbChanges changes;
    // The listener is attached before loading starts, so the change message cannot slip past. It
    // must be removed again before the end, since it is declared after the target and is destroyed
    // first.
    target.addChangeListener (&changes);
    target.setStateInformation (blob.getData(), (int) blob.getSize());
    // Loading finishes through the message loop, so it has to be pumped here. The filter has a
    // load of its own, which the second wait covers; preparing earlier could play the values from
    // before the load.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return changes.count > 0 && ! target.isBusy(); }));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! target.getFilter().isBusy() && ! target.getFilter().isLoadInProgress(); }));
    target.removeChangeListener (&changes);

    prepare (target);
    run (target, silence (block));
    const auto& applied = target.getWetPath().getAppliedParameters();
    // Percentages become fractions: 80 % gives a room of 0.8 and 20 % a damping of 0.2. They are
    // read after a single block, so no gradual approach to the stored values would pass.
    EXPECT_FLOAT_EQ (applied.roomSize, 0.8f);
    EXPECT_FLOAT_EQ (applied.damping, 0.2f);
    EXPECT_FLOAT_EQ (applied.wetLevel, 1.0f);
    EXPECT_FLOAT_EQ (applied.dryLevel, 0.0f);
    EXPECT_NEAR (target.getParam (R::filterFreqIndex)->getModulatedValue(), 2000.0f, 1.0f);
}

} // namespace reverb_processor_tests
