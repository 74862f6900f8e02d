/*
 * Renders a table of effects and settings and compares a short stretch of each output with a
 * stored recording. For a row, run builds the effect, applies its opening settings, prepares it
 * and makes a repeatable test signal; the signal then passes through in blocks, with the row's
 * timed changes made between them. The first 0.3 s only bring the effect to a steady state, and
 * the 4096 samples after them are kept. The signals, the noise seed, the impulse response and the
 * order of these steps all shape the result, so altering one of them calls for a new recording.
 */
#include "effects/EffectTestSupport.h"
#include "effects/drive/OverdriveProcessor.h"
#include "effects/drive/ZestoraProcessor.h"
#include "effects/dynamics/CompressorProcessor.h"
#include "effects/dynamics/MBandCompressorProcessor.h"
#include "effects/eq/MultiBandEQProcessor.h"
#include "effects/space/ImpulseResponseFiles.h"
#include "effects/space/MirelockProcessor.h"
#include "effects/space/ImpulseFixtures.h"
#include "support/RecordedOutputs.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace wet_path_output_reference_tests
{
// The Mirelock's wet path and the members it is built from (the crossover equaliser
// and the compressor), alone and inside the other effects that embed them, for a
// table of settings, signals, rates and block sizes, held against outputs recorded
// from an earlier build: work on how these stages compute (fused loops, skipped
// work where it changes nothing) must not change what is heard by more than
// rounding. BRINDLEX_RECORD_WET_PATH_OUTPUTS=<file> writes a new record (only when
// a change of sound is intended).

using namespace effect_testing;

namespace
{
constexpr int recordLength = 4096;
constexpr double preRollSeconds = 0.3; // past the fade-ins and the ramps of new instances; not recorded
constexpr float tolerance = 1.0e-6f;

enum class Effect { mirelock, multiBandEQ, compressor, mbandCompressor, overdrive, zestora };
enum class Signal { sine, noise, impulses, hot, quiet };

struct Case
{
    const char* name;
    Effect effect;
    Signal signal;
    double rate;
    std::vector<int> blockSizes; // cycled through, as hosts may vary them
    // Left empty for an effect at its defaults; run tests it before calling.
    std::function<void (InternalPlugin&)> setUp;
    // Sample numbers count from the start of the recorded stretch, not of the signal, and have to
    // ascend, as run walks the list once with a single index.
    std::vector<std::pair<int, std::function<void (InternalPlugin&)>>> automation; // at a recorded sample
};

// A cast to a reference throws std::bad_cast when p is another type, so a setup that does not fit
// its row's effect stops there.
template <typename T>
T& as (InternalPlugin& p)
{
    return dynamic_cast<T&> (p);
}

// Takes the parameter's own units, unlike the 0 to 1 value that setValueNotifyingHost expects.
void set (InternalPlugin& p, int index, float value) { p.getParam (index)->setUnnormalisedValue (value); }

// Sets all four bands, highest first, so a call leaves none at an earlier value: the last change
// of the "mirelock changes" row returns them all to 0.
void mirelockBands (InternalPlugin& p, float hi, float midHi, float mid, float low)
{
    set (p, MirelockProcessor::hiIndex, hi);
    set (p, MirelockProcessor::midHiIndex, midHi);
    set (p, MirelockProcessor::midIndex, mid);
    set (p, MirelockProcessor::lowIndex, low);
}

std::vector<Case> cases()
{
    using M = MirelockProcessor;
    using C = CompressorProcessor;
    using E = MultiBandEQProcessor;
    // One cycle is 886 samples, so the 4096 recorded ones span more than four cycles, with
    // single-sample blocks and jumps from short to long blocks among them.
    const std::vector<int> mixed { 512, 17, 256, 1, 100 };

    return {
        // The Mirelock: flat bands and a wet path under the threshold, then each stage at work.
        { "mirelock defaults", Effect::mirelock, Signal::noise, 48000.0, { 512 }, {}, {} },
        { "mirelock quiet", Effect::mirelock, Signal::quiet, 44100.0, { 64 }, {}, {} },
        { "mirelock pushed", Effect::mirelock, Signal::hot, 48000.0, { 512 }, [] (InternalPlugin& p) { set (p, M::pushIndex, 20.0f); }, {} },
        { "mirelock bands", Effect::mirelock, Signal::noise, 48000.0, { 64 },
          [] (InternalPlugin& p) { mirelockBands (p, -6.0f, 3.0f, -80.0f, 6.0f); }, {} },
        { "mirelock pre-delay", Effect::mirelock, Signal::impulses, 48000.0, { 2048 },
          [] (InternalPlugin& p)
          {
              set (p, M::preDelayIndex, 35.0f);
              set (p, M::pushIndex, 12.0f);
          },
          {} },
        { "mirelock changes", Effect::mirelock, Signal::sine, 48000.0, mixed, [] (InternalPlugin& p) { set (p, M::pushIndex, 6.0f); },
          { { 900, [] (InternalPlugin& p) { mirelockBands (p, 4.0f, -3.0f, 0.0f, -12.0f); } },
            { 1700, [] (InternalPlugin& p) { set (p, M::pushIndex, 18.0f); } },
            { 2600, [] (InternalPlugin& p) { mirelockBands (p, 0.0f, 0.0f, 0.0f, 0.0f); } } } },
        { "mirelock crossovers", Effect::mirelock, Signal::noise, 96000.0, { 333 }, [] (InternalPlugin& p) { set (p, M::midIndex, -9.0f); },
          { { 1000, [] (InternalPlugin& p)
              {
                  auto& eq = as<M> (p).getEqualiser();
                  set (eq, E::freqLoIndex, 500.0f);
                  set (eq, E::freqHiIndex, 3000.0f);
              } } } },
        { "mirelock wet out", Effect::mirelock, Signal::hot, 48000.0, { 2048 },
          [] (InternalPlugin& p)
          {
              // This is the normalised scale: 1.0 is the top of the parameter's range.
              p.getParam (M::mixIndex)->setValueNotifyingHost (1.0f);
              set (p, M::outIndex, -6.0f);
          },
          {} },

        // The crossover equaliser alone.
        { "equaliser flat", Effect::multiBandEQ, Signal::noise, 48000.0, { 512 }, {}, {} },
        { "equaliser bands", Effect::multiBandEQ, Signal::hot, 44100.0, { 64 },
          [] (InternalPlugin& p)
          {
              set (p, E::lowIndex, 6.0f);
              set (p, E::midIndex, -80.0f);
              set (p, E::midHiIndex, 2.0f);
              set (p, E::hiIndex, -20.0f);
          },
          {} },
        { "equaliser changes", Effect::multiBandEQ, Signal::sine, 48000.0, mixed, {},
          { { 700, [] (InternalPlugin& p) { set (p, E::midIndex, 6.0f); } },
            { 1500, [] (InternalPlugin& p) { set (p, E::freqLoIndex, 90.0f); } },
            { 2300, [] (InternalPlugin& p) { set (p, E::freqHiIndex, 600.0f); } } } },

        // The compressor alone: its detector equaliser on (as built) and off, at work and settled.
        { "compressor defaults", Effect::compressor, Signal::hot, 48000.0, { 512 }, {}, {} },
        { "compressor quiet", Effect::compressor, Signal::quiet, 48000.0, { 64 }, {}, {} },
        { "compressor without equaliser", Effect::compressor, Signal::noise, 44100.0, { 100 },
          [] (InternalPlugin& p) { set (p, C::enableEqIndex, 0.0f); }, {} },
        { "compressor mirelock settings", Effect::compressor, Signal::noise, 48000.0, mixed,
          [] (InternalPlugin& p)
          {
              set (p, C::thresholdIndex, -16.0f);
              p.getParam (C::ratioIndex)->setValueInternal (0.75f);
              set (p, C::autoReleaseIndex, 1.0f);
          },
          { { 1200, [] (InternalPlugin& p) { set (p, C::preGainIndex, 15.0f); } } } },
        { "compressor link, look-ahead, make-up", Effect::compressor, Signal::noise, 96000.0, { 333 },
          [] (InternalPlugin& p)
          {
              set (p, C::stereoLinkIndex, 50.0f);
              set (p, C::lookaheadIndex, 3.0f);
              set (p, C::autoMakeupIndex, 1.0f);
              set (p, C::kneeIndex, 0.0f);
          },
          {} },
        { "compressor mid/side expander", Effect::compressor, Signal::sine, 48000.0, { 2048 },
          [] (InternalPlugin& p)
          {
              as<C> (p).setMidSideMode (true);
              as<C> (p).setCompressorMode (CompressorMode::expandDown);
              set (p, C::thresholdIndex, -20.0f);
          },
          {} },

        // The effects that embed them.
        { "multiband compressor", Effect::mbandCompressor, Signal::noise, 48000.0, { 512 }, {}, {} },
        { "overdrive", Effect::overdrive, Signal::sine, 48000.0, { 256 }, {}, {} },
        { "zestora", Effect::zestora, Signal::hot, 48000.0, { 512 }, {}, {} },
    };
}

// Neither the signal nor the settings appear in the name, so rows that differ only in those need a
// different name field.
juce::String caseName (const Case& c)
{
    juce::StringArray sizes;

    for (auto b : c.blockSizes)
        sizes.add (juce::String (b));

    return juce::String (c.name) + ", " + juce::String (c.rate) + " Hz, blocks " + sizes.joinIntoString ("/");
}

// Serves both the signal's length and the offsets in run, which have to agree: 14400 samples at 48
// kHz, 13230 at 44.1 kHz, 28800 at 96 kHz.
int preRollLength (double rate) { return (int) (preRollSeconds * rate); }

// Covers the pre-roll and the recorded stretch without a seam. One generator with a fixed seed
// serves both channels, left drawn before right, so the noise repeats on every run; an added or
// reordered draw would alter all the noise after it.
juce::AudioBuffer<float> makeSignal (Signal s, double rate)
{
    juce::AudioBuffer<float> b (2, preRollLength (rate) + recordLength);
    // A new buffer's content is undefined, and the impulses case writes only a few samples.
    b.clear();
    juce::Random random (4321);

    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const double t = (double) i / rate;
        const auto sine = [&] (double hz, double a) { return (float) (a * std::sin (juce::MathConstants<double>::twoPi * hz * t)); };

        switch (s)
        {
            case Signal::sine:
                b.setSample (0, i, sine (440.0, 0.5));
                b.setSample (1, i, sine (3100.0, 0.3));
                break;
            case Signal::noise:
                b.setSample (0, i, random.nextFloat() - 0.5f);
                b.setSample (1, i, 0.5f * (random.nextFloat() - 0.5f));
                break;
            case Signal::impulses:
                // At 48 kHz the recording starts at 14400, which is 400 samples into a 1400-sample
                // cycle, so the right channel's negative impulse comes first, at recorded sample
                // 600, and the left's follows at 1100.
                if (i % 1400 == 100) b.setSample (0, i, 1.0f);
                if (i % 1400 == 1000) b.setSample (1, i, -1.0f);
                break;
            case Signal::hot:
                // Peaks reach about 2.1 on the left and 1.5 on the right, both beyond full scale.
                b.setSample (0, i, sine (220.0, 2.0) + 0.2f * (random.nextFloat() - 0.5f));
                b.setSample (1, i, sine (5330.0, -1.5));
                break;
            case Signal::quiet:
                // Both channels stay within 0.0005, about 66 dB below full scale.
                b.setSample (0, i, 0.001f * (random.nextFloat() - 0.5f));
                b.setSample (1, i, sine (180.0, 0.0005));
                break;
        }
    }

    return b;
}

/** A 0.3 s response of decaying noise with a few early reflections, written once for the run. */
juce::File impulseResponse()
{
    // The Mirelock rows at 44.1 and 96 kHz load this 48 kHz file too.
    const auto file = ImpulseResponseFiles::packFolder().getChildFile ("reference room.wav");

    if (! file.existsAsFile())
    {
        auto taps = ir_testing::decayingNoise (0.3, 48000.0, 11);

        // Added on top of the noise at 0, 10 and about 23.5 ms; the latest, index 1130, lies well
        // inside the 14400 samples that 0.3 s make at 48 kHz.
        for (auto [at, level] : { std::pair { 0, 0.9f }, std::pair { 480, -0.5f }, std::pair { 1130, 0.35f } })
            taps[(size_t) at] += level;

        EXPECT_TRUE (ir_testing::writeWav (file, { taps }, 48000.0));
    }

    return file;
}

// run dereferences the result without testing it, so a new Effect value needs its own case here;
// without one, the empty pointer at the end would be returned.
std::unique_ptr<InternalPlugin> makeEffect (Effect e)
{
    switch (e)
    {
        case Effect::mirelock:
        {
            auto m = std::make_unique<MirelockProcessor>();
            // Read before prepare, which hands it to the engine at once: no crossfade in the record.
            EXPECT_TRUE (m->getConvolver().loadImpulseResponse (impulseResponse()));
            return m;
        }
        case Effect::multiBandEQ:     return std::make_unique<MultiBandEQProcessor>();
        case Effect::compressor:      return std::make_unique<CompressorProcessor>();
        case Effect::mbandCompressor: return std::make_unique<MBandCompressorProcessor>();
        case Effect::overdrive:       return std::make_unique<OverdriveProcessor>();
        case Effect::zestora:         return std::make_unique<ZestoraProcessor>();
    }

    return {};
}

juce::AudioBuffer<float> run (const Case& c)
{
    const juce::ScopedNoDenormals noDenormals;
    const ScopedSharedTransport transport (c.rate, 120.0, 4);
    const int maxBlock = *std::max_element (c.blockSizes.begin(), c.blockSizes.end());
    auto effect = makeEffect (c.effect);

    // Comes before prepareAndSettle, so the opening settings are in place when the effect is
    // prepared, and only the automation acts on a running one.
    if (c.setUp)
        c.setUp (*effect);

    prepareAndSettle (*effect, c.rate, maxBlock);

    auto signal = makeSignal (c.signal, c.rate);
    std::size_t nextChange = 0;
    const int preRoll = preRollLength (c.rate);

    return testing_support::runInBlocks (*effect, signal, c.blockSizes, [&] (int start, int)
    {
        // A change is made ahead of the first block that starts at or after its sample: 900 at 48
        // kHz waits for a start of 15300 or later. A loop, not a single test, so that several
        // changes falling due at the same block are all made, in order.
        while (nextChange < c.automation.size() && c.automation[nextChange].first + preRoll <= start)
            c.automation[nextChange++].second (*effect);
    }, preRoll, recordLength);
}

juce::File referenceFile()
{
    return juce::File (BRINDLEX_TEST_DATA_DIR).getChildFile ("wet-path-outputs.bin");
}
} // namespace

TEST (WetPathOutputReference, TheMirelockAndItsMembersSoundAsRecordedForEverySetting)
{
    const testing_support::ScopedTempDataFolder dataFolder;
    const auto table = cases();

    if (testing_support::recordCasesIfAsked ("BRINDLEX_RECORD_WET_PATH_OUTPUTS", table, caseName, run, false))
        GTEST_SKIP() << "recorded " << table.size() << " cases";

    testing_support::expectCasesMatchRecording (referenceFile(), table, caseName, run, tolerance, false, [] (const juce::AudioBuffer<float>& out)
    {
        // An effect gone silent would otherwise match a silent recording. The bound leaves room
        // for the quiet signal, whose two channel levels add up to about 0.0006 at the input.
        EXPECT_GT (out.getRMSLevel (0, 0, out.getNumSamples()) + out.getRMSLevel (1, 0, out.getNumSamples()), 1.0e-5f) << "a case that plays";
    });
}

} // namespace wet_path_output_reference_tests
