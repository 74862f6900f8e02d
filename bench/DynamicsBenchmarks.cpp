// The compressor (detector equaliser off and on) beside JUCE's compressor at the
// same settings, and the parametric equaliser (four default bands, then ten at
// slope 96) beside four JUCE state-variable filters. Then the dynamics whose levels
// run on a grid across blocks and whose gains step per sample, at 32- and 512-sample
// blocks with the automatic make-up and release on (the make-up's target moves every
// 10 ms, so its ramp never rests): the compressor, the multiband compressor, Mirelock's
// wet path with no impulse response (its equaliser and compressor) and Tessaline.

#include "EffectBenchSupport.h"

#include "effects/dynamics/CompressorProcessor.h"
#include "effects/dynamics/MBandCompressorProcessor.h"
#include "effects/dynamics/TessalineAP.h"
#include "effects/eq/QuindleEQAP.h"
#include "effects/space/MirelockProcessor.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
using namespace effect_bench;
using P = CompressorProcessor::Param;

// Times one compressor configuration: both sides get equivalent settings by hand, then timeEffect
// runs the two lambdas on stereo blocks. The locals are captured by reference, which holds because
// timeEffect is called while they are still in scope. The settings are written twice in different
// units, so a change to one side has to be made on the other.
void runCompressor (benchmark::State& state, bool withEq)
{
    // Comes ahead of the processor's constructor, as in every benchmark here, so whatever
    // construction reads or writes falls after the switch of folders.
    block_bench::useTemporaryDataFolders();
    getSharedData()->deviceSetup.sampleRate = sampleRate;
    CompressorProcessor comp;
    comp.getParam (P::thresholdIndex)->setUnnormalisedValue (-20.0f);
    comp.getParam (P::ratioIndex)->setUnnormalisedValue (0.5f); // 2:1
    comp.getParam (P::attackIndex)->setUnnormalisedValue (1.0f);
    comp.getParam (P::releaseIndex)->setUnnormalisedValue (50.0f);
    // JUCE's compressor has a hard knee and no setting for it, so a knee of 0 is what makes the
    // two curves comparable.
    comp.getParam (P::kneeIndex)->setUnnormalisedValue (0.0f);
    comp.getParam (P::enableEqIndex)->setUnnormalisedValue (withEq ? 1.0f : 0.0f);
    comp.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    comp.prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;

    juce::dsp::Compressor<float> peer;
    peer.setThreshold (-20.0f);
    // JUCE takes the ratio itself, not the 0.5 used above. An envelope at -10 dB lies 10 dB over
    // the threshold and leaves 5 dB over it, at -15 dB.
    peer.setRatio (2.0f);
    peer.setAttack (1.0f);
    peer.setRelease (50.0f);
    // The attack and release were set before the rate was known; prepare works out their
    // coefficients again for this rate.
    peer.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });

    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { comp.processBlock (b, midi); },
        [&] (juce::AudioBuffer<float>& b)
        {
            // The block only refers to the buffer's samples, and the replacing context writes the
            // result back into them.
            juce::dsp::AudioBlock<float> block (b);
            peer.process (juce::dsp::ProcessContextReplacing<float> (block));
        },
        "juce_compressor");
}

void BM_CompressorDetectorEqOff (benchmark::State& state) { runCompressor (state, false); }
void BM_CompressorDetectorEqOn (benchmark::State& state) { runCompressor (state, true); }

// Times the equaliser with its first bands switched on, beside a peer that keeps four filters
// whatever the band count. With ten bands the ratio therefore compares ten bands with four
// filters.
void runQuindle (benchmark::State& state, int bands, float slope)
{
    block_bench::useTemporaryDataFolders();
    QuindleEQAP eq;

    for (int b = 0; b < QuindleEQAP::numBands; ++b)
    {
        // Both flags are written for every band, so the count does not depend on which bands are
        // on by default: with 4, bands 0 to 3 are on and the rest off.
        eq.getBand (b)->bandSet = b < bands;
        eq.getBand (b)->bandEnabled = b < bands;
        // The slope goes to the switched-off bands too.
        eq.getBandParam (b, 3).setUnnormalisedValue (slope);
    }

    eq.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    eq.prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;

    std::array<juce::dsp::StateVariableTPTFilter<float>, 4> peer;
    const float cutoffs[] { 94.0f, 429.0f, 1452.0f, 4940.0f };

    for (size_t i = 0; i < peer.size(); ++i)
    {
        peer[i].setType (juce::dsp::StateVariableTPTFilterType::bandpass);
        peer[i].setCutoffFrequency (cutoffs[i]);
        peer[i].setResonance (2.0f);
        // Each filter needs its own prepare, which sizes its state for two channels and recomputes
        // the coefficients set above at this rate.
        peer[i].prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    }

    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { eq.processBlock (b, midi); },
        [&] (juce::AudioBuffer<float>& b)
        {
            juce::dsp::AudioBlock<float> block (b);

            // The filters run in series, each replacing the block the next one reads. The
            // reference matters: a copy would lose the filter state between blocks.
            for (auto& f : peer)
                f.process (juce::dsp::ProcessContextReplacing<float> (block));
        },
        "juce_4_tpt");
}

