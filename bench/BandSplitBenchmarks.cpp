// The band-split effects per sample at 48 kHz stereo in 512-sample blocks: the
// crossover equaliser beside a three-way juce::dsp::LinkwitzRileyFilter tree (and
// Debian's 3BandEQ hosted in our chain), the graphic equaliser with all 31 bands
// and with half of them silent beside a floor of 60 juce::dsp::IIR::Filter per
// channel, and the multiband compressor beside a Linkwitz-Riley split into three
// juce::dsp::Compressor.

#include "EffectBenchSupport.h"

#include "effects/dynamics/MBandCompressorProcessor.h"
#include "effects/eq/CrossoverEqualiser.h"
#include "effects/eq/GraphicEQProcessor.h"
#include "effects/eq/MultiBandEQProcessor.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
using namespace effect_bench;
using P = CompressorProcessor::Param;

// Called before any processor is built. The folders are set before getSharedData() is asked for,
// because shared state is loaded from them.
void useBenchRate()
{
    block_bench::useTemporaryDataFolders();
    getSharedData()->deviceSetup.sampleRate = sampleRate;
}

/** Four bands from three Linkwitz-Riley splits, the lower bands through the upper
    splits' all-passes, each band scaled and summed: the usual flat crossover tree. */
struct PeerCrossoverTree
{
    PeerCrossoverTree()
    {
        // The middle frequency is the geometric mean of the outer two: the square root of 200 x
        // 8000 is about 1264.9.
        const float frequencies[] { 200.0f, 1264.9f, 8000.0f };

        for (size_t i = 0; i < 3; ++i)
        {
            splits[i].setCutoffFrequency (frequencies[i]);
            splits[i].prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
        }

        for (size_t i = 0; i < 3; ++i)
        {
            allPasses[i].setType (juce::dsp::LinkwitzRileyFilterType::allpass);
            // Filters 0 and 1 sit at 1264.9 and 8000 Hz for the low band, and filter 2 sits at
            // 8000 Hz again for the mid band.
            allPasses[i].setCutoffFrequency (i == 2 ? frequencies[2] : frequencies[i + 1]);
            allPasses[i].prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
        }
    }

    // Works sample by sample in place. The filters keep separate state for each channel, so the
    // channels can be run one after the other.
    void process (juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            float* x = b.getWritePointer (ch);

            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                float low, rest, mid, rest2, midHi, high;
                // The splits are chained: each one divides what the previous one left above its
                // frequency, so only the two upper bands pass through all three.
                splits[0].processSample (ch, x[i], low, rest);
                splits[1].processSample (ch, rest, mid, rest2);
                splits[2].processSample (ch, rest2, midHi, high);
                // The low band skipped the splits at 1264.9 and 8000 Hz, so it takes their phase
                // shift from two all-passes. Without them the bands would be out of step and
                // partly cancel around the crossovers when summed.
                low = allPasses[1].processSample (ch, allPasses[0].processSample (ch, low));
                // The mid band skipped only the 8000 Hz split. It needs its own filter although
                // filter 1 has the same frequency, because that one holds the low band's state.
                mid = allPasses[2].processSample (ch, mid);
                x[i] = gains[0] * low + gains[1] * mid + gains[2] * midHi + gains[3] * high;
            }
        }
    }

    std::array<juce::dsp::LinkwitzRileyFilter<float>, 3> splits, allPasses;
    std::array<float, 4> gains { 1.0f, 0.5f, 0.8f, 1.2f };
};

void BM_CrossoverEqualiser (benchmark::State& state)
{
    useBenchRate();
    CrossoverEqualiser eq;
    eq.setFrequencies (200.0f, 8000.0f);
    eq.prepare (sampleRate, blockSize);
    // The same four values as the peer's gains, so both sides produce a comparable mix. Change the
    // two lists together.
    const float gains[] { 1.0f, 0.5f, 0.8f, 1.2f };

    for (int band = 0; band < 4; ++band)
        eq.setBandGain (band, gains[band]);

    PeerCrossoverTree peer;
    ChainedPlugin hosted;
    // The plugin may not be installed. If loading fails, an empty BlockWork is passed below in
    // place of the hosted run.
    const bool haveHosted = hosted.load (vst2Description ("/usr/lib/vst/3BandEQ-vst.so"));

    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { eq.process (b); }, [&] (juce::AudioBuffer<float>& b) { peer.process (b); },
        "juce_lr_tree", haveHosted ? BlockWork ([&] (juce::AudioBuffer<float>& b) { hosted.process (b); }) : BlockWork(),
        "hosted_3BandEQ");
}

