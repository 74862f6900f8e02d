// The compressor (detector equaliser off and on) beside JUCE's compressor at the
// same settings, and the parametric equaliser (four default bands, then ten at
// slope 96) beside four JUCE state-variable filters.

#include "EffectBenchSupport.h"

#include "effects/dynamics/CompressorProcessor.h"
#include "effects/eq/QuindleEQAP.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
using namespace effect_bench;
using P = CompressorProcessor::Param;

void runCompressor (benchmark::State& state, bool withEq)
{
    block_bench::useTemporaryDataFolders();
    getSharedData()->deviceSetup.sampleRate = sampleRate;
    CompressorProcessor comp;
    comp.getParam (P::thresholdIndex)->setUnnormalisedValue (-20.0f);
    comp.getParam (P::ratioIndex)->setUnnormalisedValue (0.5f); // 2:1
    comp.getParam (P::attackIndex)->setUnnormalisedValue (1.0f);
    comp.getParam (P::releaseIndex)->setUnnormalisedValue (50.0f);
    comp.getParam (P::kneeIndex)->setUnnormalisedValue (0.0f);
    comp.getParam (P::enableEqIndex)->setUnnormalisedValue (withEq ? 1.0f : 0.0f);
    comp.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    comp.prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;

    juce::dsp::Compressor<float> peer;
    peer.setThreshold (-20.0f);
    peer.setRatio (2.0f);
    peer.setAttack (1.0f);
    peer.setRelease (50.0f);
    peer.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });

    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { comp.processBlock (b, midi); },
        [&] (juce::AudioBuffer<float>& b)
        {
            juce::dsp::AudioBlock<float> block (b);
            peer.process (juce::dsp::ProcessContextReplacing<float> (block));
        },
        "juce_compressor");
}

void BM_CompressorDetectorEqOff (benchmark::State& state) { runCompressor (state, false); }
void BM_CompressorDetectorEqOn (benchmark::State& state) { runCompressor (state, true); }

void runQuindle (benchmark::State& state, int bands, float slope)
{
    block_bench::useTemporaryDataFolders();
    QuindleEQAP eq;

    for (int b = 0; b < QuindleEQAP::numBands; ++b)
    {
        eq.getBand (b)->bandSet = b < bands;
        eq.getBand (b)->bandEnabled = b < bands;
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
        peer[i].prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    }

    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { eq.processBlock (b, midi); },
        [&] (juce::AudioBuffer<float>& b)
        {
            juce::dsp::AudioBlock<float> block (b);

            for (auto& f : peer)
                f.process (juce::dsp::ProcessContextReplacing<float> (block));
        },
        "juce_4_tpt");
}

void BM_QuindleFourDefaultBands (benchmark::State& state) { runQuindle (state, 4, 12.0f); }
void BM_QuindleTenBandsSlope96 (benchmark::State& state) { runQuindle (state, 10, 96.0f); }
} // namespace

BENCHMARK (BM_CompressorDetectorEqOff)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_CompressorDetectorEqOn)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_QuindleFourDefaultBands)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_QuindleTenBandsSlope96)->UseManualTime()->Unit (benchmark::kMillisecond);
