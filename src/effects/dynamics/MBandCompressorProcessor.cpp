/*
 * Splits the input into three bands, compresses them separately and sums them again with the dry
 * signal. A block runs in a fixed order: the crossover frequencies move on, splitIntoBands fills
 * bandScratch, each band's compressor works on its part in place, and the delay lines make up the
 * differences in look-ahead before the mix. The crossover member supplies frequencies and mix,
 * while the filtering itself is done by the splitters. Both scratch buffers, the filters and the
 * delay lines depend on prepareInternal having run first.
 */
#include "MBandCompressorProcessor.h"


#include <cmath>

namespace
{
const char* const bandPrefixes[] = { "Lo", "Mid", "Hi" };
const char* const sessionNames[] = { "lowCompressor", "midCompressor", "highCompressor", "crossover" };

juce::AudioBuffer<float> channelsOf (juce::AudioBuffer<float>& storage, int first, int n) noexcept
{
    // The result refers to the storage's own samples, so work done on it lands in the storage,
    // which must not be resized while the view is in use.
    return { storage.getArrayOfWritePointers() + first, 2, n };
}
} // namespace

void MBandCompressorProcessor::AlignmentDelay::prepare (int maxDelay)
{
    // One sample more than the longest delay, because process() writes a sample before it reads: a
    // delay of 0 then returns the sample just written.
    ring.setSize (2, juce::jmax (1, maxDelay + 1));
    ring.clear();
    writePos = 0;
}

void MBandCompressorProcessor::AlignmentDelay::process (float* const* channels, int numChannels, int n, int delay) noexcept
{
    const int length = ring.getNumSamples();
    // Keeps the read position within one wrap of the ring; a longer request is shortened to what
    // the ring holds.
    delay = juce::jlimit (0, length - 1, delay);
    int w = writePos;

    for (int ch = 0; ch < juce::jmin (2, numChannels); ++ch)
    {
        float* r = ring.getWritePointer (ch);
        float* x = channels[ch];
        // Both channels start from the same position, so they stay aligned; the position is stored
        // once, after the last channel.
        w = writePos;

        for (int i = 0; i < n; ++i)
        {
            r[w] = x[i];
            const int read = w - delay;
            // With a ring of 5, a write position of 1 and a delay of 3, the read position is -2
            // and wraps to 3.
            x[i] = r[read < 0 ? read + length : read];
            w = w + 1 == length ? 0 : w + 1;
        }
    }

    writePos = w;
}

//==============================================================================
MBandCompressorProcessor::MBandCompressorProcessor() : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;

    for (auto* member : std::initializer_list<InternalPlugin*> { &highCompressor, &midCompressor, &lowCompressor, &crossover })
        member->setUsesDefaultPreset (false);

    for (const char* name : { "Lo Mix", "Mid Mix", "Hi Mix" })
        addParam (std::make_unique<MidiParam> (name, *crossover.getParam (MultiBandEQProcessor::mixIndex))).setParamName (name);

    using P = CompressorProcessor::Param;
    const std::pair<const char*, int> controls[] = { { "Threshold", P::thresholdIndex }, { "Ratio", P::ratioIndex },
                                                     { "Attack", P::attackIndex },       { "Release", P::releaseIndex },
                                                     { "Lookahead", P::lookaheadIndex }, { "Gain", P::postGainIndex },
                                                     { "Knee", P::kneeIndex } };

    for (int band = 0; band < numBands; ++band)
        for (const auto& [control, index] : controls)
        {
            // The controls follow one another band by band, seven to a band: counted from "Lo
            // Threshold", "Mid Threshold" is 7 places on and "Mid Ratio" 8. Reordering the table
            // moves the parameter indexes.
            const auto name = juce::String (bandPrefixes[band]) + " " + control;
            addParam (std::make_unique<MidiParam> (name, *getCompressor (band).getParam (index))).setParamName (name);
        }

    // What a session without the members' own settings restores.
    for (int k = 0; k < numBands; ++k)
        constructorSessions[(size_t) k] = getCompressor (k).createSessionTree();

    // The crossover takes the slot after the bands, the same place it has in sessionNames and in
    // the loops of saveExtraState and loadExtraState.
    constructorSessions[numBands] = crossover.createSessionTree();

    registerParameters();
}

MBandCompressorProcessor::~MBandCompressorProcessor()
{
    // The callback uses this object, so a pending latency report has to be dropped before
    // destruction goes on.
    latencyUpdate.cancel();
    stopWorkerThreads();
}

