#include "effects/time/DelayProcessor.h"

#include "effects/EffectFactory.h"
#include "effects/EffectTestSupport.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"
#include "support/ThreadCpuTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <time.h>
#include <vector>

namespace delay_processor_tests
{
using namespace effect_testing;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
/** 1/64 measure at 120 bpm in 4/4: the smallest offset the beat range allows. */
constexpr int minimumOffset = 1500;

using T = DelayProcessor;

struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    std::atomic<int> count { 0 };
};

/** A delay with plain taps: filters dry, no feedback, tap 2 far out of the way, no dry. */
struct DelayRig
{
    explicit DelayRig (double bpm = 120.0) : transport (rate, bpm, 4)
    {
        for (int tap = 0; tap < T::numTaps; ++tap)
        {
            // The tap filters mixed fully dry: plain echoes.
            delay.getTap (tap).filter.setMixAlways (true);
            delay.getTap (tap).filter.getMixParam().setValueInternal (0.0f);
            delay.tapParam (tap, T::feedbackOffset).setUnnormalisedValue (0.0f);
        }

        delay.tapParam (0, T::timeOffset).setUnnormalisedValue (0.25f);
        delay.tapParam (1, T::timeOffset).setUnnormalisedValue (4.0f);
        delay.getParam (T::dryIndex)->setUnnormalisedValue (-80.0f);
    }

    void prepare()
    {
        delay.setPlayConfigDetails (2, 2, rate, block);
        delay.prepareToPlay (rate, block);
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) testing_support::patientWaitMs;

        while (delay.isBusy() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (2);

        silence (block * 20); // past the fades of a new instance
    }

    juce::AudioBuffer<float> run (juce::AudioBuffer<float> signal)
    {
        juce::MidiBuffer midi;
        processInBlocks ([&] (juce::AudioBuffer<float>& b) { delay.processBlock (b, midi); }, signal, block);
        return signal;
    }

    juce::AudioBuffer<float> silence (int n)
    {
        juce::AudioBuffer<float> b (2, n);
        b.clear();
        return run (b);
    }

    /** The response to a unit impulse on the given channels. */
    juce::AudioBuffer<float> impulse (int n, bool left = true, bool right = true)
    {
        juce::AudioBuffer<float> b (2, n);
        b.clear();
        b.setSample (0, 0, left ? 1.0f : 0.0f);
        b.setSample (1, 0, right ? 1.0f : 0.0f);
        return run (b);
    }

    ScopedSharedTransport transport;
    DelayProcessor delay;
};

/** The first sample of channel from start on whose magnitude passes threshold (-1 when none). */
int onset (const juce::AudioBuffer<float>& b, int channel, int start, float threshold = 1.0e-3f)
{
    for (int i = start; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (channel, i)) > threshold)
            return i;

    return -1;
}

float peakNear (const juce::AudioBuffer<float>& b, int channel, int centre, int radius = 2)
{
    return b.getMagnitude (channel, juce::jmax (0, centre - radius), 2 * radius + 1);
}

juce::AudioBuffer<float> noiseBlock (int n, int seed = 3)
{
    juce::AudioBuffer<float> b (2, n);
    juce::Random r (seed);

    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, r.nextFloat() * 2.0f - 1.0f);

    return b;
}

bool settle (const std::vector<InternalPlugin*>& processors, int timeoutMs = testing_support::patientWaitMs)
{
    return testing_support::runMessageLoopUntil ([&]
    {
        for (auto* p : processors)
            if (p->isBusy() || p->isLoadInProgress())
                return false;

        return true;
    }, timeoutMs);
}

/** Hands a session to the delay and waits for it and both tap filters to apply it. */
bool restore (DelayProcessor& d, const juce::MemoryBlock& blob)
{
    ChangeCounter changes;
    d.addChangeListener (&changes);
    d.setStateInformation (blob.getData(), (int) blob.getSize());
    bool applied = testing_support::runMessageLoopUntil ([&] { return changes.count > 0 && ! d.isBusy(); });
    d.removeChangeListener (&changes);
    applied = applied && testing_support::deliverPostedMessages();
    applied = applied && settle ({ &d, &d.getTap (0).filter, &d.getTap (1).filter });
    return applied && testing_support::deliverPostedMessages();
}

juce::MemoryBlock blobOf (const juce::ValueTree& state)
{
    juce::MemoryBlock out;
    juce::MemoryOutputStream stream (out, false);
    state.writeToStream (stream);
    return out;
}

