#include "BiquadFilter.h"

#include <complex>
#include <typeinfo>

using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<double>;

BiquadFilter::BiquadFilter()
{
    parameterInfo[0] = { "Freq", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz" };
    parameterInfo[1] = { "Q", 0.01f, 10.0f, 0.707f, 2.0f, {} };
    parameterInfo[2] = { "Gain", -24.0f, 24.0f, 0.0f, 0.0f, "dB" };
    gainParameterInfo[0] = parameterInfo[0];
    gainParameterInfo[2] = parameterInfo[1];
}

void BiquadFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    coefficientsDirty = true;
    reset();
}

void BiquadFilter::reset() noexcept
{
    for (auto& state : sectionStates)
        state = {};
}

void BiquadFilter::setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept
{
    // The ordinary set gives Q then Gain (dB), the gain set Boost (dB) then Q; the quality
    // stays positive and either dB knob moves the gain over its whole range.
    const auto gainSet = FilterMode::isGainMode (filterMode);
    const auto q = gainSet ? newDrive : newResonance;
    const auto db = gainSet ? newResonance : newDrive;

    const auto newQuality = juce::jlimit (0.01f, 10.0f, q);
    const auto newPosition = juce::jlimit (0.0f, 1.0f, (db + 24.0f) / 48.0f);
    const auto newSections = juce::jlimit (1.0f, 8.0f, newOrder / 12.0f);

    // Told here rather than found by comparing as the design starts: there, the knobs just
    // stored would be read back wider than they were written, which stalls.
    gainsStale = gainsStale || newQuality != quality || newPosition != gainPosition || newSections != sectionCount;
    cutoff = newCutoff;
    quality = newQuality;
    gainPosition = newPosition;
    sectionCount = newSections;
    coefficientsDirty = true;
}

float BiquadFilter::getGainDb() const noexcept
{
    return 48.0f * gainPosition - 24.0f;
}

BiquadFilter::SectionGains BiquadFilter::computeSectionGains() const noexcept
{
    const auto n = (double) juce::jmax (sectionCount, 1.0f);
    const auto gainMode = filterMode == FilterMode::lowShelf || filterMode == FilterMode::highShelf || filterMode == FilterMode::peak;
    const auto boost = gainMode ? (double) getGainDb() : 0.0;
    const auto makeup = gainMode ? 0.0 : (double) getGainDb();

    SectionGains gains;
    gains.boostFactor = std::pow (10.0, boost / n / 20.0);

    // A shelf of high quality overshoots around its corner; stacked, those bumps would
    // multiply. Each shelf section takes an n-th root share of the quality above 0.707,
    // so the cascade's overshoot grows with the knob as one section's would.
    const auto shelf = filterMode == FilterMode::lowShelf || filterMode == FilterMode::highShelf;
    gains.quality = shelf ? 0.70710678 * std::pow ((double) quality / 0.70710678, 1.0 / n) : (double) quality;
    gains.inverseQuality = 1 / gains.quality;

    if (filterMode == FilterMode::bandPass || filterMode == FilterMode::notch)
    {
        gains.makeupFactor = std::pow (10.0, makeup / n / 20.0);
    }
    else if (! gainMode) // the low- and high-pass designs
    {
        // The cascade's resonance peak and the makeup together stay at or below +24 dB.
        const auto q = (double) quality;
        const auto peakDb = q > 0.707 ? 20.0 * n * std::log10 (q) : 0.0;
        const auto held = peakDb + makeup > 24.0 ? makeup - (peakDb + makeup - 24.0) : makeup;
        gains.makeupFactor = std::pow (10.0, held / n / 20.0);
    }

    return gains;
}

std::array<double, 6> BiquadFilter::designSection (double rate, const SectionGains& gains) const noexcept
{
    const auto fc = (double) (cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, 0.48f * (float) rate));
    const auto q = gains.quality;
    const auto a = gains.boostFactor;

    std::array<double, 6> c;

    switch (filterMode)
    {
        case FilterMode::highPass:
            c = ArrayCoefficients::makeHighPass (rate, fc, q);
            break;
        case FilterMode::bandPass:
            c = ArrayCoefficients::makeBandPass (rate, fc, q);
            break;
        case FilterMode::notch:
            c = ArrayCoefficients::makeNotch (rate, fc, q);
            break;
        case FilterMode::lowShelf:
            c = ArrayCoefficients::makeLowShelf (rate, fc, q, a);
            break;
        case FilterMode::highShelf:
            c = ArrayCoefficients::makeHighShelf (rate, fc, q, a);
            break;
        case FilterMode::peak:
            c = ArrayCoefficients::makePeakFilter (rate, fc, q, a);
            break;
        default:
        {
            // ArrayCoefficients::makeLowPass (rate, fc, q) operation for operation, inline and
            // with 1 / q worked out once per quality: a sweep designs every sample.
            const auto n = 1 / std::tan (juce::MathConstants<double>::pi * fc / rate);
            const auto nSquared = n * n;
            const auto invQ = gains.inverseQuality;
            const auto c1 = 1 / (1 + invQ * n + nSquared);
            c = { c1, c1 * 2, c1, 1, c1 * 2 * (1 - nSquared), c1 * (1 - invQ * n + nSquared) };
            break;
        }
    }

    // No makeup is a factor of exactly 1: nothing to multiply (a sweep designs every sample).
    if (gains.makeupFactor != 1.0)
        for (size_t i = 0; i < 3; ++i)
            c[i] *= gains.makeupFactor;

    return c;
}

