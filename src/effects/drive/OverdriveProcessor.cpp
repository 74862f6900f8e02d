/*
 * Distorts audio in a fixed chain: drive gain, soft saturation, added harmonics, DC removal, tone
 * equaliser, compressor, post gain. processInternal cuts a host block into pieces no longer than
 * the prepared size, and processPiece takes each through the chain in a work buffer before copying
 * it back. Both nonlinear steps run oversampled and are skipped while their knobs rest at zero; a
 * flag for each has its oversampler reset when the step starts again. prepareInternal must come
 * first, as it sizes the buffers and sets the ramps.
 */
#include "OverdriveProcessor.h"

#include "processor/MemberSessions.h"
#include "dsp/StereoHalfBandRoundTrip.h"
#include "dsp/VectorMaths.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr int fuzzScopeDecimation = 10;
// 0 dB's place on the linear -100..24 axis; the skew then reads it as about +16 dB.
constexpr float preGainStart = 100.0f / 124.0f;

// The bottom of the range is a true zero, not the 0.00001 that -100 dB would give. Otherwise 20 dB
// is a factor of ten: 24 dB gives about 15.8.
float decibelsToGain (float db) noexcept { return db > -100.0f ? std::pow (10.0f, 0.05f * db) : 0.0f; }

MidiParam& addPercent (InternalPlugin& p, const char* name)
{
    auto& param = p.addParam (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 100.0f)));
    param.setUnits ("%");
    param.setUnnormalisedValue (0.0f);
    return param;
}

using vector_maths::Floats;
using vector_maths::Ints;
using vector_maths::splat;
using vector_maths::UInts;

// Copied through memcpy, so p needs no particular alignment.
inline Floats load (const float* p) noexcept
{
    Floats v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline void store (float* p, Floats v) noexcept { std::memcpy (p, &v, sizeof (v)); }

// Clears the sign bit in each lane.
inline Floats absolute (Floats x) noexcept { return (Floats) ((UInts) x & 0x7fffffffu); }

/** A host's NaN or infinity would stay in the filters' state for good: it enters as silence. */
void zeroNonFinite (juce::AudioBuffer<float>& b, int n) noexcept
{
    // The part that divides into fours; for n = 10 it is 8, and the scalar loop takes the last
    // two.
    const int whole = n & ~3;

    for (int ch = 0; ch < b.getNumChannels(); ++ch)
    {
        float* x = b.getWritePointer (ch);

        // Four at a time: a float is finite unless all its exponent bits are set.
        for (int i = 0; i < whole; i += 4)
        {
            const Floats v = load (x + i);
            store (x + i, ((UInts) v & 0x7f800000u) != 0x7f800000u ? v : Floats {});
        }

        for (int i = whole; i < n; ++i)
            if (! std::isfinite (x[i]))
                x[i] = 0.0f;
    }
}

/** Fatten four floats at a time at one amount, as OverdriveProcessor::fatten. */
struct FattenCurve
{
    // With amount a, the curve is (1 + 12a)x / (1 + 12a|x|). At a = 0 it returns x unchanged, and
    // an input of 1 gives 1 at every amount, so quiet samples rise while full scale stays put: at
    // a = 0.5, 0.1 becomes 0.7 / 1.6, about 0.44.
    explicit FattenCurve (float amount) noexcept
        : gain (splat (1.0f + 12.0f * amount)), knee (splat (12.0f * amount))
    {
    }

    Floats operator() (Floats v) const noexcept { return gain * v / (1.0f + knee * absolute (v)); }

    Floats gain, knee;
};

/** Fatten over count floats (a multiple of four) at one amount. */
void fattenRun (float* x, int count, float amount) noexcept
{
    // The loop writes whole groups of four, so any other count would run past the end of x.
    const FattenCurve curve (amount);

    for (int j = 0; j < count; j += 4)
        store (x + j, curve (load (x + j)));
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

    // Their order matters: addHarmonics and prepareInternal read them as distBIndex + s, and s
    // also picks the polynomial, from the 2nd for Dist B to the 5th for Dist E.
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

    // These compressor settings get no knob among this effect's parameters. They are starting
    // values only, since loadExtraState applies the compressor's stored session over them.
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
    // Done in the destructor's body because the members are still alive here; they are destroyed
    // once it returns.
    stopWorkerThreads();
}

// Shared by the constructor and loadExtraState, so the knob has the same scale whatever a session
// brought. The skew must be set before the default is converted: with 0 dB at the knob's centre,
// preGainStart reads as about 16 dB, while on the unskewed range it would come out as 0 dB.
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

// The compressor and equaliser are called directly from processPiece, so they get the play head
// only by its being passed on here.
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
    // At least 1, because processInternal steps by this value and takes 0 to mean not yet
    // prepared.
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

    // The 2 must agree with the four-times frames that addHarmonics steps through when a level
    // moves; change both together.
    harmonicOversampler.prepare (2, maxBlock);
    harmonicsRan = false;
    fattenOversampler.prepare ((int) fattenOversamplingOrder, maxBlock);
    fattenRan = false;

    // 5 ms in base-rate samples, 240 at 48 kHz. Current and target are then set together, so
    // playback starts at the knobs' positions instead of gliding to them.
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
    // Switched off or not yet prepared, the effect leaves the buffer as it came.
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
    // The target alone is not enough: a knob just turned to zero still has its ramp to finish, and
    // stopping at once would click.
    const bool runs = fattenLevel.isSmoothing() || fattenLevel.getTargetValue() > 0.0f;

    if (! runs)
    {
        fattenRan = false;
        return;
    }

    // After a pause the filters still hold audio from before it, which would leak into the new
    // block.
    if (! fattenRan)
        fattenOversampler.reset();

    fattenRan = true;
    float* l = work.getWritePointer (0);
    float* r = work.getWritePointer (1);

    if (! fattenLevel.isSmoothing())
    {
        // With the amount settled, one curve serves the whole block and up, shape and down happen
        // in a single call.
        fattenOversampler.process (l, r, l, r, n, FattenCurve (fattenLevel.getTargetValue()));
        return;
    }

    // The samples are shaped in place in the oversampler's own storage, which down then reads;
    // that is why down is given no pointer to them.
    float* up = fattenOversampler.up (l, r, n);
    // Interleaved frames: both channels of one base-rate sample are 2 x factor floats in a row.
    constexpr int span = 2 << fattenOversamplingOrder;

    // The amount moves once per base-rate sample, so the ramp lasts 5 ms whatever the oversampling
    // factor.
    for (int i = 0; i < n; ++i)
        fattenRun (up + i * span, span, fattenLevel.getNextValue());

    fattenOversampler.down (l, r, n);
}

