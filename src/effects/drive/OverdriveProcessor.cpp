#include "OverdriveProcessor.h"

#include "processor/MemberSessions.h"

#include <cmath>

namespace
{
constexpr int scopeDecimation = 10;
// 0 dB's place on the linear -100..24 axis; the skew then reads it as about +16 dB.
constexpr float preGainStart = 100.0f / 124.0f;

float decibelsToGain (float db) noexcept { return db > -100.0f ? std::pow (10.0f, 0.05f * db) : 0.0f; }

MidiParam& addPercent (InternalPlugin& p, const char* name)
{
    auto& param = p.addParam (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 100.0f)));
    param.setUnits ("%");
    param.setUnnormalisedValue (0.0f);
    return param;
}

/** A host's NaN or infinity would stay in the filters' state for good: it enters as silence. */
void zeroNonFinite (juce::AudioBuffer<float>& b) noexcept
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
    {
        float* x = b.getWritePointer (ch);

        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (x[i]))
                x[i] = 0.0f;
    }
}
} // namespace

OverdriveProcessor::OverdriveProcessor()
    : InternalPlugin (stereoInOut())
{
    getEnabledParam().setUnnormalisedValue (0.0f);
    getEnabledParam().setDefaultValue (0.0f, true); // a reset leaves it off, as it starts
    uniqueId = effectTypeId;

    addParam (std::make_unique<MidiParam> (getEnabledParam()));
    addParam (std::make_unique<MidiParam> (getMixParam())).setDefaultValue (1.0f, true);

    auto& preGain = addParam (std::make_unique<MidiParam> ("Pre Gain", juce::NormalisableRange<float> (-100.0f, 24.0f)));
    preGain.setParamName ("Drive");
    imposePreGainRange (preGain);
    preGain.setValueInternal (preGainStart, false);

    addPercent (*this, "Fatten").setSkewForCentre (25.0);

    for (const char* name : { "Dist B", "Dist C", "Dist D", "Dist E" })
        addPercent (*this, name);

    using EQ = MultiBandEQProcessor::Param;
    const std::pair<int, const char*> tone[] { { EQ::lowIndex, "Lo" }, { EQ::midIndex, "Mid" }, { EQ::midHiIndex, "Mid-Hi" }, { EQ::hiIndex, "Hi" } };

    for (const auto& [index, shown] : tone)
        addParam (std::make_unique<MidiParam> (*toneEqualiser.getParam (index))).setParamName (shown);

    using C = CompressorProcessor::Param;
    addParam (std::make_unique<MidiParam> (*compressor.getParam (C::thresholdIndex))).setParamName ("Threshold");
    addParam (std::make_unique<MidiParam> (*compressor.getParam (C::ratioIndex))).setParamName ("Ratio");

    auto& postGain = addParam (std::make_unique<MidiParam> ("Gain", juce::NormalisableRange<float> (0.0f, 24.0f)));
    postGain.setParamName ("Post Gain");
    postGain.setUnits ("dB");
    postGain.setUnnormalisedValue (0.0f);

    compressor.setUsesDefaultPreset (false);
    toneEqualiser.setUsesDefaultPreset (false);

    compressor.getParam (C::autoReleaseIndex)->setValueInternal (0.0f, false);
    compressor.getParam (C::attackIndex)->setUnnormalisedValue (15.0f);
    compressor.getParam (C::releaseIndex)->setUnnormalisedValue (350.0f);
    compressor.getParam (C::softClipIndex)->setValueInternal (0.0f, false);
    compressor.getParam (C::lookaheadIndex)->setValueInternal (0.0f, false);
    compressor.getParam (C::kneeIndex)->setValueInternal (0.5f, false);

    scopeQueue = new LockFreeQueue();
    scopeQueue->setSize (1000);

    registerParameters();
}

OverdriveProcessor::~OverdriveProcessor()
{
    stopWorkerThreads();
}

void OverdriveProcessor::imposePreGainRange (MidiParam& preGain)
{
    preGain.setUnits ("dB");
    preGain.setRange (-100.0f, 24.0f);
    preGain.setCurrentRange (-100.0f, 24.0f);
    preGain.setSkewForCentre (0.0);
    // Given in units: the value object keeps defaults off the skew, so a host's reset
    // lands where a fresh instance starts.
    preGain.setDefaultValue (preGain.getNormalisableRange().convertFrom0to1 (preGainStart), false);
}

void OverdriveProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    compressor.setPlayHead (newPlayHead);
    toneEqualiser.setPlayHead (newPlayHead);
}

//==============================================================================
void OverdriveProcessor::saveExtraState (juce::ValueTree tree)
{
    member_sessions::write (tree, { &compressor, &toneEqualiser });
}

void OverdriveProcessor::loadExtraState (juce::ValueTree tree)
{
    member_sessions::apply (tree, { &compressor, &toneEqualiser });

    imposePreGainRange (*getParam (preGainIndex));
}

//==============================================================================
void OverdriveProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    maxBlock = juce::jmax (1, maxBlock);
    preparedBlock = maxBlock;
    setPlayConfigDetails (2, 2, sampleRate, maxBlock);

    for (auto* b : { &harmonicSum, &workBuffer })
        b->setSize (2, maxBlock, false, true, true);

    for (auto* member : std::initializer_list<InternalPlugin*> { &compressor, &toneEqualiser })
    {
        member->setPlayConfigDetails (2, 2, sampleRate, maxBlock);
        member->prepareToPlay (sampleRate, maxBlock);
    }

    dcBlocker.prepare (sampleRate, 5.0);

    harmonicOversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) 2, (size_t) 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    harmonicOversampler->initProcessing ((size_t) maxBlock);
    harmonicsRan = false;

    fattenOversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) 2, fattenOversamplingOrder, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    fattenOversampler->initProcessing ((size_t) maxBlock);
    fattenRan = false;

    const int ramp = (int) std::floor (0.005 * sampleRate);
    fattenLevel.reset (ramp);
    fattenLevel.setCurrentAndTargetValue (getParam (fattenIndex)->getValue());

    for (int s = 0; s < numStages; ++s)
    {
        stageLevels[(size_t) s].reset (ramp);
        stageLevels[(size_t) s].setCurrentAndTargetValue (getParam (distBIndex + s)->getValue());
    }
}

void OverdriveProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (getParam (enabledIndex)->getModulatedValue() == 0.0f || preparedBlock == 0)
        return;

    // Blocks longer than prepared run in prepared-size pieces: nothing is resized here.
    for (int start = 0; start < buffer.getNumSamples(); start += preparedBlock)
        processPiece (buffer, start, juce::jmin (preparedBlock, buffer.getNumSamples() - start), midi);
}

void OverdriveProcessor::applyFatten (juce::AudioBuffer<float>& work, int n) noexcept
{
    // A soft saturation whose knee sharpens with the amount, run oversampled: at the base
    // rate its harmonics of a 7 kHz tone fold back only 23-29 dB down.
    fattenLevel.setTargetValue (getParam (fattenIndex)->getValue());
    const bool runs = fattenLevel.isSmoothing() || fattenLevel.getTargetValue() > 0.0f;

    if (! runs || fattenOversampler == nullptr)
    {
        fattenRan = false;
        return;
    }

    if (! fattenRan)
        fattenOversampler->reset();

    fattenRan = true;
    juce::dsp::AudioBlock<float> block (work.getArrayOfWritePointers(), 2, (size_t) n);
    auto up = fattenOversampler->processSamplesUp (block);
    constexpr int factor = 1 << fattenOversamplingOrder;
    float* l = up.getChannelPointer (0);
    float* r = up.getChannelPointer (1);

    for (int i = 0; i < n; ++i)
    {
        const float amount = fattenLevel.getNextValue();

        for (int j = i * factor; j < (i + 1) * factor; ++j)
        {
            l[j] = fatten (l[j], amount);
            r[j] = fatten (r[j], amount);
        }
    }

    fattenOversampler->processSamplesDown (block);
}

namespace
{
/** Each stage's level for the sum of the 2nd to 5th Chebyshev polynomials. */
using StageGains = std::array<float, OverdriveProcessor::numStages>;

/** The stages' polynomials of x, weighted by their levels, with x held to -1..1 where
    the polynomials are bounded. */
inline float weightedHarmonics (float x, const StageGains& g) noexcept
{
    x = juce::jlimit (-1.0f, 1.0f, x);
    const float x2 = x * x;
    return g[0] * (2.0f * x2) + g[1] * (x * (4.0f * x2 - 3.0f)) + g[2] * (x2 * (8.0f * x2 - 8.0f))
           + g[3] * (x * (x2 * (16.0f * x2 - 20.0f) + 5.0f));
}

void shapeRun (float* x, int n, const StageGains& g) noexcept
{
    for (int j = 0; j < n; ++j)
        x[j] = weightedHarmonics (x[j], g);
}
} // namespace