juce::ValueTree stateOf (DelayProcessor& d)
{
    juce::MemoryBlock blob;
    d.getStateInformation (blob);
    return juce::ValueTree::readFromData (blob.getData(), blob.getSize());
}

class DelaySession : public testing_support::TempDataFolderTest
{
protected:
    ScopedSharedTransport transport { rate, 120.0, 4 };
};
} // namespace

//==============================================================================
TEST (DelayProcessor, FactoryBuildsItWithItsParametersInOrderAndItsTapLfos)
{
    auto effect = createInternalPlugin (T::effectTypeId);
    ASSERT_NE (effect, nullptr);
    auto* delay = dynamic_cast<DelayProcessor*> (effect.get());
    ASSERT_NE (delay, nullptr);
    EXPECT_EQ (delay->getName(), "Delay");
    EXPECT_EQ (delay->getUniqueId(), 4);
    EXPECT_EQ (delay->getTailLengthSeconds(), 10.0);

    const std::vector<std::pair<const char*, const char*>> names {
        { "intPlugEnabled", nullptr }, { "Wet", "Wet" }, { "Dry", "Dry" },
        { "Gain 1", "Mix 1" }, { "Feedback 1", "Feedback 1" }, { "Time 1", "Time 1" }, { "Offset 1", "Offset 1" }, { "Pan 1", "Pan 1" },
        { "Sweep 1", "Freq 1" }, { "Res 1", "Res 1" }, { "Filter Gain 1", "Gain 1" }, { "Filter Shape 1", "Shape 1" },
        { "Gain 2", "Mix 2" }, { "Feedback 2", "Feedback 2" }, { "Time 2", "Time 2" }, { "Offset 2", "Offset 2" }, { "Pan 2", "Pan 2" },
        { "Sweep 2", "Freq 2" }, { "Res 2", "Res 2" }, { "Filter Gain 2", "Gain 2" }, { "Filter Shape 2", "Shape 2" },
    };

    ASSERT_EQ (delay->getNumParams(), (int) names.size());

    for (int i = 0; i < delay->getNumParams(); ++i)
    {
        EXPECT_EQ (delay->getParam (i)->getParameterID(), names[(size_t) i].first) << i;

        if (names[(size_t) i].second != nullptr)
        {
            EXPECT_EQ (delay->getParam (i)->getParamName(), names[(size_t) i].second) << i;
        }
    }

    struct Start { int index; float value; const char* units; };
    for (const auto& s : { Start { T::wetIndex, 0.0f, "dB" }, Start { T::dryIndex, 0.0f, "dB" }, Start { 3, -10.0f, "dB" },
                           Start { 4, 0.5f, "%" }, Start { 5, 0.5f, "meas" }, Start { 6, 1.0f / 64.0f, "meas" }, Start { 7, 0.0f, "%" },
                           Start { 8, 3000.0f, "Hz" }, Start { 14, 0.25f, "meas" }, Start { 17, 18000.0f, "Hz" } })
    {
        EXPECT_NEAR (delay->getParam (s.index)->getModulatedValue(), s.value, 1.0e-3f * juce::jmax (1.0f, s.value)) << s.index;
        EXPECT_EQ (delay->getParam (s.index)->getUnits(), s.units) << s.index;
    }

    EXPECT_NEAR (delay->getParam (T::wetIndex)->getDefaultValue(), 0.7f, 1.0e-4f);
    EXPECT_NEAR (delay->getParam (18)->getValue(), 0.2f, 1.0e-4f) << "tap 2's Res";
    EXPECT_FLOAT_EQ (delay->getMixParam().getValue(), 1.0f) << "the base mix never dilutes Dry and Wet";

    // The proxies are the tap filters' own knobs.
    for (int tap = 0; tap < 2; ++tap)
    {
        auto& filter = delay->getTap (tap).filter;
        EXPECT_EQ (delay->tapParam (tap, T::sweepOffset).getValueObject(), filter.getParam (SweepwellProcessor::freqIndex)->getValueObject());
        EXPECT_EQ (delay->tapParam (tap, T::filterShapeOffset).getValueObject(), filter.getParam (SweepwellProcessor::slopeIndex)->getValueObject());
        EXPECT_EQ (filter.getFilter().getFilterMode(), FilterMode::bandPass);
        EXPECT_FALSE (filter.getUsesDefaultPreset());
    }

    std::unique_ptr<juce::Component> panel (delay->createUI());
    EXPECT_NE (panel, nullptr);
}