CompressorProcessor& MBandCompressorProcessor::getCompressor (int band) noexcept
{
    // There is no range check: an index other than 0 or 1 yields the high band.
    return band == 0 ? lowCompressor : (band == 1 ? midCompressor : highCompressor);
}

void MBandCompressorProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);

    for (auto* member : std::initializer_list<InternalPlugin*> { &highCompressor, &midCompressor, &lowCompressor, &crossover })
        member->setPlayHead (newPlayHead);
}

//==============================================================================
void MBandCompressorProcessor::saveExtraState (juce::ValueTree tree)
{
    for (int k = 0; k <= numBands; ++k)
    {
        InternalPlugin& member = k < numBands ? static_cast<InternalPlugin&> (getCompressor (k)) : crossover;
        auto child = tree.getOrCreateChildWithName (sessionNames[k], nullptr);
        // Saving into a tree that already holds a session must not add a second one, since
        // loadExtraState reads the first child.
        child.removeAllChildren (nullptr);
        child.removeAllProperties (nullptr);
        child.appendChild (member.createSessionTree(), nullptr);
    }
}

void MBandCompressorProcessor::loadExtraState (juce::ValueTree tree)
{
    for (int k = 0; k <= numBands; ++k)
    {
        InternalPlugin& member = k < numBands ? static_cast<InternalPlugin&> (getCompressor (k)) : crossover;
        // A missing name gives an invalid tree, whose first child is invalid too, so older or
        // partial sessions fall through to the settings captured in the constructor.
        const auto stored = tree.getChildWithName (sessionNames[k]).getChild (0);
        member.applySessionNow (stored.isValid() ? stored : constructorSessions[(size_t) k]);
    }
}

//==============================================================================
int MBandCompressorProcessor::maxLookahead() const noexcept
{
    int longest = 0;

    for (auto* c : { &lowCompressor, &midCompressor, &highCompressor })
        longest = juce::jmax (longest, c->getLookaheadSamples());

    return longest;
}

void MBandCompressorProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    maxBlock = juce::jmax (1, maxBlock);
    rate = sampleRate;

    bandScratch.setSize (2 * (numBands + 1), maxBlock, false, false, true);
    dryScratch.setSize (2, maxBlock, false, false, true);

    for (auto* member : std::initializer_list<InternalPlugin*> { &highCompressor, &midCompressor, &lowCompressor, &crossover })
    {
        // The members run in stereo even when this plugin's buffer is mono; processInternal then
        // feeds both channels from the one input.
        member->setPlayConfigDetails (2, 2, sampleRate, maxBlock);
        member->prepareToPlay (sampleRate, maxBlock);
    }

    // The look-ahead is 10 ms at most, at the shared rate, which may differ from this one.
    const double fastest = juce::jmax (sampleRate, (double) sharedState().deviceSetup.sampleRate);
    // At 44100 Hz this is ceil (463.05) + 1 = 465 samples, a little above the 441 that 10 ms
    // takes.
    const int maxDelay = (int) std::ceil (fastest * 0.0105) + 1;

    for (auto& d : delays)
        d.prepare (maxDelay);

    for (auto& s : splitters)
        s.reset();

    lowFrequency.reset ((int) std::floor (sampleRate * 0.05));
    highFrequency.reset ((int) std::floor (sampleRate * 0.05));
    // Starts at the parameters' present values, so that playback doesn't open with a sweep from
    // the old frequencies.
    lowFrequency.setCurrentAndTargetValue (crossover.getParam (MultiBandEQProcessor::freqLoIndex)->getModulatedValue());
    highFrequency.setCurrentAndTargetValue (crossover.getParam (MultiBandEQProcessor::freqHiIndex)->getModulatedValue());

    // Reported directly here; changes during playback go through latencyUpdate instead.
    wantedLatency.store (maxLookahead());
    setLatencySamples (wantedLatency.load());
}