void BM_MultiBandEQProcessor (benchmark::State& state)
{
    useBenchRate();
    MultiBandEQProcessor eq;
    eq.getParam (MultiBandEQProcessor::midIndex)->setUnnormalisedValue (-6.0f);
    // Channel counts, rate and block size are declared before prepareToPlay(), which allows the
    // processor to prepare for the layout it will be given.
    eq.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    eq.prepareToPlay (sampleRate, blockSize);
    // Keeps the message loop running until the processor reports that it is no longer busy, for up
    // to three seconds, so that its preparation is not timed with the blocks.
    pumpUntil ([&] { return ! eq.isBusy(); }, 3000);
    juce::MidiBuffer midi;
    PeerCrossoverTree peer;

    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { eq.processBlock (b, midi); }, [&] (juce::AudioBuffer<float>& b) { peer.process (b); },
        "juce_lr_tree");
}

/** 60 biquads per channel in series: the filtering a 31-band split needs, and nothing else. */
struct PeerBiquadFloor
{
    PeerBiquadFloor()
    {
        for (size_t i = 0; i < filters.size(); ++i)
        {
            const float f = GraphicEQProcessor::bandFrequency ((int) (i / 2), 31);
            filters[i].coefficients = i % 2 == 0 ? juce::dsp::IIR::Coefficients<float>::makeLowPass (sampleRate, f, 0.7071f)
                                                 : juce::dsp::IIR::Coefficients<float>::makeHighPass (sampleRate, f, 0.7071f);
            // Sizes and clears the filter's state for the coefficients just assigned, before the
            // first block arrives.
            filters[i].reset();
        }
    }

    void process (juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            float* x = b.getWritePointer (ch);
            // This filter class handles a single channel, so the block wraps just one channel
            // pointer.
            juce::dsp::AudioBlock<float> block (&x, 1, (size_t) b.getNumSamples());

            // Channel 0 runs filters 0, 2 up to 118 and channel 1 runs 1, 3 up to 119. That is 60
            // each, and no filter's state is shared between channels.
            for (size_t i = (size_t) ch; i < filters.size(); i += 2)
                filters[i].process (juce::dsp::ProcessContextReplacing<float> (block));
        }
    }

    std::array<juce::dsp::IIR::Filter<float>, 120> filters; // 60 per channel, interleaved
};

// Both graphic cases use the same peer with all its filters running, so their ratios can be
// compared directly: what the silent bands save shows as a lower ratio.
void runGraphic (benchmark::State& state, bool halfSilent)
{
    useBenchRate();
    GraphicEQProcessor eq (31);

    // The gains cycle through -2, -1, 0, 1 and 2, so band 4 gets 2 and band 5 starts again at -2.
    // With halfSilent the odd bands get -100 instead, which silences 15 of the 31 and leaves 16
    // sounding.
    for (int i = 0; i < 31; ++i)
        eq.getParam (GraphicEQProcessor::firstBandIndex + i)->setUnnormalisedValue (halfSilent && i % 2 == 1 ? -100.0f : (float) (i % 5) - 2.0f);

    eq.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    eq.prepareToPlay (sampleRate, blockSize);
    // Timing must wait for this, since the gains and the preparation above may still be taking
    // effect on other threads or in posted messages.
    pumpUntil ([&] { return ! eq.isBusy(); }, 3000);
    juce::MidiBuffer midi;
    PeerBiquadFloor peer;

    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { eq.processBlock (b, midi); }, [&] (juce::AudioBuffer<float>& b) { peer.process (b); },
        "juce_60_biquads");
}

void BM_GraphicEQAllBands (benchmark::State& state) { runGraphic (state, false); }
void BM_GraphicEQHalfSilent (benchmark::State& state) { runGraphic (state, true); }