/** The tap LFOs: the first two modulators, locked, forming a block's last value alone, each linked to its Sweep at 1.0 and 0.5. */
static void expectTapLfos (DelayProcessor& delay)
{
    const auto mods = delay.getModulators();
    ASSERT_GE (mods.size(), 2);

    for (int tap = 0; tap < 2; ++tap)
    {
        SCOPED_TRACE (tap);
        auto* lfo = dynamic_cast<WaveGenMod*> (mods[tap].get());
        ASSERT_NE (lfo, nullptr);
        EXPECT_TRUE (lfo->locked);
        EXPECT_TRUE (lfo->onlyLastValueRead.load()) << "forms only a block's last value, all its sweep reads";
        const auto links = lfo->getLinks();
        ASSERT_EQ (links.size(), 2);
        std::vector<float> depths;

        for (const auto& link : links)
        {
            EXPECT_EQ (link.target.get(), &delay.tapParam (tap, T::sweepOffset));
            depths.push_back (link.depth);
        }

        std::sort (depths.begin(), depths.end());
        EXPECT_EQ (depths, (std::vector<float> { 0.5f, 1.0f }));
    }
}

TEST (DelayProcessor, EachTapHasALockedLfoOnItsSweepWithDepthsOneAndAHalf)
{
    DelayProcessor delay;
    expectTapLfos (delay);
}

// In a slot the taps' LFOs run and sweep the tap filters: the stepped sweep the taps take is
// heard, and sounds close to a sweep followed sample by sample, at every rate and block size.
TEST (DelayProcessor, InASlotTheTapLfosSweepTheFiltersAtEveryRateAndBlockSize)
{
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const int size : { 1, 7, 64, 512, 8192 })
        {
            SCOPED_TRACE (testing::Message() << sampleRate << " Hz, blocks of " << size);
            ScopedSharedTransport transport (sampleRate, 120.0, 4);
            DelayProcessor stepped, perSample, still;

            for (auto* d : { &stepped, &perSample, &still })
            {
                d->setSlotModule (d != &still); // only a slot runs the LFOs
                d->getParam (T::dryIndex)->setUnnormalisedValue (-80.0f);

                for (int tap = 0; tap < T::numTaps; ++tap)
                    d->tapParam (tap, T::timeOffset).setUnnormalisedValue (tap == 0 ? 0.015625f : 0.03125f);

                prepareAndSettle (*d, sampleRate, size);
            }

            for (int tap = 0; tap < T::numTaps; ++tap)
                perSample.getTap (tap).filter.getFilter().setCutoffStepInterval (1);

            const int length = (int) sampleRate / 2;
            const auto input = noiseBlock (length, 4);
            std::array<juce::AudioBuffer<float>, 3> outputs { input, input, input };
            const std::array<DelayProcessor*, 3> delays { &stepped, &perSample, &still };
            juce::MidiBuffer midi;

            // Block by block, all three in turn: none of them sees a pause.
            for (int start = 0; start < length; start += size)
            {
                const int n = std::min (size, length - start);

                for (size_t k = 0; k < 3; ++k)
                {
                    juce::AudioBuffer<float> view (outputs[k].getArrayOfWritePointers(), 2, start, n);
                    midi.clear();
                    delays[k]->processBlock (view, midi);
                }
            }

            // From the first echo on.
            const int from = (int) (0.1 * sampleRate);
            auto rmsOfDifference = [&] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>* b)
            {
                double sum = 0.0;

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = from; i < length; ++i)
                        sum += juce::square ((double) a.getSample (ch, i) - (b != nullptr ? (double) b->getSample (ch, i) : 0.0));

                return std::sqrt (sum / (2.0 * (length - from)));
            };

            const auto level = rmsOfDifference (outputs[1], nullptr);
            const auto error = rmsOfDifference (outputs[0], &outputs[1]);
            const auto sweep = rmsOfDifference (outputs[0], &outputs[2]);
            // About -24 dB at the worst (blocks of 8192, whose ramps jump furthest), -29 dB or
            // better at 512 and below: the sweep a fraction of a millisecond apart.
            ASSERT_GT (level, 0.01);
            EXPECT_GT (sweep / level, 0.5) << "the LFOs' sweep must be heard";
            EXPECT_LT (error / level, 0.1) << "the stepped sweep must sound as the per-sample one";
            EXPECT_LT (error * 12.0, sweep) << "the stepped sweep must follow the per-sample one";
        }
    }
}