void MBandCompressorProcessor::splitIntoBands (const juce::AudioBuffer<float>& input, int n) noexcept
{
    const float lo = lowFrequency.getCurrentValue(), hi = highFrequency.getCurrentValue();
    // Sorting keeps the bands in order when the two parameters cross: 5000 and 300 Hz split at 300
    // and then at 5000.
    const float low = juce::jmin (lo, hi), high = juce::jmax (lo, hi);

    splitters[0].setLowPass (rate, low);
    splitters[0].setAllPass (rate, high);
    splitters[1].setHighPass (rate, low);
    splitters[1].setLowPass (rate, high);
    splitters[2].setHighPass (rate, high);

    const int c = input.getNumChannels();
    float* const* ch = bandScratch.getArrayOfWritePointers();
    float* const* low2 = ch;
    float* const* mid2 = ch + 2;
    float* const* high2 = ch + 4;
    float* const* rest2 = ch + 6;

    for (int k = 0; k < 2; ++k)
    {
        juce::FloatVectorOperations::copy (rest2[k], input.getReadPointer (juce::jmin (k, c - 1)), n);
        juce::FloatVectorOperations::copy (low2[k], rest2[k], n);
    }

    // Low: LP(lo) through the high crossover's all-pass; mid: -HP(lo) LP(hi); high: HP(lo) HP(hi).
    splitters[0].applyLowPass (low2, 2, n);
    splitters[0].applyAllPass (low2, 2, n);
    // The high-pass at the lower crossover runs once, in place, and its result feeds both the mid
    // and the high band.
    splitters[1].applyHighPass (rest2, 2, n);

    for (int k = 0; k < 2; ++k)
    {
        // Where low-pass minus high-pass is an all-pass, as in a second-order Linkwitz-Riley pair,
        // this sign makes the three bands add up to the product of both all-passes, which has a
        // flat magnitude. Without it the mid band would work against its neighbours around the
        // crossovers.
        juce::FloatVectorOperations::negate (mid2[k], rest2[k], n);
        juce::FloatVectorOperations::copy (high2[k], rest2[k], n);
    }

    splitters[1].applyLowPass (mid2, 2, n);
    splitters[2].applyHighPass (high2, 2, n);
}

void MBandCompressorProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = juce::jmin (buffer.getNumSamples(), dryScratch.getNumSamples());
    const int c = juce::jmin (2, buffer.getNumChannels());

    if (n <= 0 || c <= 0)
        return;

    lowFrequency.setTargetValue (crossover.getParam (MultiBandEQProcessor::freqLoIndex)->getModulatedValue());
    highFrequency.setTargetValue (crossover.getParam (MultiBandEQProcessor::freqHiIndex)->getModulatedValue());

    if (lowFrequency.isSmoothing() || highFrequency.isSmoothing())
    {
        // The ramps advance by the whole block at once, so the filters take one pair of
        // frequencies per block, the one reached at its end.
        lowFrequency.skip (n);
        highFrequency.skip (n);
    }

    // The dry copy is taken now because the mix at the end overwrites the buffer; a mono input
    // fills both channels.
    for (int k = 0; k < 2; ++k)
        dryScratch.copyFrom (k, 0, buffer, juce::jmin (k, c - 1), 0, n);

    splitIntoBands (buffer, n);

    const int longest = maxLookahead();

    // Compares with the latency last asked for, so a callback is triggered once per change and not
    // once per block.
    if (longest != wantedLatency.load (std::memory_order_relaxed))
    {
        wantedLatency.store (longest);
        latencyUpdate.trigger();
    }

    for (int band = 0; band < numBands; ++band)
    {
        auto& compressor = getCompressor (band);
        auto view = channelsOf (bandScratch, 2 * band, n);
        compressor.processBlock (view, midi);
        // The compressor's output already lags by its own look-ahead, so the delay adds the rest:
        // with look-aheads of 48, 96 and 240 samples the bands wait 192, 144 and 0, and the dry
        // path 240.
        delays[(size_t) band].process (view.getArrayOfWritePointers(), 2, n, longest - compressor.getLookaheadSamples());
    }

    delays[numBands].process (dryScratch.getArrayOfWritePointers(), 2, n, longest);

    auto* mix = crossover.getParam (MultiBandEQProcessor::mixIndex);
    const float wet = mix != nullptr ? juce::jlimit (0.0f, 1.0f, mix->getModulatedValueNormalised()) : 1.0f;

    for (int k = 0; k < c; ++k)
    {
        float* out = buffer.getWritePointer (k);
        // The scaled dry signal replaces the buffer's contents; the bands are then added on top,
        // so this has to come first.
        juce::FloatVectorOperations::multiply (out, dryScratch.getReadPointer (k), 1.0f - wet, n);

        for (int band = 0; band < numBands; ++band)
            juce::FloatVectorOperations::addWithMultiply (out, bandScratch.getReadPointer (2 * band + k), wet, n);
    }
}
