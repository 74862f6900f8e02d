/*
 * Renders effects that contain a wave oscillator, and that oscillator on its own, and compares the
 * output with a stored recording. Each row of a table passes through run, which sets up the
 * transport, waits for the shape's wavetable, builds and prepares the effect, then feeds it a
 * fixed two-tone signal block by block, changing the oscillator's phase and level on the way.
 * Recording and comparing both call run, so each step in it, and the order of the steps, is part
 * of the reference.
 */
#include "effects/EffectTestSupport.h"
#include "effects/spectral/RingModProcessor.h"
#include "effects/time/FlangerProcessor.h"
#include "effects/time/TremoloProcessor.h"
#include "effects/time/VibratoProcessor.h"
#include "effects/time/WaveGenProcessor.h"
#include "support/RecordedOutputs.h"
#include "support/TempDataFolder.h"
#include "dsp/WavetableManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace oscillator_output_reference_tests
{
// The effects driven by the embedded oscillator, from their first sample on (fade-ins
// included), through phase and level changes and back to settled, for a table of
// shapes, rates and block sizes, held against outputs recorded from an earlier build:
// work on how the oscillator renders (owner entry, table reads, fast paths) must not
// change what is heard by more than rounding. BRINDLEX_RECORD_OSCILLATOR_OUTPUTS=<file>
// writes a new record (only when a change of sound is intended).

using namespace effect_testing;

namespace
{
constexpr double seconds = 0.17;         // past the strips' 100 ms ramps, and settled again after the changes
constexpr double phaseChangeAt = 0.102;  // 90 degrees of phase offset, smoothed over 50 ms
constexpr double levelChangeAt = 0.108;  // the oscillator's "Amp" to 60 %, smoothed over 50 ms
constexpr float tolerance = 1.0e-6f;

enum class Effect { tremolo, ringMod, vibrato, flanger, lfo };
// Unscoped so that it converts to int: the numbers go to WavetableManager and to the generator's
// waveType as they are, so they have to stay equal to the shape numbers used there.
enum Shape { sine = 0, fallingSaw = 1, risingSaw = 2, triangle = 3, square = 4 };

struct Case
{
    Effect effect;
    Shape shape;
    double rate;
    std::vector<int> blockSizes; // cycled through
    // Rows may leave these out, and they then stay at 0. makeRig passes skew to the oscillator's
    // warp parameter and tear to its tone parameter.
    float tear = 0.0f, toneDepth = 0.0f, skew = 0.0f;
};

const char* effectName (Effect e)
{
    switch (e)
    {
        case Effect::tremolo: return "tremolo";
        case Effect::ringMod: return "ring modulator";
        case Effect::vibrato: return "vibrato";
        case Effect::flanger: return "flanger";
        case Effect::lfo:     return "LFO";
    }
    return "";
}

juce::String caseName (const Case& c)
{
    juce::StringArray sizes;
    for (auto b : c.blockSizes)
        sizes.add (juce::String (b));

    return juce::String (effectName (c.effect)) + ", shape " + juce::String ((int) c.shape) + ", " + juce::String (c.rate) + " Hz, blocks "
         + sizes.joinIntoString ("/") + ", tear " + juce::String (c.tear) + " at " + juce::String (c.toneDepth) + " %, skew "
         + juce::String (c.skew);
}

std::vector<Case> cases()
{
    return {
        { Effect::tremolo, sine, 48000.0, { 512 } },
        { Effect::tremolo, square, 44100.0, { 1, 17, 256, 100 } },
        { Effect::tremolo, risingSaw, 96000.0, { 64 }, 0.0f, 0.0f, 50.0f },
        { Effect::ringMod, sine, 48000.0, { 32 } },
        { Effect::ringMod, triangle, 44100.0, { 333 } },
        { Effect::ringMod, sine, 48000.0, { 512 }, 7.0f, 100.0f },
        { Effect::vibrato, sine, 48000.0, { 512 } },
        { Effect::vibrato, square, 48000.0, { 128 } },
        { Effect::flanger, sine, 44100.0, { 512, 31 } },
        { Effect::lfo, sine, 48000.0, { 32 } },
        { Effect::lfo, sine, 48000.0, { 512 }, 7.0f, 100.0f },
        { Effect::lfo, fallingSaw, 44100.0, { 1, 17, 256, 100 }, 12.0f, 50.0f, -30.0f },
    };
}

/** Table reads are what is compared, so the shape's table is rendered before the run. */
void waitForTable (int shape)
{
    auto tables = WavetableManager::getInstance();
    tables->requestTable (shape);
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    // Polls every 5 ms for at most 20 s, so a table that does not arrive fails the case instead of
    // hanging the run.
    while (! tables->hasTable (shape) && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (5);

    // A fatal assertion needs a function returning void and leaves only this one: run still goes
    // on to render, with the failure already noted.
    ASSERT_TRUE (tables->hasTable (shape));
}

struct Rig
{
    std::unique_ptr<InternalPlugin> effect;
    // Points into effect, or at effect itself for the LFO, and owns nothing. Moving a Rig hands
    // over the heap object without relocating it, so the address holds for as long as effect
    // lives.
    WaveGenProcessor* oscillator = nullptr;
};

Rig makeRig (const Case& c)
{
    Rig rig;

    switch (c.effect)
    {
        case Effect::tremolo:
        {
            auto t = std::make_unique<TremoloProcessor>();
            t->getParam (1)->setUnnormalisedValue (80.0f);
            // Taken before the move below, which leaves t empty.
            rig.oscillator = &t->getOscillator();
            rig.effect = std::move (t);
            break;
        }
        case Effect::ringMod:
        {
            auto r = std::make_unique<RingModProcessor>();
            rig.oscillator = &r->getCarrier();
            rig.effect = std::move (r);
            break;
        }
        case Effect::vibrato:
        {
            auto v = std::make_unique<VibratoProcessor>();
            v->getParam (2)->setUnnormalisedValue (100.0f);
            rig.oscillator = &v->getOscillator();
            rig.effect = std::move (v);
            break;
        }
        case Effect::flanger:
        {
            auto f = std::make_unique<FlangerProcessor>();
            rig.oscillator = &f->getOscillator();
            rig.effect = std::move (f);
            break;
        }
        case Effect::lfo:
        {
            auto l = std::make_unique<WaveGenProcessor>();
            // A four-beat bar lasts 2 s at 120 bpm, and 0.125 of it is 0.25 s, hence 4 Hz; the
            // tempo is the one run gives the shared transport.
            l->getParam (WaveGenProcessor::freqIndex)->setUnnormalisedValue (0.125f); // 4 Hz at 120 bpm
            rig.oscillator = l.get();
            rig.effect = std::move (l);
            break;
        }
    }

    auto& generator = rig.oscillator->getGenerator();
    // The shape is assigned directly, not through a parameter, so refreshWavetable has to come
    // after it.
    generator.waveType = (int) c.shape;
    generator.refreshWavetable();
    rig.oscillator->getParam (WaveGenProcessor::warpIndex)->setUnnormalisedValue (c.skew);
    rig.oscillator->getParam (WaveGenProcessor::toneIndex)->setUnnormalisedValue (c.tear);
    rig.oscillator->getParam (WaveGenProcessor::toneDepthIndex)->setUnnormalisedValue (c.toneDepth);

    // The largest size of the cycle, 256 for 1, 17, 256, 100, so that no block exceeds what was
    // prepared. The list must not be empty, here or for the modulo in run.
    const int maxBlock = *std::max_element (c.blockSizes.begin(), c.blockSizes.end());
    prepareAndSettle (*rig.effect, c.rate, maxBlock);
    return rig;
}

// The channels differ in pitch, level and offset, so a mix-up between them would show; time in
// seconds keeps the pitches the same at every rate.
juce::AudioBuffer<float> makeSignal (double rate)
{
    juce::AudioBuffer<float> b (2, (int) (seconds * rate));

    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const double t = (double) i / rate;
        b.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * t));
        b.setSample (1, i, 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 660.0 * t) + 0.1f);
    }

    return b;
}

