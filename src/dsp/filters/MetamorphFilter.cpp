#include "MetamorphFilter.h"

#include "CutoffRuns.h"
#include "FilterMath.h"
#include "MorphFilter.h"
#include "StereoLanes.h"
#include "base/SharedConstants.h"

#include <complex>
#include <typeinfo>

const std::array<float, 256>& MetamorphFilter::getMelPositionTable()
{
    // Function-local static: built once, safe against concurrent first calls.
    static const auto table = []
    {
        std::array<float, 256> t {};
        const auto& range = SharedConstants::melFrequencyRange();

        for (size_t i = 0; i < t.size(); ++i)
            t[i] = range.convertTo0to1 (20.0f + 19980.0f * (float) i / 255.0f);

        return t;
    }();

    return table;
}

void MetamorphFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    knobResonance = knobDrive = knobOrder = std::numeric_limits<float>::quiet_NaN();
    getMelPositionTable(); // built here, off the audio thread, if no model has built it yet
    setFilterMode (filterMode);
    reset();
}

void MetamorphFilter::reset() noexcept
{
    integrator1.fill (0.0);
    integrator2.fill (0.0);
}

void MetamorphFilter::setFilterMode (int mode) noexcept
{
    filterMode = mode;
    knobResonance = knobDrive = knobOrder = std::numeric_limits<float>::quiet_NaN();
    updateMorphWeights();
}

void MetamorphFilter::setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept
{
    cutoff = newCutoff;
    morph = getMorphAt (juce::jlimit (0.0f, 1.0f, (newCutoff - 20.0f) / 19980.0f) * 255.0f);

    if (FilterMode::isGainMode (filterMode))
    {
        // Shape 0..100 % takes the damping from 0.707 down to 0.307.
        resonance = 0.1f * newDrive;
        gainOrDrive = newResonance;
    }
    else
    {
        resonance = newResonance;
        gainOrDrive = newDrive;
    }

    stageValue = newOrder / 12.0f;
    updateCoefficients();
    knobResonance = newResonance;
    knobDrive = newDrive;
    knobOrder = newOrder;
}

float MetamorphFilter::getMorphAt (float p) noexcept
{
    return getMorphAt (p, getMelPositionTable());
}

float MetamorphFilter::getMorphAt (float p, const std::array<float, 256>& table) noexcept
{
    const auto j = (int) p;
    const auto next = juce::jmin (j + 1, 255);
    const auto position = table[(size_t) j] + (table[(size_t) next] - table[(size_t) j]) * (p - (float) j);
    return juce::jlimit (0.0f, 1.0f, (position - 0.25f) * 2.0f);
}

void MetamorphFilter::setCutoffOnly (float newCutoff, float tablePosition, float g, const std::array<float, 256>& table) noexcept
{
    cutoff = newCutoff;
    morph = getMorphAt (tablePosition, table);
    stageCoefficient.fill (g);

    // Only the morph modes' weights follow the morph.
    if (filterMode == FilterMode::lowBandHigh || filterMode == FilterMode::lowNotchHigh || filterMode == FilterMode::shelfPeakShelf)
        MorphFilter::fillMorphWeights (outputWeights, filterMode, morph);

    updateStageMixes();
}