//==============================================================================
TEST (DelayProcessor, FirstEchoArrivesAfterTimePlusOffsetInEveryUnit)
{
    struct Case
    {
        const char* units; // "meas": beat mode; others: the unquantised mode in these units
        float time;
        int expected;
    };

    const std::vector<Case> cases {
        { "meas", 0.25f, 24000 + minimumOffset },
        { "Hz", 4.0f, 12000 },
        { "sec", 0.5f, 24000 },
        { "ms", 100.0f, 4800 },
        { "ms", 2.0f, 96 }, // shorter than the block: heard at its own time
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.time << " " << c.units);
        DelayRig rig;
        auto& time = rig.delay.tapParam (0, T::timeOffset);

        if (juce::String (c.units) != "meas")
        {
            // Time and Offset in the unquantised mode, the offset at 0 ms.
            for (auto which : { T::timeOffset, T::offsetOffset })
            {
                auto& p = rig.delay.tapParam (0, which);
                p.setBeatQuantisation (0);
                p.setUnits (which == T::timeOffset ? c.units : "ms");
                p.setCurrentRange (0.0f, 1000.0f);
            }

            rig.delay.tapParam (0, T::offsetOffset).setUnnormalisedValue (0.0f);
            rig.delay.updateTimeUnits();
        }

        time.setUnnormalisedValue (c.time);
        rig.prepare();
        const auto out = rig.impulse (30000);
        EXPECT_EQ (onset (out, 0, 1), c.expected);
        EXPECT_EQ (onset (out, 1, 1), c.expected);
    }
}

TEST (DelayProcessor, TapGainIsWetTimesGainTimesPanHeardInMono)
{
    struct Case { float wet, gain, pan, left, right; };
    const std::vector<Case> cases {
        { 0.0f, -6.0f, 0.0f, 0.355f, 0.355f },
        { -6.0f, -6.0f, 0.0f, 0.178f, 0.178f },
        { 0.0f, 0.0f, -100.0f, 1.0f, 0.0631f },
        { 0.0f, 0.0f, 100.0f, 0.0631f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "wet " << c.wet << " gain " << c.gain << " pan " << c.pan);
        DelayRig rig;
        rig.delay.getParam (T::wetIndex)->setUnnormalisedValue (c.wet);
        rig.delay.tapParam (0, T::gainOffset).setUnnormalisedValue (c.gain);
        rig.delay.tapParam (0, T::panOffset).setUnnormalisedValue (c.pan);
        rig.prepare();

        // Left in only: each output hears the tap's mono sum.
        const auto out = rig.impulse (30000, true, false);
        const int echo = 24000 + minimumOffset;
        EXPECT_NEAR (peakNear (out, 0, echo), c.left, 0.005f);
        EXPECT_NEAR (peakNear (out, 1, echo), c.right, 0.005f);
    }
}

TEST (DelayProcessor, QuietTapIsSkippedButKeepsItsRingRunning)
{
    // Wet -80 dB: with Gain -10 dB the tap is heard, with -30 dB it is not.
    for (const auto& [gain, heard] : { std::pair { -10.0f, true }, std::pair { -30.0f, false } })
    {
        SCOPED_TRACE (gain);
        DelayRig rig;
        rig.delay.getParam (T::wetIndex)->setUnnormalisedValue (-80.0f);
        rig.delay.tapParam (0, T::gainOffset).setUnnormalisedValue (gain);
        rig.prepare();
        const auto out = rig.impulse (30000, true, false);
        const float expected = heard ? 1.0e-4f * 0.3162f * 0.7079f : 0.0f;
        EXPECT_NEAR (peakNear (out, 0, 24000 + minimumOffset), expected, 2.0e-6f);
    }

    // Noise goes in while the tap is quiet, then silence long enough for its echo to
    // pass; turning the tap up then must play the silence, not older audio.
    DelayRig rig;
    rig.prepare();
    rig.run (noiseBlock (48000));
    rig.delay.getParam (T::wetIndex)->setUnnormalisedValue (-80.0f);
    rig.delay.tapParam (0, T::gainOffset).setUnnormalisedValue (-30.0f);
    rig.silence (48000);
    rig.delay.getParam (T::wetIndex)->setUnnormalisedValue (0.0f);
    rig.delay.tapParam (0, T::gainOffset).setUnnormalisedValue (0.0f);
    const auto out = rig.silence (48000);
    EXPECT_LT (out.getMagnitude (0, 0, out.getNumSamples()), 1.0e-6f);
}

