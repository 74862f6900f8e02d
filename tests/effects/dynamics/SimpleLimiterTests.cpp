/*
 * Tests a peak limiter that holds the loudest recent level, derives a target gain from it and
 * ramps towards that gain. The first tests check settled levels, untouched quiet signals, hold and
 * release lengths, stored settings and edits from a second thread. A plain reference version of
 * the same algorithm follows, and the last test compares the two sample by sample over many
 * signals, settings and block sizes. Gain, hold and ramp carry over from one process call to the
 * next, so each test starts with a new limiter.
 */
#include "dsp/SimpleLimiter.h"

#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <thread>

namespace simple_limiter_tests
{
namespace
{
// One period is exactly 100 samples, so sample 25 falls on the crest and the peak equals the
// amplitude. All the channels carry the same signal.
juce::AudioBuffer<float> sine (float amplitude, int numSamples, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, numSamples);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, amplitude * std::sin (juce::MathConstants<float>::twoPi * 441.0f * (float) i / 44100.0f));

    return b;
}

/** The settings every processor gives its output limiter. */
struct OutputLimiter : SimpleLimiter
{
    // Attack and release are counted in samples: at 44.1 kHz these are 1 ms and 100 ms.
    OutputLimiter()
    {
        setThreshold (0.0f);
        setAttack (44.1f);
        setRelease (4410.0f);
    }
};

TEST (SimpleLimiter, SettlesASineSixDecibelsOverTheThreshold)
{
    OutputLimiter limiter;
    // 6 dB over is a peak of about 1.995, and 1 / 1.995 = 0.501 is the gain that brings it down to
    // 1.
    auto block = sine (juce::Decibels::decibelsToGain (6.0f), 44100);
    limiter.process (block);

    // Between peaks the held level relaxes and the slow release lifts the gain a little.
    EXPECT_NEAR (limiter.appliedGain.load(), 0.501f, 0.005f);
    // The last 4410 samples hold 44 periods, long after the limiter first took hold.
    const auto tail = block.getMagnitude (0, 44100 - 4410, 4410);
    EXPECT_NEAR (tail, 1.0f, 0.02f) << "the peaks sit on the threshold once settled";
}

TEST (SimpleLimiter, LeavesSignalsUnderTheThresholdUnchanged)
{
    OutputLimiter limiter;
    auto block = sine (0.5f, 4096);
    const auto original = sine (0.5f, 4096);
    limiter.process (block);

    // Exact equality holds only if the gain is exactly 1 from the first sample on. Channel 1 is
    // read here to cover the second channel too.
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (block.getSample (1, i), original.getSample (1, i)) << i;

    EXPECT_EQ (limiter.appliedGain.load(), 1.0f);
}

TEST (SimpleLimiter, QuietStartUnderALowThresholdIsUntouched)
{
    SimpleLimiter limiter; // threshold -6 dB
    // 0.25 is about -12 dB, 6 dB under the threshold. The block is short because its first samples
    // matter: a gain that had to climb to 1 would show in them.
    auto block = sine (0.25f, 256);
    const auto original = sine (0.25f, 256);
    limiter.process (block);

    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (block.getSample (0, i), original.getSample (0, i)) << i;
}

TEST (SimpleLimiter, DisabledLeavesTheBlockAndItsStateUntouched)
{
    OutputLimiter limiter;
    limiter.enabled = false;
    // A peak of 4 is 12 dB over the threshold, so an enabled limiter would change this block
    // clearly.
    auto block = sine (4.0f, 2048);
    const auto original = sine (4.0f, 2048);
    limiter.process (block);

    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ (block.getSample (0, i), original.getSample (0, i));

    EXPECT_EQ (limiter.appliedGain.load(), 1.0f);
}