void MetamorphFilter::updateCoefficients() noexcept
{
    if (sampleRate <= 0.0)
        return;

    const auto rate = (float) sampleRate;
    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, 0.49f * rate);
    const auto g = FilterMath::warp (fc / rate);
    stageCoefficient.fill (g);

    // The stages' count, blends, gains and dampings follow the other knobs only: a cutoff
    // sweep keeps them.
    if (stageValue != structureKey.stageValue || resonance != structureKey.resonance || gainOrDrive != structureKey.gainOrDrive || filterMode != structureKey.mode)
    {
        structureKey = { stageValue, resonance, gainOrDrive, filterMode };

        const auto a = juce::jmax (stageValue, 0.001f);
        const auto gain = FilterMath::pow10 (gainOrDrive / (20.0f * a));
        const auto gainMode = FilterMode::isGainMode (filterMode);
        const auto s = gainMode ? 1.0f : FilterMath::pow10 ((0.12f * resonance + 0.150515f) / a);
        const auto gainModeDamping = juce::jmax (0.707f - 0.04f * resonance, 0.3f);

        numStages = juce::jlimit (1, maxStages, (int) std::ceil (a - 0.0001f));

        for (int i = 0; i < maxStages; ++i)
        {
            const auto st = (size_t) i;
            stageGain[st] = gain;
            stageBlend[st] = juce::jlimit (0.0f, 1.0f, a - (float) i);
            stageDamping[st] = gainMode ? gainModeDamping : juce::jmax (1.0f / (2.0f * s * interpolatedButterworthQ (a, i)), 0.05f);

            // A stage that stops running starts clean when it comes back.
            if (i >= numStages)
                integrator1[st] = integrator2[st] = 0.0;
        }
    }

    updateMorphWeights();
}

void MetamorphFilter::updateMorphWeights() noexcept
{
    MorphFilter::fillMorphWeights (outputWeights, filterMode, morph);
    updateStageMixes();
}

void MetamorphFilter::updateStageMixes() noexcept
{
    const auto& w = outputWeights;

    // Only the stages that run: a change of their number comes through updateCoefficients().
    for (size_t i = 0; i < (size_t) numStages; ++i)
    {
        const auto g = (double) stageCoefficient[i];
        const auto twoR = 2.0 * (double) stageDamping[i];
        const auto boost = (double) stageGain[i] - 1.0;
        const auto blend = (double) stageBlend[i];
        auto& m = mix[i];

        m.k = twoR + g;
        m.h = 1.0 / (m.k * g + 1.0);
        const auto input = blend * w[inputWeight] + 1.0 - blend;
        const auto lowPass = blend * (w[lowPassWeightIndex] + boost * w[lowPassGainWeight]);
        // The bell's band-pass peaks at one, so that the peak's boost is the boost in dB.
        const auto bandPass = blend * (w[bandPassWeightIndex] + boost * twoR * w[bandPassGainWeight]);
        const auto highPass = blend * (w[highPassWeightIndex] + boost * w[highPassGainWeight]);

        // hp = (y - s2 - k s1) h, bp = g hp + s1, lp = g bp + s2, so the mix is c hp + bandPass s1
        // + lowPass (g s1 + s2) with c = highPass + g bandPass + g^2 lowPass.
        const auto ch = (highPass + g * bandPass + g * g * lowPass) * m.h;
        m.direct = input + ch;
        m.fromS1 = bandPass + g * lowPass - ch * m.k;
        m.fromS2 = lowPass - ch;
        m.twoG = 2.0 * g;
        m.vToS1 = 2.0 * g * m.h;
        m.vToS2 = 2.0 * g * g * m.h;
    }
}