TEST (DelayProcessor, TimeChangeCrossfadesWithoutAStep)
{
    DelayRig rig;
    rig.prepare();
    const int n = 48000;
    juce::AudioBuffer<float> sine (2, n);

    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 2; ++ch)
            sine.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / rate));

    auto largestStep = [] (const juce::AudioBuffer<float>& b, int from, int to)
    {
        float step = 0.0f;

        for (int i = from + 1; i < to; ++i)
            step = juce::jmax (step, std::abs (b.getSample (0, i) - b.getSample (0, i - 1)));

        return step;
    };

    const auto steady = rig.run (sine);
    const float steadyStep = largestStep (steady, n / 2, n);
    ASSERT_GT (steadyStep, 0.001f);

    // A jump of 0.1 measure (4800 samples, not a whole number of cycles) without a fade would click.
    rig.delay.tapParam (0, T::timeOffset).setUnnormalisedValue (0.35f);
    const auto changed = rig.run (sine);
    EXPECT_LT (largestStep (changed, 0, block * 2), steadyStep * 1.5f);
}

TEST (DelayProcessor, ATimeChangeFadesTheOldEchoOutAtItsOwnTimeAndOffset)
{
    // The echo of an impulse is due at 0.25 measure plus the offset (25500). The time
    // moves 412 samples before it, inside the fade: the fading stream still plays that
    // echo, faded to the share left to the old read point; the new one plays the
    // impulse again at the new time (0.375 measure) plus the offset.
    DelayRig rig;
    rig.prepare();
    const int due = 24000 + minimumOffset, change = 49 * block, fade = (int) (T::timeFadeSeconds * rate);
    ASSERT_LT (due - change, fade);
    juce::AudioBuffer<float> signal (2, 40000);
    signal.clear();
    signal.setSample (0, 0, 1.0f);
    signal.setSample (1, 0, 1.0f);
    juce::MidiBuffer midi;
    processInBlocks ([&] (juce::AudioBuffer<float>& b)
                     {
                         if (b.getReadPointer (0) == signal.getReadPointer (0, change))
                             rig.delay.tapParam (0, T::timeOffset).setUnnormalisedValue (0.375f);

                         rig.delay.processBlock (b, midi);
                     },
                     signal,
                     block);

    // Against the echo at the new time, which plays at the tap's full gain.
    const int later = 36000 + minimumOffset;
    const float full = signal.getSample (0, later);
    ASSERT_GT (full, 0.1f);
    EXPECT_NEAR (signal.getSample (0, due) / full, 1.0f - (float) (due - change) / (float) fade, 1.0e-3f);
    EXPECT_EQ (onset (signal, 0, 1), due) << "nothing before the old echo";
    EXPECT_EQ (onset (signal, 0, due + 1), later) << "and nothing between the two";
}