TEST (SimpleLimiter, FirstLoudSampleJumpsThenReleaseRampsBack)
{
    SimpleLimiter limiter; // construction values: threshold -6 dB, attack 100, release 10000
    juce::AudioBuffer<float> b (1, 1);
    b.setSample (0, 0, 1.0f);
    limiter.process (b);
    EXPECT_NEAR (b.getSample (0, 0), 0.501187f, 1.0e-4f) << "no ramp length yet: the gain jumps to the target";

    // Long enough for the hold of 50 samples and the release of 10000 to run out one after the
    // other.
    juce::AudioBuffer<float> quiet (1, 20000);
    quiet.clear();
    limiter.process (quiet);
    EXPECT_NEAR (limiter.appliedGain.load(), 1.0f, 1.0e-4f) << "released after the release length";
}

TEST (SimpleLimiter, AttackSetsHalfTheHoldAndStateRoundTrips)
{
    SimpleLimiter l;
    l.setAttack (44.1f);
    // Half of 44.1 is 22.05, cut to 22 whole samples.
    EXPECT_EQ (l.getHoldLength(), 22);

    l.setThreshold (-3.0f);
    l.setRelease (2000.0f);
    l.enabled = false;
    juce::ValueTree state ("limiter");
    l.saveState (state);
    EXPECT_FALSE ((bool) state.getProperty ("useLimiter"));
    EXPECT_DOUBLE_EQ ((double) state.getProperty ("limThreshold"), -3.0);

    SimpleLimiter m;
    m.loadState (state);
    EXPECT_FALSE (m.enabled.load());
    EXPECT_EQ (m.threshold.load(), -3.0f);
    EXPECT_FLOAT_EQ (m.attack.load(), 44.1f);
    EXPECT_EQ (m.getHoldLength(), 50) << "a load leaves the hold as it was: only setAttack sets it";
    EXPECT_EQ (m.release.load(), 2000.0f);

    // A state without keys gives the loading defaults, which differ from a new limiter's values in
    // places: the attack becomes 250, not 100.
    SimpleLimiter defaults;
    defaults.loadState (juce::ValueTree ("empty"));
    EXPECT_TRUE (defaults.enabled.load());
    EXPECT_EQ (defaults.attack.load(), 250.0f);
    EXPECT_EQ (defaults.threshold.load(), -6.0f);
}

TEST (SimpleLimiter, AfterALoadAPeakIsHeldAsLongAsBeforeIt)
{
    // One sample 6 dB over the threshold, then silence: the gain starts to rise when the hold runs out.
    auto samplesUntilTheGainRises = [] (SimpleLimiter& l)
    {
        // Fed one sample at a time so that the gain can be read after each. Sample 0 lowers it and
        // starts the hold; with a hold of 50, samples 1 to 49 leave the gain alone and sample 50
        // is the first to raise it. The result is -1 if that takes 1000 samples or more.
        float previous = 0.0f;

        for (int i = 0; i < 1000; ++i)
        {
            juce::AudioBuffer<float> one (1, 1);
            one.setSample (0, 0, i == 0 ? 2.0f : 0.0f);
            l.process (one);

            if (i > 0 && l.appliedGain.load() > previous)
                return i;

            previous = l.appliedGain.load();
        }

        return -1;
    };

    // An attack of 400 would mean a hold of 200 if loading set it; the rows below expect the
    // earlier hold instead.
    juce::ValueTree slowAttack ("limiter");
    slowAttack.setProperty ("limThreshold", 0.0, nullptr);
    slowAttack.setProperty ("limAtt", 400.0, nullptr);

    // A negative attackBefore means that setAttack is not called, which leaves the hold a new
    // limiter has.
    struct Row { const char* what; float attackBefore; int hold; };

    for (const auto& row : { Row { "new", -1.0f, 50 }, Row { "attack 44.1 set before", 44.1f, 22 } })
    {
        SCOPED_TRACE (row.what);
        SimpleLimiter l;

        if (row.attackBefore > 0.0f)
            l.setAttack (row.attackBefore);

        l.loadState (slowAttack);
        EXPECT_EQ (l.attack.load(), 400.0f);
        EXPECT_EQ (samplesUntilTheGainRises (l), row.hold);
    }

    SimpleLimiter set;
    set.setThreshold (0.0f);
    set.setAttack (400.0f);
    EXPECT_EQ (samplesUntilTheGainRises (set), 200) << "setAttack holds for half the attack";
}