void BM_QuindleFourDefaultBands (benchmark::State& state) { runQuindle (state, 4, 12.0f); }
void BM_QuindleTenBandsSlope96 (benchmark::State& state) { runQuindle (state, 10, 96.0f); }

/** The compressor settings above with the automatic make-up and release on. */
void setAutomaticCompressor (CompressorProcessor& comp)
{
    comp.getParam (P::thresholdIndex)->setUnnormalisedValue (-20.0f);
    comp.getParam (P::ratioIndex)->setUnnormalisedValue (0.5f); // 2:1
    comp.getParam (P::attackIndex)->setUnnormalisedValue (1.0f);
    comp.getParam (P::releaseIndex)->setUnnormalisedValue (50.0f);
    comp.getParam (P::kneeIndex)->setUnnormalisedValue (0.0f);
    comp.getParam (P::enableEqIndex)->setUnnormalisedValue (0.0f);
    comp.getParam (P::autoMakeupIndex)->setUnnormalisedValue (1.0f);
    comp.getParam (P::autoReleaseIndex)->setUnnormalisedValue (1.0f);
}

/** Times processor p in blocks of state.range (0) beside JUCE's compressor at the same settings. */
void timeDynamics (benchmark::State& state, InternalPlugin& p)
{
    // The size comes from the registration, so a benchmark that calls this needs an Arg. It must
    // reach the processor, the peer and timeEffect alike.
    const int block = (int) state.range (0);
    useBenchTransport (sampleRate);
    prepareAndSettle (p, sampleRate, block);
    juce::MidiBuffer midi;

    // One full-band compressor with a fixed release and no make-up serves as the yardstick for
    // each processor timed here. Its numbers repeat those in setAutomaticCompressor and have to
    // change with them.
    juce::dsp::Compressor<float> peer;
    peer.setThreshold (-20.0f);
    peer.setRatio (2.0f);
    peer.setAttack (1.0f);
    peer.setRelease (50.0f);
    peer.prepare ({ sampleRate, (juce::uint32) block, 2 });

    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { p.processBlock (b, midi); },
        [&] (juce::AudioBuffer<float>& b)
        {
            juce::dsp::AudioBlock<float> audio (b);
            peer.process (juce::dsp::ProcessContextReplacing<float> (audio));
        },
        "juce_compressor", {}, "vst2", block);
}

void BM_CompressorAutomatic (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    CompressorProcessor comp;
    setAutomaticCompressor (comp);
    timeDynamics (state, comp);
}

void BM_MultibandCompressorAutomatic (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    MBandCompressorProcessor mb;

    // Every band gets the same settings, so the time covers numBands automatic compressors against
    // the single peer.
    for (int band = 0; band < MBandCompressorProcessor::numBands; ++band)
        setAutomaticCompressor (mb.getCompressor (band));

    timeDynamics (state, mb);
}

void BM_MirelockWetPathWithoutResponse (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    // No parameter is changed and no response is loaded, so the effect runs as constructed.
    MirelockProcessor mirelock;
    timeDynamics (state, mirelock);
}

void BM_TessalineAutomatic (benchmark::State& state)
{
    using T = TessalineAP::Param;
    block_bench::useTemporaryDataFolders();
    TessalineAP fx;
    // Just the crossovers and the two automatic switches are set; threshold, ratio and times are
    // not matched to the peer's.
    fx.getParam (T::loCrossoverIndex)->setUnnormalisedValue (200.0f);
    fx.getParam (T::hiCrossoverIndex)->setUnnormalisedValue (4000.0f);
    fx.getParam (T::autoMakeupIndex)->setUnnormalisedValue (1.0f);
    fx.getParam (T::autoReleaseIndex)->setUnnormalisedValue (1.0f);
    timeDynamics (state, fx);
}
} // namespace

// With manual time the reported figure is what the benchmark sets on its state, which leaves the
// setup above out of it.
BENCHMARK (BM_CompressorDetectorEqOff)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_CompressorDetectorEqOn)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_QuindleFourDefaultBands)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_QuindleTenBandsSlope96)->UseManualTime()->Unit (benchmark::kMillisecond);
// The argument is the block size in samples. At 48 kHz the make-up's 10 ms are 480 samples: 15
// blocks of 32, but less than one block of 512.
BENCHMARK (BM_CompressorAutomatic)->Arg (32)->Arg (512)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_MultibandCompressorAutomatic)->Arg (32)->Arg (512)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_MirelockWetPathWithoutResponse)->Arg (32)->Arg (512)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TessalineAutomatic)->Arg (32)->Arg (512)->UseManualTime()->Unit (benchmark::kMillisecond);