TEST (DelayProcessor, EchoesAndFeedbackAreTheSameAtEveryBlockSizeDownToAMillisecond)
{
    // Times down to one sample are heard as set, with their feedback, however the host
    // cuts the blocks (slots see twice the host's block).
    struct Case
    {
        float timeMs, feedback;
    };

    const Case cases[] { { 1.0f, 50.0f }, { 5.0f, 90.0f }, { 250.0f, 30.0f } };
    constexpr int length = 40000;
    const auto input = noiseBlock (length, 9);

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> reference;

        for (const int size : { 512, 1, 7, 64, 8192 })
        {
            SCOPED_TRACE (testing::Message() << c.timeMs << " ms, feedback " << c.feedback << ", blocks of " << size);
            ScopedSharedTransport transport (rate, 120.0, 4);
            DelayProcessor delay;
            delay.getParam (T::dryIndex)->setUnnormalisedValue (-80.0f);

            for (int tap = 0; tap < T::numTaps; ++tap)
            {
                delay.getTap (tap).filter.setMixAlways (true);
                delay.getTap (tap).filter.getMixParam().setValueInternal (0.0f);
                auto& time = delay.tapParam (tap, T::timeOffset);
                auto& offset = delay.tapParam (tap, T::offsetOffset);

                for (auto* p : { &time, &offset })
                {
                    p->setBeatQuantisation (0);
                    p->setUnits ("ms");
                    p->setCurrentRange (0.0f, 1000.0f);
                }

                time.setUnnormalisedValue (tap == 0 ? c.timeMs : 1000.0f);
                offset.setUnnormalisedValue (0.0f);
                delay.tapParam (tap, T::feedbackOffset).setUnnormalisedValue (tap == 0 ? c.feedback : 0.0f);
            }

            delay.updateTimeUnits();
            prepareAndSettle (delay, rate, size);
            juce::MidiBuffer midi;
            auto fade = juce::AudioBuffer<float> (2, 20 * 512);
            fade.clear();
            processInBlocks ([&] (juce::AudioBuffer<float>& b) { delay.processBlock (b, midi); }, fade, size);

            juce::AudioBuffer<float> out (input);
            out.clear (0, length / 2, length / 2);
            out.clear (1, length / 2, length / 2);
            processInBlocks ([&] (juce::AudioBuffer<float>& b) { delay.processBlock (b, midi); }, out, size);

            if (size == 512)
            {
                reference = out;
                continue;
            }

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    ASSERT_NEAR (out.getSample (ch, i), reference.getSample (ch, i), 1.0e-5f) << ch << " " << i;
        }

        // Right after the input stops, the echoes go on from the tap alone.
        EXPECT_GT (reference.getMagnitude (0, length / 2, juce::roundToInt (c.timeMs * 48.0f)), 0.05f);
    }
}

TEST (DelayProcessor, FeedbackRepeatsFallByTheFeedbackEachTime)
{
    DelayRig rig;
    rig.delay.tapParam (0, T::gainOffset).setUnnormalisedValue (0.0f);
    rig.delay.tapParam (0, T::feedbackOffset).setUnnormalisedValue (97.0f);
    rig.prepare();
    const auto out = rig.impulse (24000 * 4 + minimumOffset + 100, true, false);
    const int first = 24000 + minimumOffset;
    float previous = peakNear (out, 0, first);
    ASSERT_GT (previous, 0.5f);

    for (int k = 1; k <= 3; ++k)
    {
        const float repeat = peakNear (out, 0, first + 24000 * k);
        EXPECT_NEAR (repeat / previous, 0.97f, 0.002f) << k;
        previous = repeat;
    }
}

TEST (DelayProcessor, PauseForgetsWhatCameBeforeWithoutReplayingIt)
{
    DelayRig rig;
    rig.delay.tapParam (0, T::feedbackOffset).setUnnormalisedValue (50.0f);
    rig.prepare();
    rig.run (noiseBlock (48000));
    juce::Thread::sleep (600);

    const auto after = rig.silence (72000);
    EXPECT_LT (after.getMagnitude (0, 0, after.getNumSamples()), 1.0e-6f) << "no old echoes";

    // What comes in after the pause echoes as usual.
    const auto out = rig.impulse (30000, true, false);
    EXPECT_EQ (onset (out, 0, 1), 24000 + minimumOffset);
}

TEST (DelayProcessor, ANewPreparationForgetsWhatCameBeforeAsAPauseDoes)
{
    // A host prepares again to start playback or a bounce: echoes of what played before
    // it would make each bounce of the same project sound different.
    DelayRig rig;
    rig.delay.tapParam (0, T::feedbackOffset).setUnnormalisedValue (50.0f);
    rig.prepare();
    rig.run (noiseBlock (48000));
    rig.prepare();

    const auto after = rig.silence (72000);
    EXPECT_LT (after.getMagnitude (0, 0, after.getNumSamples()), 1.0e-6f) << "no old echoes";

    const auto out = rig.impulse (30000, true, false);
    EXPECT_EQ (onset (out, 0, 1), 24000 + minimumOffset) << "what comes in afterwards echoes as usual";
}