TEST (SimpleLimiter, SettingsChangeSafelyWhileAudioRuns)
{
    OutputLimiter limiter;
    std::atomic<bool> stop { false };

    std::thread editor ([&]
    {
        // Thresholds run from 0 to -11 dB, attacks from 1 to 100 samples and releases from 100 to
        // 5099, without any pause or lock between the edits.
        for (int i = 0; ! stop.load(); ++i)
        {
            limiter.setThreshold ((float) -(i % 12));
            limiter.setAttack ((float) (1 + i % 100));
            limiter.setRelease ((float) (100 + i % 5000));
        }
    });

    auto block = sine (2.0f, 512);

    for (int i = 0; i < 400; ++i)
    {
        // Renewed for each call, because process works in place and would otherwise be given its
        // own output.
        block = sine (2.0f, 512);
        limiter.process (block);

        for (int s = 0; s < 512; ++s)
            ASSERT_TRUE (std::isfinite (block.getSample (0, s)));
    }

    // Set before the join: the editor loop has no other end, and join would wait for ever.
    stop = true;
    editor.join();
    EXPECT_LE (block.getMagnitude (0, 0, 512), 2.0f);
}

/** The limiter as first written, with log10 and pow for every sample; the
    product skips them while the held peak stands still and must give the same
    output. */
class DecibelDomainLimiter
{
public:
    // Lengths are cut to whole samples, the hold from the uncut attack: 44.1 gives an attack of 44
    // and a hold of 22. An attack of 1 gives a hold of 0, so the held level then follows every
    // sample.
    DecibelDomainLimiter (float thresholdDb, float attackSamples, float releaseSamples)
        : threshold (thresholdDb), attack ((int) attackSamples), release ((int) releaseSamples),
          hold ((int) (attackSamples / 2.0f)) {}

    void process (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // The loudest channel decides and all the channels get the same gain, which keeps the
            // balance between them.
            float peak = 0.0f;

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                peak = std::max (peak, std::abs (buffer.getSample (ch, i)));

            // Peaks up to 1e-7 count as -100 dB, which keeps log10 away from zero. With a
            // threshold of -110 dB even silence is over it and gets a gain of 10^(-10/20) = 0.316.
            const float level = peak > 1.0e-7f ? 20.0f * std::log10 (peak) : -100.0f;

            // A higher level takes over at once, a lower or equal one only after hold samples. The
            // counter is advanced only when the level is not higher, and both cases set it back to
            // 0.
            if (level > heldPeak || ++holdCounter >= hold)
            {
                heldPeak = level;
                holdCounter = 0;
            }

            // A held level 6 dB over the threshold gives 10^(-6/20) = 0.501; at or under the
            // threshold the gain is 1.
            const float target = heldPeak > threshold ? std::pow (10.0f, (threshold - heldPeak) / 20.0f) : 1.0f;

            // True when the direction changes: the gain must now fall but was not attacking, or
            // need not fall but was. The ramp then restarts from the gain in use, with the attack
            // or release length; without that step the gain could jump.
            if (gain > target ? ! attacking : attacking)
            {
                attacking = gain > target;
                length = attacking ? attack : release;
                current = rampTarget = gain;
                stepsLeft = 0;
            }

            // A moved target starts a new ramp of full length from the current value, even when
            // the direction stays: from 1 to 0.5 in 44 samples is a step of about -0.0114. With
            // length 0 the gain jumps.
            if (! juce::approximatelyEqual (target, rampTarget))
            {
                rampTarget = target;
                stepsLeft = length;
                step = length > 0 ? (rampTarget - current) / (float) length : 0.0f;

                if (length <= 0)
                    current = rampTarget;
            }

            // The last step takes the target itself, so rounding in the added steps leaves no
            // error behind.
            if (stepsLeft > 0)
                current = --stepsLeft > 0 ? current + step : rampTarget;
            else
                current = rampTarget;

            // Kept for the next sample, where it decides the direction, and so also across calls.
            gain = current;

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, buffer.getSample (ch, i) * gain);
        }
    }