namespace
{
/** Each stage's level for the sum of the 2nd to 5th Chebyshev polynomials. */
using StageGains = std::array<float, OverdriveProcessor::numStages>;

/** The stages' polynomials four floats at a time, weighted by their levels, with x held
    to -1..1 where the polynomials are bounded. */
struct StageCurves
{
    explicit StageCurves (const StageGains& g) noexcept
        : g0 (splat (g[0])), g1 (splat (g[1])), g2 (splat (g[2])), g3 (splat (g[3]))
    {
    }

    // The even polynomials go without their constants (-1 in the 2nd, +1 in the 4th), so silence
    // gives exactly zero at any level. For v = 0.5 the four terms are 0.5, -1, -1.5 and 0.5 before
    // weighting.
    Floats operator() (Floats v) const noexcept
    {
        // Drive can push samples well past full scale, where the polynomials explode: at 2 the 5th
        // would already give 362.
        v = v < -1.0f ? splat (-1.0f) : v;
        v = 1.0f < v ? splat (1.0f) : v;
        const Floats v2 = v * v;
        return g0 * (2.0f * v2) + g1 * (v * (4.0f * v2 - 3.0f)) + g2 * (v2 * (8.0f * v2 - 8.0f)) + g3 * (v * (v2 * (16.0f * v2 - 20.0f) + 5.0f));
    }

    Floats g0, g1, g2, g3;
};

/** The stages' curves over n floats (a multiple of four). */
void shapeRun (float* x, int n, const StageGains& g) noexcept
{
    const StageCurves curves (g);

    for (int j = 0; j < n; j += 4)
        store (x + j, curves (load (x + j)));
}
} // namespace