TEST (DelayProcessor, LongestTimesStayInsideTheRingAndNeverReplayABlock)
{
    // 4 + 4 measures at 60 bpm are 32 s: far beyond the 10 s ring.
    DelayRig rig (60.0);
    rig.delay.tapParam (0, T::timeOffset).setUnnormalisedValue (4.0f);
    rig.delay.tapParam (0, T::offsetOffset).setUnnormalisedValue (4.0f);
    rig.prepare();
    const auto out = rig.impulse ((int) (10.5 * rate), true, false);
    const int limit = (int) (10.0 * rate) - 1;
    EXPECT_EQ (onset (out, 0, 1), limit) << "the echo comes last, never early";
    EXPECT_LT (out.getMagnitude (0, limit + 1, out.getNumSamples() - limit - 1), 1.0e-6f) << "and only once";

    double delay = 1.0e9, offset = 1.0e9;
    DelayTapRing::limitTimes (delay, offset, 480000);
    EXPECT_EQ (delay, 1.0);
    EXPECT_EQ (offset, 480000.0 - 2);
}

//==============================================================================
TEST_F (DelaySession, SweepValuesAndTapLfosSurviveRepeatedSaveAndLoad)
{
    DelayProcessor source;
    source.tapParam (0, T::sweepOffset).setUnnormalisedValue (1234.0f);
    source.tapParam (1, T::sweepOffset).setUnnormalisedValue (5678.0f);
    source.tapParam (1, T::gainOffset).setUnnormalisedValue (-20.0f);
    auto state = stateOf (source);

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        DelayProcessor target;
        ASSERT_TRUE (restore (target, blobOf (state)));
        EXPECT_NEAR (target.tapParam (0, T::sweepOffset).getModulatedValue(), 1234.0f, 1.0f);
        EXPECT_NEAR (target.tapParam (1, T::sweepOffset).getModulatedValue(), 5678.0f, 1.0f);
        EXPECT_NEAR (target.tapParam (1, T::gainOffset).getModulatedValue(), -20.0f, 0.01f);
        EXPECT_EQ (target.tapParam (0, T::sweepOffset).getUnits(), "Hz");
        EXPECT_EQ (target.getModulators().size(), source.getModulators().size());
        expectTapLfos (target);
        state = stateOf (target);
    }

    // A session that keeps only the delay's own values still restores the Sweeps.
    auto session = state.getChildWithName (source.getSessionType());
    session.removeChild (session.getChildWithName ("filter0"), nullptr);
    session.removeChild (session.getChildWithName ("filter1"), nullptr);
    DelayProcessor target;
    ASSERT_TRUE (restore (target, blobOf (state)));
    EXPECT_NEAR (target.tapParam (0, T::sweepOffset).getModulatedValue(), 1234.0f, 1.0f);
    EXPECT_NEAR (target.tapParam (1, T::sweepOffset).getModulatedValue(), 5678.0f, 1.0f);
}

TEST_F (DelaySession, OlderSessionsLoadTheirFiltersAndMixAndBadValuesAreTamed)
{
    DelayProcessor source;
    auto state = stateOf (source);
    auto session = state.getChildWithName (source.getSessionType());

    // No "filterN" children: both filters come from the delay's whole tree.
    SweepwellProcessor older;
    older.setFilterMode (FilterMode::highPass);
    session.removeChild (session.getChildWithName ("filter0"), nullptr);
    session.removeChild (session.getChildWithName ("filter1"), nullptr);
    older.writeSessionInto (session);

    // A "Mix" child is the wet level in percent.
    session.getOrCreateChildWithName ("Mix", nullptr).setProperty ("value", 50.0, nullptr);

    // Times far outside 1/64 .. 4 measures.
    session.getChildWithName (source.tapParam (0, T::timeOffset).getChildName()).setProperty ("value", 1000.0, nullptr);
    session.getChildWithName (source.tapParam (1, T::offsetOffset).getChildName()).setProperty ("value", -5.0, nullptr);

    DelayProcessor target;
    ASSERT_TRUE (restore (target, blobOf (state)));
    EXPECT_EQ (target.getTap (0).filter.getFilter().getFilterMode(), FilterMode::highPass);
    EXPECT_EQ (target.getTap (1).filter.getFilter().getFilterMode(), FilterMode::highPass);
    EXPECT_NEAR (target.getParam (T::wetIndex)->getValue(), 0.5f, 1.0e-4f);
    EXPECT_FLOAT_EQ (target.tapParam (0, T::timeOffset).getModulatedValue(), 4.0f);
    EXPECT_FLOAT_EQ (target.tapParam (1, T::offsetOffset).getModulatedValue(), 1.0f / 64.0f);

    // A "Mix" that is not a number changes nothing.
    for (const juce::var& bad : { juce::var ("loud"), juce::var (std::numeric_limits<double>::quiet_NaN()), juce::var() })
    {
        auto copy = state.createCopy();
        copy.getChildWithName (source.getSessionType()).getOrCreateChildWithName ("Mix", nullptr).setProperty ("value", bad, nullptr);
        copy.getChildWithName (source.getSessionType()).getChildWithName (source.getParam (T::wetIndex)->getChildName()).setProperty ("value", -12.0, nullptr);
        DelayProcessor other;
        ASSERT_TRUE (restore (other, blobOf (copy)));
        EXPECT_NEAR (other.getParam (T::wetIndex)->getModulatedValue(), -12.0f, 0.01f) << bad.toString();
    }
}

