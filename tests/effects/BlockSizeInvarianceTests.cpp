#include "effects/EffectTestSupport.h"
#include "effects/drive/BitCrusherProcessor.h"
#include "effects/dynamics/CompressorProcessor.h"
#include "effects/dynamics/TessalineAP.h"
#include "effects/rhythm/GaterProcessor.h"
#include "effects/rhythm/GlitchProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace block_size_invariance_tests
{
using namespace effect_testing;

namespace
{
// A 48 kHz host's slots run at 96 kHz; hosts at 96 kHz and above give the slots their own blocks.
constexpr double slotRate = 96000.0;
constexpr int samplesPerBeat = 48000; // 120 bpm
constexpr int length = 40000;
constexpr int referenceBlock = 512;
constexpr int warmUp = 2 * 8192;

struct EffectCase
{
    int id;
    const char* name;
    std::function<void (InternalPlugin&)> setUp;
};

/** Noise that swells and stops, over a low tone: level changes, transients and a tail. */
juce::AudioBuffer<float> testSignal()
{
    juce::AudioBuffer<float> b (2, length);
    juce::Random random (77);

    for (int i = 0; i < length; ++i)
    {
        const float swell = i < length / 2 ? (float) i / (float) (length / 2) : 0.0f;
        const auto tone = (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * 110.0 * i / slotRate));

        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, tone + 0.5f * swell * (random.nextFloat() * 2.0f - 1.0f));
    }

    return b;
}

juce::AudioBuffer<float> runInBlocks (const EffectCase& c, int blockSize)
{
    ScopedSharedTransport transport (slotRate, 120.0, 4);
    transport.setPlaying (true, 0.0);
    auto effect = createInternalPlugin (c.id);

    if (effect == nullptr)
        return {};

    effect->setUsesDefaultPreset (false);

    if (c.setUp)
        c.setUp (*effect);

    prepareAndSettle (*effect, slotRate, blockSize);

    // A new processor fades in over its first block or so (the base's start-up fade):
    // the signal comes after two of the longest blocks of silence.
    auto signal = juce::AudioBuffer<float> (2, warmUp + length);
    signal.clear();
    const auto source = testSignal();

    for (int ch = 0; ch < 2; ++ch)
        signal.copyFrom (ch, warmUp, source, ch, 0, length);

    juce::MidiBuffer midi;
    int start = 0;

    processInBlocks ([&] (juce::AudioBuffer<float>& b)
                     {
                         // The transport moves with the blocks, as the top level moves it.
                         transport.setPlaying (true, start / (double) samplesPerBeat);
                         midi.clear();
                         effect->processBlock (b, midi);
                         start += b.getNumSamples();
                     },
                     signal,
                     blockSize);

    juce::AudioBuffer<float> out (2, length);

    for (int ch = 0; ch < 2; ++ch)
        out.copyFrom (ch, 0, signal, ch, warmUp, length);

    return out;
}

template <typename Effect>
Effect& as (InternalPlugin& p)
{
    return dynamic_cast<Effect&> (p);
}

/** The built-in effects whose output depends on nothing but their input and settings.
    Left out, and why:
    - Stereoizer: each instance draws its phase table at random, so two instances differ.
    The factory makes no convolution or wave generator effect of its own. */