private:
    float threshold;
    int attack, release, hold;
    // The zeros in current and rampTarget are not heard: the first sample replaces both before a
    // gain is applied.
    float heldPeak = -100.0f, gain = 1.0f, current = 0.0f, rampTarget = 0.0f, step = 0.0f;
    int holdCounter = 0, stepsLeft = 0, length = 0;
    // True at the start, so a loud first sample is no change of direction: length is still 0 and
    // the gain jumps to its target. A quiet first sample does change direction, and the ramp then
    // starts from the gain of 1.
    bool attacking = true;
};

TEST (SimpleLimiter, SkippingTheDecibelMathsKeepsTheOutput)
{
    using Signal = std::function<float (int, int)>;
    // The bursts switch every 700 samples between peaks of 0.05 and 1.8, which breaks into holds
    // and releases. The tiny signal stays at 2e-8 or less and so counts as -100 dB. The noise
    // generator is shared and runs on, so each combination gets new noise, but both limiters are
    // given the same input.
    const struct
    {
        const char* name;
        Signal signal;
    } signals[] = {
        { "silence", [] (int, int) { return 0.0f; } },
        { "quiet sine", [] (int, int i) { return 0.3f * std::sin ((float) i * 0.05f); } },
        { "loud sine", [] (int ch, int i) { return 2.5f * std::sin ((float) i * 0.031f + (float) ch); } },
        { "bursts", [] (int, int i) { return (i / 700) % 2 == 0 ? 0.05f * std::sin ((float) i * 0.2f) : 1.8f * std::sin ((float) i * 0.013f); } },
        { "noise", [r = std::make_shared<juce::Random> (9)] (int, int) { return (r->nextFloat() * 2.0f - 1.0f) * 1.5f; } },
        { "tiny", [] (int, int i) { return 1.0e-8f * (float) (i % 3); } },
    };

    // The third setting has a hold of 0 samples; the fourth has a threshold below the -100 dB that
    // silence counts as, so the limiter works all the time.
    const struct { float threshold, attack, release; } settings[] = {
        { 0.0f, 44.1f, 4410.0f }, { -6.0f, 100.0f, 10000.0f }, { -20.0f, 1.0f, 50.0f }, { -110.0f, 8.0f, 300.0f },
    };

    for (const auto& signal : signals)
        for (const auto& setting : settings)
            for (int blockSize : { 1, 64, 441, 4096 })
            {
                SCOPED_TRACE (juce::String (signal.name) + " at " + juce::String (setting.threshold) + " dB, blocks of "
                              + juce::String (blockSize));
                SimpleLimiter limiter;
                limiter.setThreshold (setting.threshold);
                limiter.setAttack (setting.attack);
                limiter.setRelease (setting.release);
                DecibelDomainLimiter reference (setting.threshold, setting.attack, setting.release);

                const int total = 12000;
                juce::AudioBuffer<float> input (2, total);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < total; ++i)
                        input.setSample (ch, i, signal.signal (ch, i));

                juce::AudioBuffer<float> expected (input);
                // The reference takes the whole input in one call and the limiter takes it in
                // blocks, so a state lost between calls shows up as a difference.
                reference.process (expected);

                float worst = 0.0f;

                for (int start = 0; start < total; start += blockSize)
                {
                    // The last block may be shorter: 27 blocks of 441 leave 93 of the 12000
                    // samples.
                    const int n = std::min (blockSize, total - start);
                    juce::AudioBuffer<float> block (2, n);

                    for (int ch = 0; ch < 2; ++ch)
                        block.copyFrom (ch, 0, input, ch, start, n);

                    limiter.process (block);

                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < n; ++i)
                        {
                            const float want = expected.getSample (ch, start + i);
                            // The error is absolute for samples up to 1 and relative above, so
                            // loud samples are not held to a finer tolerance than float can give.
                            worst = std::max (worst, std::abs (block.getSample (ch, i) - want) / std::max (1.0f, std::abs (want)));
                        }
                }

                EXPECT_LE (worst, 1.0e-6f);
            }
}
} // namespace

} // namespace simple_limiter_tests