void OverdriveProcessor::addHarmonics (const juce::AudioBuffer<float>& work, juce::AudioBuffer<float>& sum, int n) noexcept
{
    bool anyActive = false, anySmoothing = false;
    StageGains gains {};

    for (int s = 0; s < numStages; ++s)
    {
        auto& level = stageLevels[(size_t) s];
        level.setTargetValue (getParam (distBIndex + s)->getValue());
        stageActive[(size_t) s] = level.isSmoothing() || level.getCurrentValue() > 0.0f;
        anyActive = anyActive || stageActive[(size_t) s];
        anySmoothing = anySmoothing || level.isSmoothing();
        gains[(size_t) s] = level.getCurrentValue();
    }

    if (! anyActive || harmonicOversampler == nullptr)
    {
        harmonicsRan = false;
        return;
    }

    if (! harmonicsRan)
        harmonicOversampler->reset();

    harmonicsRan = true;

    for (int ch = 0; ch < 2; ++ch)
        sum.copyFrom (ch, 0, work, ch, 0, n);

    juce::dsp::AudioBlock<float> block (sum.getArrayOfWritePointers(), 2, (size_t) n);
    auto up = harmonicOversampler->processSamplesUp (block);
    constexpr int factor = 4;
    float* l = up.getChannelPointer (0);
    float* r = up.getChannelPointer (1);

    if (! anySmoothing)
    {
        shapeRun (l, n * factor, gains);
        shapeRun (r, n * factor, gains);
    }
    else
    {
        // A moving level steps once per sample of the base rate, as the knob's ramp does.
        for (int i = 0; i < n; ++i)
        {
            for (int s = 0; s < numStages; ++s)
                gains[(size_t) s] = stageLevels[(size_t) s].getNextValue();

            shapeRun (l + i * factor, factor, gains);
            shapeRun (r + i * factor, factor, gains);
        }
    }

    harmonicOversampler->processSamplesDown (block);
}

void OverdriveProcessor::processPiece (juce::AudioBuffer<float>& buffer, int start, int n, juce::MidiBuffer& midi)
{
    const int channels = juce::jmin (2, buffer.getNumChannels());
    juce::AudioBuffer<float> work (workBuffer.getArrayOfWritePointers(), 2, n);
    juce::AudioBuffer<float> sum (harmonicSum.getArrayOfWritePointers(), 2, n);

    const float preGain = decibelsToGain (getParam (preGainIndex)->getModulatedValue());

    for (int ch = 0; ch < 2; ++ch)
    {
        if (ch < channels)
            work.copyFrom (ch, 0, buffer, ch, start, n);
        else
            work.clear (ch, 0, n);
    }

    zeroNonFinite (work);

    if (! buffer.hasBeenCleared())
        work.applyGain (preGain);

    applyFatten (work, n);

    sum.clear();
    addHarmonics (work, sum, n);

    for (int ch = 0; ch < 2; ++ch)
    {
        work.addFrom (ch, 0, sum, ch, 0, n);
        dcBlocker.process (ch, work.getWritePointer (ch), n);
    }

    toneEqualiser.processBlock (work, midi);
    compressor.processBlock (work, midi);

    const float postGain = decibelsToGain (getParam (postGainIndex)->getModulatedValue());

    if (! work.hasBeenCleared())
        work.applyGain (postGain);

    const float* l = work.getReadPointer (0);
    const float* r = work.getReadPointer (1);

    for (int i = (scopeDecimation - scopePhase % scopeDecimation) % scopeDecimation; i < n; i += scopeDecimation)
        scopeQueue->pushSingle ((l[i] + r[i]) * 0.5f);

    scopePhase = (scopePhase + n) % scopeDecimation;

    for (int ch = 0; ch < channels; ++ch)
        buffer.copyFrom (ch, start, work, ch, 0, n);
}