const std::vector<EffectCase>& deterministicEffects()
{
    static const std::vector<EffectCase> cases {
        { 43, "Gain", {} },
        { 2, "Sweepwell", {} },
        { 12, "FFT", {} },
        { 6, "Quindle EQ", {} },
        { 5, "MultiBand EQ", {} },
        { 42, "Graphic EQ", {} },
        { 18, "Fuzzwhorl", {} },
        { 41, "Zestora", {} },
        { 10, "Reverb", {} },
        { 35, "RingMod", {} }, // its widener section is off
        { 31, "Vocoder", {} },
        { 21, "AudioVisual", {} },
        { 52, "Stutter", {} },
        { 4, "Delay", {} },
        { 8, "Flanger", {} },
        { 15, "Chorus", {} },
        { 38, "Vibrato", {} },
        { 37, "Tremolo", {} },
        { 40, "Compressor", {} },
        { 40, "Compressor, peak, automatic release and make-up, linked, look-ahead",
          [] (InternalPlugin& p)
          {
              p.getParam (CompressorProcessor::usePeakIndex)->setUnnormalisedValue (1.0f);
              p.getParam (CompressorProcessor::autoReleaseIndex)->setUnnormalisedValue (1.0f);
              p.getParam (CompressorProcessor::autoMakeupIndex)->setUnnormalisedValue (1.0f);
              p.getParam (CompressorProcessor::stereoLinkIndex)->setUnnormalisedValue (50.0f);
              p.getParam (CompressorProcessor::lookaheadIndex)->setUnnormalisedValue (2.0f);
              p.getParam (CompressorProcessor::thresholdIndex)->setUnnormalisedValue (-30.0f);
          } },
        { 3, "Multiband Compressor", {} },
        { 39, "Mirelock", {} },
        { 19, "Tessaline", {} },
        { 19, "Tessaline, RMS, automatic release and make-up",
          [] (InternalPlugin& p)
          {
              p.getParam (TessalineAP::usePeakIndex)->setUnnormalisedValue (0.0f);
              p.getParam (TessalineAP::autoReleaseIndex)->setUnnormalisedValue (1.0f);
              p.getParam (TessalineAP::autoMakeupIndex)->setUnnormalisedValue (1.0f);
          } },
        { 1, "Envelope Follower", [] (InternalPlugin& p) { p.getEnabledParam().setValueInternal (1.0f, false); } },
        { 17, "BitCrusher",
          [] (InternalPlugin& p)
          {
              // Its noise is drawn from a generator seeded at random, and wider than
              // 100 % it runs a widener with a random phase table: both left out.
              p.getParam (BitCrusherProcessor::noiseIndex)->setUnnormalisedValue (-100.0f);
              p.getParam (BitCrusherProcessor::spreadIndex)->setUnnormalisedValue (80.0f);
              p.getParam (BitCrusherProcessor::bitsIndex)->setUnnormalisedValue (6.0f);
              p.getParam (BitCrusherProcessor::rateReductionIndex)->setUnnormalisedValue (7.0f);
          } },
        { 32, "Chance Gate",
          [] (InternalPlugin& p)
          {
              auto& gate = as<GaterProcessor> (p);
              gate.getChanceSequence().setSeed (3);

              for (int i = 0; i < 16; ++i)
                  gate.getChanceSequence().setProbability (i, i % 3 == 0 ? 1.0f : 0.6f);
          } },
        { 11, "Glitch Machine",
          [] (InternalPlugin& p)
          {
              auto& glitch = as<GlitchProcessor> (p);
              glitch.setChanceSeed (5);
              glitch.getChanceSequence().setSeed (6);

              for (int i = 0; i < 16; ++i)
                  glitch.getChanceSequence().setProbability (i, 0.7f);
          } },
    };

    return cases;
}
} // namespace

TEST (BuiltInEffects, OutputIsTheSameAtEveryHostBlockSize)
{
    for (const auto& c : deterministicEffects())
    {
        SCOPED_TRACE (c.name);
        const auto reference = runInBlocks (c, referenceBlock);
        ASSERT_EQ (reference.getNumSamples(), length);
        EXPECT_GT (reference.getMagnitude (0, length), 1.0e-3f) << "the case makes sound";

        // The top level cuts host blocks so that no slot block passes 8192 samples, and
        // moves the transport with each piece.
        for (const int size : { 1, 7, 64, 8192 })
        {
            SCOPED_TRACE ("blocks of " + juce::String (size));
            const auto out = runInBlocks (c, size);
            float worst = 0.0f;
            int where = -1;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    if (const float d = std::abs (out.getSample (ch, i) - reference.getSample (ch, i)); d > worst)
                    {
                        worst = d;
                        where = i;
                    }

            EXPECT_LE (worst, 1.0e-5f) << "largest difference at sample " << where;
        }
    }
}

} // namespace block_size_invariance_tests
