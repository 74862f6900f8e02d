#include "MetamorphFilter.h"

#include "FilterMath.h"
#include "MorphFilter.h"
#include "SharedKnobRuns.h"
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
    updateMorphWeights();
}

void MetamorphFilter::setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept
{
    cutoff = newCutoff;

    const auto& table = getMelPositionTable();
    const auto p = juce::jlimit (0.0f, 1.0f, (newCutoff - 20.0f) / 19980.0f) * 255.0f;
    const auto j = (int) p;
    const auto next = juce::jmin (j + 1, 255);
    const auto position = table[(size_t) j] + (table[(size_t) next] - table[(size_t) j]) * (p - (float) j);
    morph = juce::jlimit (0.0f, 1.0f, (position - 0.25f) * 2.0f);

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

void MetamorphFilter::processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept
{
    if (typeid (rightModel) == typeid (*this) && &rightModel != this)
        runTakingKnobsOnce (*this, static_cast<MetamorphFilter&> (rightModel), knobs, left, right, numSamples);
    else
        FilterTopology::processStereoRun (rightModel, knobs, left, right, numSamples);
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