juce::AudioBuffer<float> run (const Case& c)
{
    const juce::ScopedNoDenormals noDenormals;
    const ScopedSharedTransport transport (c.rate, 120.0, 4);
    waitForTable ((int) c.shape);
    auto rig = makeRig (c);

    auto signal = makeSignal (c.rate);
    const int phaseAt = (int) (phaseChangeAt * c.rate), levelAt = (int) (levelChangeAt * c.rate);
    juce::MidiBuffer midi;
    std::size_t nextSize = 0;

    // Sizes are taken in turn and the last block is cut to what is left: 8160 samples at 48 kHz in
    // blocks of 512 make 15 full blocks and one of 480.
    for (int start = 0; start < signal.getNumSamples();)
    {
        const int n = juce::jmin (c.blockSizes[nextSize++ % c.blockSizes.size()], signal.getNumSamples() - start);

        // The change is made ahead of the block that contains its sample, so it lands on that
        // block's start: at 48 kHz with blocks of 512, sample 4896 takes effect from 4608, and the
        // level's 5184 from 5120. Blocks do not overlap, so each condition holds once.
        if (start <= phaseAt && phaseAt < start + n)
            rig.oscillator->getParam (WaveGenProcessor::phaseIndex)->setUnnormalisedValue (90.0f);

        if (start <= levelAt && levelAt < start + n)
            rig.oscillator->getParam (WaveGenProcessor::ampIndex)->setUnnormalisedValue (60.0f);

        // Refers to the signal's own memory from start on, so processBlock overwrites the input
        // and signal ends up holding the output.
        juce::AudioBuffer<float> piece (signal.getArrayOfWritePointers(), 2, start, n);
        midi.clear();
        rig.effect->processBlock (piece, midi);
        start += n;
    }

    return signal;
}

juce::File referenceFile()
{
    return juce::File (BRINDLEX_TEST_DATA_DIR).getChildFile ("oscillator-outputs.bin");
}
} // namespace

TEST (OscillatorOutputReference, EffectsSoundAsRecordedForEveryShapeRateAndBlockSize)
{
    const testing_support::ScopedTempDataFolder dataFolder;
    const auto table = cases();

    if (testing_support::recordCasesIfAsked ("BRINDLEX_RECORD_OSCILLATOR_OUTPUTS", table, caseName, run, true))
        GTEST_SKIP() << "recorded " << table.size() << " cases";

    testing_support::expectCasesMatchRecording (referenceFile(), table, caseName, run, tolerance, true, [] (const juce::AudioBuffer<float>&) {});
}

} // namespace oscillator_output_reference_tests