/** A Linkwitz-Riley split at 200 Hz and 8 kHz into three compressors at the same settings. */
struct PeerMultibandCompressor
{
    PeerMultibandCompressor()
    {
        const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };
        low.setCutoffFrequency (200.0f);
        high.setCutoffFrequency (8000.0f);
        // The low band does not pass through the 8 kHz split, so this all-pass gives it the same
        // phase shift before the bands are summed.
        lowAllPass.setType (juce::dsp::LinkwitzRileyFilterType::allpass);
        lowAllPass.setCutoffFrequency (8000.0f);

        for (auto* f : { &low, &high, &lowAllPass })
            f->prepare (spec);

        for (auto& c : compressors)
        {
            c.setThreshold (-20.0f);
            c.setRatio (2.0f);
            c.setAttack (1.0f);
            c.setRelease (50.0f);
            c.prepare (spec);
        }

        // Allocated once here so that process() need not allocate. A block longer than blockSize
        // would run past the end of these buffers.
        for (auto& b : bands)
            b.setSize (2, blockSize);
    }

    // Splits the input into three band buffers, compresses each one in stereo and adds them back
    // into b.
    void process (juce::AudioBuffer<float>& b)
    {
        const int n = b.getNumSamples();

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* x = b.getReadPointer (ch);
            float* lo = bands[0].getWritePointer (ch);
            float* mid = bands[1].getWritePointer (ch);
            float* hi = bands[2].getWritePointer (ch);

            for (int i = 0; i < n; ++i)
            {
                float rest;
                low.processSample (ch, x[i], lo[i], rest);
                high.processSample (ch, rest, mid[i], hi[i]);
                // Applied in place, after the first split has written the low band's sample.
                lo[i] = lowAllPass.processSample (ch, lo[i]);
            }
        }

        // b is both input and output, so it may be cleared only now that both channels have been
        // split into the bands.
        b.clear();

        for (size_t k = 0; k < 3; ++k)
        {
            // Covers the n samples of this block rather than the whole band buffer, whose
            // remainder may hold older samples.
            juce::dsp::AudioBlock<float> block (bands[k].getArrayOfWritePointers(), 2, (size_t) n);
            compressors[k].process (juce::dsp::ProcessContextReplacing<float> (block));

            for (int ch = 0; ch < 2; ++ch)
                b.addFrom (ch, 0, bands[k], ch, 0, n);
        }
    }

    juce::dsp::LinkwitzRileyFilter<float> low, high, lowAllPass;
    std::array<juce::dsp::Compressor<float>, 3> compressors;
    std::array<juce::AudioBuffer<float>, 3> bands;
};

void BM_MultibandCompressor (benchmark::State& state)
{
    useBenchRate();
    MBandCompressorProcessor mb;

    for (int band = 0; band < 3; ++band)
    {
        auto& c = mb.getCompressor (band);
        // Threshold, ratio, attack and release match the peer's constructor and have to change
        // with it. The ratio is entered here as its inverse, so 0.5 corresponds to the peer's 2.0.
        c.getParam (P::thresholdIndex)->setUnnormalisedValue (-20.0f);
        c.getParam (P::ratioIndex)->setUnnormalisedValue (0.5f); // 2:1
        c.getParam (P::attackIndex)->setUnnormalisedValue (1.0f);
        c.getParam (P::releaseIndex)->setUnnormalisedValue (50.0f);
        // The peer's compressor bends sharply at the threshold and has no equaliser, so the knee
        // is set to zero and the equaliser is switched off to compare like with like.
        c.getParam (P::kneeIndex)->setUnnormalisedValue (0.0f);
        c.getParam (P::enableEqIndex)->setUnnormalisedValue (0.0f);
    }

    mb.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    mb.prepareToPlay (sampleRate, blockSize);
    pumpUntil ([&] { return ! mb.isBusy(); }, 3000);
    juce::MidiBuffer midi;
    PeerMultibandCompressor peer;

    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { mb.processBlock (b, midi); }, [&] (juce::AudioBuffer<float>& b) { peer.process (b); },
        "juce_lr_3_compressors");
}
} // namespace

// With manual time the library takes each round's duration from what the timed code reports, so
// refilling the blocks between rounds can be left out of the result.
BENCHMARK (BM_CrossoverEqualiser)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_MultiBandEQProcessor)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_GraphicEQAllBands)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_GraphicEQHalfSilent)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_MultibandCompressor)->UseManualTime()->Unit (benchmark::kMicrosecond);