// Writes only the harmonics into sum and leaves work as it is, so the direct signal does not pass
// through this oversampler. The caller must hand over a cleared sum, because with no stage active
// the method returns without touching it.
void OverdriveProcessor::addHarmonics (const juce::AudioBuffer<float>& work, juce::AudioBuffer<float>& sum, int n) noexcept
{
    bool anyActive = false, anySmoothing = false;
    StageGains gains {};

    for (int s = 0; s < numStages; ++s)
    {
        auto& level = stageLevels[(size_t) s];
        level.setTargetValue (getParam (distBIndex + s)->getValue());
        // A stage fading to zero counts as active until its ramp ends.
        stageActive[(size_t) s] = level.isSmoothing() || level.getCurrentValue() > 0.0f;
        anyActive = anyActive || stageActive[(size_t) s];
        anySmoothing = anySmoothing || level.isSmoothing();
        gains[(size_t) s] = level.getCurrentValue();
    }

    if (! anyActive)
    {
        harmonicsRan = false;
        return;
    }

    if (! harmonicsRan)
        harmonicOversampler.reset();

    harmonicsRan = true;
    float* l = sum.getWritePointer (0);
    float* r = sum.getWritePointer (1);

    // One moving level sends all four through the per-sample path below; settled ones just return
    // the same value at each step.
    if (! anySmoothing)
    {
        harmonicOversampler.process (work.getReadPointer (0), work.getReadPointer (1), l, r, n, StageCurves (gains));
        return;
    }

    float* up = harmonicOversampler.up (work.getReadPointer (0), work.getReadPointer (1), n);
    constexpr int span = 2 * 4; // interleaved frames of one base-rate sample

    // A moving level steps once per sample of the base rate, as the knob's ramp does.
    for (int i = 0; i < n; ++i)
    {
        for (int s = 0; s < numStages; ++s)
            gains[(size_t) s] = stageLevels[(size_t) s].getNextValue();

        shapeRun (up + i * span, span, gains);
    }

    harmonicOversampler.down (l, r, n);
}

void OverdriveProcessor::processPiece (juce::AudioBuffer<float>& buffer, int start, int n, juce::MidiBuffer& midi)
{
    const int channels = juce::jmin (2, buffer.getNumChannels());
    // Views onto the prepared buffers, cut to n samples, so no sample memory is allocated here.
    // This relies on n being at most preparedBlock.
    juce::AudioBuffer<float> work (workBuffer.getArrayOfWritePointers(), 2, n);
    juce::AudioBuffer<float> sum (harmonicSum.getArrayOfWritePointers(), 2, n);

    const float preGain = decibelsToGain (getParam (preGainIndex)->getModulatedValue());

    for (int ch = 0; ch < 2; ++ch)
    {
        // The chain runs on two channels throughout; a mono input gets a silent right one, which
        // is not copied back at the end.
        if (ch < channels)
            work.copyFrom (ch, 0, buffer, ch, start, n);
        else
            work.clear (ch, 0, n);
    }

    zeroNonFinite (work, n);

    // The input's flag is asked, not work's: zeroNonFinite takes write pointers, which drops the
    // cleared mark on work.
    if (! buffer.hasBeenCleared())
        work.applyGain (preGain);

    applyFatten (work, n);

    // The buffer still holds the previous piece's harmonics, and they would be added again
    // whenever every stage is at zero.
    sum.clear();
    addHarmonics (work, sum, n);

    for (int ch = 0; ch < 2; ++ch)
        work.addFrom (ch, 0, sum, ch, 0, n);

    // Needed after the harmonics because the even polynomials shift the signal's mean: a
    // full-scale sine through 2x² averages 1.
    dcBlocker.process (work.getWritePointer (0), work.getWritePointer (1), n);

    toneEqualiser.processBlock (work, midi);
    compressor.processBlock (work, midi);

    // Applied after the compressor, so this knob changes loudness only, whereas the drive also
    // changes how far the signal passes the threshold.
    const float postGain = decibelsToGain (getParam (postGainIndex)->getModulatedValue());

    if (! work.hasBeenCleared())
        work.applyGain (postGain);

    const float* l = work.getReadPointer (0);
    const float* r = work.getReadPointer (1);

    // Starts where the last piece left off, so the spacing of ten holds across pieces. With
    // scopePhase 3 and n = 512 it takes 7, 17 up to 507; the phase becomes 5, and the next piece
    // starts at 5, ten samples after 507.
    for (int i = (fuzzScopeDecimation - scopePhase % fuzzScopeDecimation) % fuzzScopeDecimation; i < n; i += fuzzScopeDecimation)
        scopeQueue->pushSingle ((l[i] + r[i]) * 0.5f);

    scopePhase = (scopePhase + n) % fuzzScopeDecimation;

    for (int ch = 0; ch < channels; ++ch)
        buffer.copyFrom (ch, start, work, ch, 0, n);
}