// Both channels in one vector, processSample()'s operations in its order lane by lane, the
// running stages' states held in the lanes over the run. A cutoff moving under still knobs
// changes only its own terms: its warped values and table positions are worked out for a
// stretch of the run at once, and a right model that holds all the left one's values plays
// from the left one's mix, taking it over when the run leaves that path or ends.
void MetamorphFilter::processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept
{
    if (typeid (rightModel) != typeid (*this) || &rightModel == this)
    {
        FilterTopology::processStereoRun (rightModel, knobs, left, right, numSamples);
        return;
    }

    using namespace stereo_lanes;
    auto& other = static_cast<MetamorphFilter&> (rightModel);
    Pair state1[maxStages], state2[maxStages];
    size_t held = 0; // the stages whose states are in the lanes; the models hold the rest (at 0)

    const auto load = [&]
    {
        held = other.numStages == numStages ? (size_t) numStages : 0;

        for (size_t i = 0; i < held; ++i)
        {
            state1[i] = pair (integrator1[i], other.integrator1[i]);
            state2[i] = pair (integrator2[i], other.integrator2[i]);
        }
    };

    const auto store = [&]
    {
        for (size_t i = 0; i < held; ++i)
        {
            integrator1[i] = stereo_lanes::left (state1[i]);
            integrator2[i] = stereo_lanes::left (state2[i]);
            other.integrator1[i] = stereo_lanes::right (state1[i]);
            other.integrator2[i] = stereo_lanes::right (state2[i]);
        }

        held = 0;
    };

    constexpr int stretch = 64;
    alignas (16) float warped[stretch + 4], positions[stretch + 4];
    int stretchStart = 0, stretchEnd = 0;
    auto rightShares = false, rightLags = false;
    const StageMix* rightMix = other.mix.data();

    const auto fillStretch = [&] (int start)
    {
        const auto length = std::min (stretch, numSamples - start);
        const auto rate = (float) sampleRate;
        cutoff_runs::warpCutoffs<cutoff_runs::Scale::divideByRate> (knobs.cutoff + start, length, 0.49f * rate, rate, warped);

        // jlimit (0, 1, (c - 20) / 19980) * 255, as setParameters() has it, NaN passed on.
        const auto zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f);

        for (int i = 0; i < length; i += 4)
        {
            alignas (16) float c[4] { 20.0f, 20.0f, 20.0f, 20.0f };

            for (int j = 0; j < 4 && i + j < length; ++j)
                c[j] = knobs.cutoff[start + i + j];

            const auto t = _mm_div_ps (_mm_sub_ps (_mm_load_ps (c), _mm_set1_ps (20.0f)), _mm_set1_ps (19980.0f));
            const auto belowTop = _mm_cmplt_ps (one, t);
            const auto upper = _mm_or_ps (_mm_and_ps (belowTop, one), _mm_andnot_ps (belowTop, t));
            const auto held0 = _mm_andnot_ps (_mm_cmplt_ps (t, zero), upper);
            _mm_store_ps (positions + i, _mm_mul_ps (held0, _mm_set1_ps (255.0f)));
        }

        stretchStart = start;
        stretchEnd = start + length;
    };

    const auto catchUpRight = [&]
    {
        if (! rightLags)
            return;

        other.cutoff = cutoff;
        other.morph = morph;
        other.stageCoefficient = stageCoefficient;
        other.outputWeights = outputWeights;
        std::copy_n (mix.begin(), (size_t) numStages, other.mix.begin());
        rightLags = false;
    };

    const auto leak = both (0.999999);
    const auto& melTable = getMelPositionTable();
    load();

    for (int n = 0; n < numSamples; ++n)
    {
        if (knobs.set[n])
        {
            const auto newResonance = knobs.resonance[n], newDrive = knobs.drive[n], newOrder = knobs.order[n];

            if (sampleRate > 0.0 && newResonance == knobResonance && newDrive == knobDrive && newOrder == knobOrder)
            {
                if (n >= stretchEnd)
                    fillStretch (n);

                setCutoffOnly (knobs.cutoff[n], positions[n - stretchStart], warped[n - stretchStart], melTable);

                if (rightShares)
                {
                    rightLags = true;
                }
                else if (! (rightShares = other.takeParametersFrom (*this)))
                {
                    // Its own knobs may rebuild its stages.
                    store();
                    other.setParameters (knobs.cutoff[n], newResonance, newDrive, newOrder);
                    load();
                }
            }
            else
            {
                catchUpRight();
                store();
                setParameters (knobs.cutoff[n], newResonance, newDrive, newOrder);

                if (! (rightShares = other.takeParametersFrom (*this)))
                    other.setParameters (knobs.cutoff[n], newResonance, newDrive, newOrder);

                load();
            }

            rightMix = rightShares ? mix.data() : other.mix.data();
        }

        if (held == 0)
        {
            catchUpRight();
            left[n] = processSample (left[n]);
            right[n] = other.processSample (right[n]);
            continue;
        }

        if (const auto silent = silentBits (left[n], right[n]); silent != 0)
        {
            const auto mask = maskOf (silent);
            flushTinyLanes (state1, (int) held, mask);
            flushTinyLanes (state2, (int) held, mask);
        }

        auto y = pair ((double) left[n], (double) right[n]);

        for (size_t i = 0; i < held; ++i)
        {
            const auto& a = mix[i];
            const auto& b = rightMix[i];
            const auto s1 = state1[i], s2 = state2[i];
            const auto v = y - s2 - pair (a.k, b.k) * s1;
            state1[i] = s1 + pair (a.vToS1, b.vToS1) * v;
            state2[i] = ((s2 + pair (a.twoG, b.twoG) * s1) + pair (a.vToS2, b.vToS2) * v) * leak;
            y = pair (a.direct, b.direct) * y + (pair (a.fromS1, b.fromS1) * s1 + pair (a.fromS2, b.fromS2) * s2);
        }

        writeLanesClearingNonFinite (y, left[n], right[n], store, [this] { reset(); }, [&other] { other.reset(); }, load);
    }

    catchUpRight();
    store();
}