//==============================================================================
TEST (DelayProcessor, EmptyOrUnpreparedBlocksAreLeftAlone)
{
    ScopedSharedTransport transport (rate, 120.0, 4);
    DelayProcessor delay;
    auto in = noiseBlock (256);
    auto out = in;
    delay.processInternal (out, *std::make_unique<juce::MidiBuffer>());

    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (out.getSample (0, i), in.getSample (0, i));

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    delay.prepareToPlay (rate, block);
    delay.processInternal (empty, midi);
}

TEST (DelayAndReverbRobustness, StayFiniteRecoverAndNeverAllocate)
{
    for (const int id : { DelayProcessor::effectTypeId, 10 })
        for (const double fs : sampleRates)
            for (const int size : { 1, 64, 512, 8192 })
                for (const auto signal : signals)
                {
                    SCOPED_TRACE (testing::Message() << "effect " << id << " at " << fs << " Hz, block " << size << ", " << signalName (signal));
                    ScopedSharedTransport transport (fs, 120.0, 4);
                    auto effect = createInternalPlugin (id);
                    const auto report = runOnAudioThread (*effect, fs, size, signal, size == 1 ? 64 : 6,
                                                          [&] (int b) { if (b == 3) transport.set (90.0, 3); });
                    EXPECT_TRUE (report.lastBlockFinite);
                    EXPECT_EQ (report.allocations, 0u);
                    EXPECT_EQ (report.writes, 0u);
                }
}

TEST (DelayProcessor, ResumingAfterAPauseCostsAboutAnOrdinaryBlock)
{
    // At 192 kHz the rings hold 30 MB: emptying them at once would take milliseconds.
    const double fs = 192000.0;
    ScopedSharedTransport transport (fs, 120.0, 4);
    DelayProcessor delay;
    delay.setPlayConfigDetails (2, 2, fs, block);
    delay.prepareToPlay (fs, block);

    const auto threadSeconds = testing_support::threadCpuSeconds;

    // A block after a sleep finds colder caches and a slower clock than one of a steady
    // run, on a busy machine more so: each resume (a sleep past the pause) is set against
    // a block after a sleep short of it, and the cheapest of each kind is compared, which
    // other work on the machine can only make dearer.
    constexpr int repetitions = 4;
    std::vector<double> steady, afterShortSleep, resume;
    std::thread audio ([&]
    {
        auto buffer = noiseBlock (block);
        juce::MidiBuffer midi;

        auto timedBlock = [&]
        {
            const double start = threadSeconds();
            delay.processBlock (buffer, midi);
            return threadSeconds() - start;
        };

        for (int b = 0; b < 2000; ++b) // fills the rings, so every page is touched
            delay.processBlock (buffer, midi);

        for (int b = 0; b < 31; ++b)
            steady.push_back (timedBlock());

        for (int r = 0; r < repetitions; ++r)
        {
            juce::Thread::sleep (100);
            afterShortSleep.push_back (timedBlock());
            juce::Thread::sleep (600);
            resume.push_back (timedBlock());
        }
    });

    audio.join();
    const double steadyMin = *std::min_element (steady.begin(), steady.end());
    const double shortMin = *std::min_element (afterShortSleep.begin(), afterShortSleep.end());
    const double resumeMin = *std::min_element (resume.begin(), resume.end());
    EXPECT_LT (resumeMin, 3.0 * shortMin + 1.0e-4) << "cheapest steady block " << steadyMin * 1.0e6 << " us, after a short sleep "
                                                   << shortMin * 1.0e6 << " us, resume " << resumeMin * 1.0e6 << " us";
}

} // namespace delay_processor_tests