void BiquadFilter::updateCoefficients() noexcept
{
    coefficientsDirty = false;

    if (! (sampleRate > 0.0))
        return;

    // The gains depend on the quality, gain, sections and mode only: a cutoff sweep skips them.
    if (gainsStale || filterMode != gainsMode)
    {
        gainsStale = false;
        gainsMode = filterMode;
        sectionGains = computeSectionGains();
    }

    // Normalised by a0 as JUCE's coefficient objects are; the pass and notch designs give an
    // a0 of exactly 1, by which nothing changes.
    const auto c = designSection (sampleRate, sectionGains);

    if (c[3] == 1.0)
    {
        coefficients = { c[0], c[1], c[2], c[4], c[5] };
        return;
    }

    const auto a0Inverse = c[3] != 0.0 ? 1.0 / c[3] : 0.0;
    coefficients = { c[0] * a0Inverse, c[1] * a0Inverse, c[2] * a0Inverse, c[4] * a0Inverse, c[5] * a0Inverse };
}

void BiquadFilter::processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept
{
    if (typeid (rightModel) != typeid (*this) || &rightModel == this)
    {
        FilterTopology::processStereoRun (rightModel, knobs, left, right, numSamples);
        return;
    }

    // runTakingKnobsOnce() with both models' calls made here, without a dispatch per sample,
    // and a right model that would take the left one's design running on it where it is
    // instead of copying it every sample (the copy is made once, as the run ends).
    auto& other = static_cast<BiquadFilter&> (rightModel);
    bool shared = false;

    for (int i = 0; i < numSamples; ++i)
    {
        if (knobs.set[i])
        {
            BiquadFilter::setParameters (knobs.cutoff[i], knobs.resonance[i], knobs.drive[i], knobs.order[i]);
            shared = other.canTakeParametersFrom (*this);

            if (shared)
                updateCoefficients();
            else
                other.BiquadFilter::setParameters (knobs.cutoff[i], knobs.resonance[i], knobs.drive[i], knobs.order[i]);
        }

        left[i] = BiquadFilter::processSample (left[i]);
        right[i] = shared ? other.runSections (coefficients, sectionCount, right[i]) : other.BiquadFilter::processSample (right[i]);
    }

    if (shared)
        other.takeParametersFrom (*this);
}

bool BiquadFilter::canTakeParametersFrom (const BiquadFilter& other) const noexcept
{
    return &other != this && other.filterMode == filterMode && other.sampleRate == sampleRate && sampleRate > 0.0;
}

bool BiquadFilter::takeParametersFrom (BiquadFilter& other) noexcept
{
    if (! canTakeParametersFrom (other))
        return false;

    // The design processSample() would work out here from the same knobs.
    if (other.coefficientsDirty)
        other.updateCoefficients();

    cutoff = other.cutoff;
    quality = other.quality;
    gainPosition = other.gainPosition;
    sectionCount = other.sectionCount;
    gainsMode = other.gainsMode;
    gainsStale = other.gainsStale;
    sectionGains = other.sectionGains;
    coefficients = other.coefficients;
    coefficientsDirty = false;
    return true;
}

float BiquadFilter::processSample (float input) noexcept
{
    if (coefficientsDirty)
        updateCoefficients();

    return runSections (coefficients, sectionCount, input);
}

float BiquadFilter::runSections (const std::array<double, 5>& designed, float sections, float input) noexcept
{
    const auto whole = (int) sections;
    const auto fraction = (double) (sections - (float) whole);
    const auto b0 = designed[0], b1 = designed[1], b2 = designed[2], a1 = designed[3], a2 = designed[4];
    auto y = (double) input;

    const auto section = [&] (std::array<double, 2>& state, double x) noexcept
    {
        const auto out = (b0 * x) + state[0];
        state[0] = (b1 * x) - (a1 * out) + state[1];
        state[1] = (b2 * x) - (a2 * out);
        return out;
    };

    for (size_t i = 0; i < (size_t) whole; ++i)
        y = section (sectionStates[i], y);

    if (fraction > 0.0 && whole < maxStages)
        y += fraction * (section (sectionStates[(size_t) whole], y) - y);

    const auto out = (float) y;

    // A non-finite input would otherwise stay in the sections' state for good.
    if (! std::isfinite (out))
    {
        reset();
        return 0.0f;
    }

    // States near silence go to 0 before they turn denormal.
    if (FilterMath::isSilent (input))
        for (auto& state : sectionStates)
            for (auto& v : state)
                if (! (v < -1.0e-8 || v > 1.0e-8))
                    v = 0.0;

    return out;
}

float BiquadFilter::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (! (rate > 0.0f))
        return 1.0f;

    const auto c = designSection ((double) rate, computeSectionGains());
    using Complex = std::complex<double>;
    const auto w = juce::MathConstants<double>::twoPi * juce::jmax (0.0, (double) frequency) / rate;
    const auto z1 = std::polar (1.0, -w);
    const auto z2 = z1 * z1;
    const auto h = (c[0] + c[1] * z1 + c[2] * z2) / (c[3] + c[4] * z1 + c[5] * z2);

    // Whole sections, and the blended last one as the output blends it.
    const auto whole = (int) sectionCount;
    const auto fraction = (double) (sectionCount - (float) whole);
    Complex result = std::pow (h, whole);

    if (fraction > 0.0 && whole < maxStages)
        result *= 1.0 + fraction * (h - 1.0);

    return (float) std::abs (result);
}