bool MetamorphFilter::takeParametersFrom (const MetamorphFilter& other) noexcept
{
    const auto& key = other.structureKey;

    // A stage structure to rebuild here would clear this model's own resting stages.
    if (&other == this || other.filterMode != filterMode || other.sampleRate != sampleRate || sampleRate <= 0.0 || key.mode != structureKey.mode
        || key.stageValue != structureKey.stageValue || key.resonance != structureKey.resonance || key.gainOrDrive != structureKey.gainOrDrive)
        return false;

    cutoff = other.cutoff;
    morph = other.morph;
    resonance = other.resonance;
    gainOrDrive = other.gainOrDrive;
    stageValue = other.stageValue;
    knobResonance = other.knobResonance;
    knobDrive = other.knobDrive;
    knobOrder = other.knobOrder;
    stageCoefficient = other.stageCoefficient;
    outputWeights = other.outputWeights;
    std::copy_n (other.mix.begin(), (size_t) numStages, mix.begin());
    return true;
}

float MetamorphFilter::processSample (float input) noexcept
{
    if (FilterMath::isSilent (input))
    {
        FilterMath::flushTinyStates (integrator1);
        FilterMath::flushTinyStates (integrator2);
    }

    auto y = (double) input;

    for (size_t i = 0; i < (size_t) numStages; ++i)
    {
        const auto& m = mix[i];
        const auto s1 = integrator1[i], s2 = integrator2[i];
        // hp = v h, bp = g hp + s1, lp = g bp + s2; s1' = 2 bp - s1, s2' = 2 lp - s2 (leaking).
        const auto v = y - s2 - m.k * s1;
        integrator1[i] = s1 + m.vToS1 * v;
        integrator2[i] = ((s2 + m.twoG * s1) + m.vToS2 * v) * 0.999999;
        y = m.direct * y + (m.fromS1 * s1 + m.fromS2 * s2);
    }

    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }

    return (float) y;
}

float MetamorphFilter::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;

    using Complex = std::complex<double>;
    const auto warped = (double) FilterMath::warpForResponse (frequency, rate);
    const auto& w = outputWeights;
    double total = 1.0;

    for (size_t i = 0; i < (size_t) maxStages; ++i)
    {
        const auto blend = (double) stageBlend[i];

        if (blend < 0.001)
            continue;

        const auto omega = warped / (double) stageCoefficient[i];
        const auto twoR = 2.0 * (double) stageDamping[i];
        const Complex s (0.0, omega);
        const auto d = s * s + twoR * s + 1.0;

        if (std::abs (d) < 1.0e-10)
            break;

        // The stage as it plays its weights; a partly blended stage counts with its blend as exponent.
        const auto boost = (double) stageGain[i] - 1.0;
        const auto h = w[inputWeight]
                       + ((w[lowPassWeightIndex] + boost * w[lowPassGainWeight])
                          + (w[bandPassWeightIndex] + boost * twoR * w[bandPassGainWeight]) * s
                          + (w[highPassWeightIndex] + boost * w[highPassGainWeight]) * s * s)
                             / d;
        total *= std::pow (std::abs (h), blend);
    }

    return (float) total;
}
