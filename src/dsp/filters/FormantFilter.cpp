/*
 * Runs four state-variable band-passes on the same input sample and sums them with weights of
 * alternating sign. setParameters() stores the knobs and has updateCoefficients() turn them into
 * per-band constants, which processSample() only reads, so a knob move leaves the integrators
 * ringing. getMagnitudeForFrequency() rebuilds the same sum from those values without touching the
 * signal state. prepare() comes first, since the coefficients hold for one sample rate.
 */
#include "FormantFilter.h"

#include "FilterMath.h"

#include <complex>

namespace
{
struct Vowel
{
    std::array<float, FormantFilter::numFormants> frequency, level;
};

// Row order is the travel of the Slope knob, one row per 21 dB: 12 dB is row 0, 54 dB row 2, 96 dB
// row 4. Neighbouring rows are blended, so moving a row also changes the sounds between.
constexpr std::array<Vowel, FormantFilter::numVowels> vowels { {
    { { 700.0f, 1200.0f, 2600.0f, 3800.0f }, { 1.0f, 0.8f, 0.6f, 0.4f } },
    { { 270.0f, 2300.0f, 3000.0f, 3800.0f }, { 1.0f, 0.9f, 0.5f, 0.3f } },
    { { 400.0f, 2000.0f, 2600.0f, 3800.0f }, { 1.0f, 0.8f, 0.6f, 0.4f } },
    { { 450.0f, 800.0f, 2600.0f, 3800.0f }, { 1.0f, 0.7f, 0.5f, 0.3f } },
    { { 300.0f, 870.0f, 2600.0f, 3800.0f }, { 1.0f, 0.7f, 0.5f, 0.3f } },
} };
} // namespace

void FormantFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    updateCoefficients();
    reset();
}

void FormantFilter::reset() noexcept
{
    integrator1.fill (0.0);
    integrator2.fill (0.0);
}

void FormantFilter::setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept
{
    cutoff = newCutoff;
    resonance = newResonance;
    // Drive 0..100 % to the output gain 1..10, slope 12..96 dB to the vowel 0..4.
    if (newDrive != driveKnob)
    {
        // The stored knob starts as NaN, which equals nothing, so the first call computes the
        // drive. It is a tenth of the gain: 50 % gives 0.316, which updateCoefficients()
        // multiplies back to 3.16.
        driveKnob = newDrive;
        drive = 0.1f * FilterMath::pow10 (juce::jlimit (0.0f, 100.0f, newDrive) * 0.01f);
    }

    vowel = (newOrder - 12.0f) / 21.0f;
    updateCoefficients();
}

void FormantFilter::updateCoefficients() noexcept
{
    // The vowel's frequencies and levels, the damping and the band weights stay while only
    // the cutoff moves (a sweep): then just the four coefficients below are new.
    if (vowel != vowelKey.vowel || resonance != vowelKey.resonance || drive != vowelKey.drive || sampleRate != vowelKey.rate)
    {
        vowelKey = { vowel, resonance, drive, sampleRate };

        const auto v = juce::jlimit (0.0f, 4.0f, vowel);
        const auto i = (int) v;
        // At v = 4 there is no row above, so the last one is blended with itself. A Slope of 22.5
        // dB gives v = 0.5 and puts the first formant at 485 Hz, halfway between 700 and 270.
        const auto next = juce::jmin (i + 1, numVowels - 1);
        const auto u = v - (float) i;
        outputGain = juce::jlimit (0.0f, 10.0f, 10.0f * drive);
        const auto damping = resonance > 0.01f ? juce::jmax (1.0f / resonance, 0.01f) : 100.0f;

        for (size_t k = 0; k < (size_t) numFormants; ++k)
        {
            vowelFrequency[k] = (1.0f - u) * vowels[(size_t) i].frequency[k] + u * vowels[(size_t) next].frequency[k];
            formantAmplitude[k] = (1.0f - u) * vowels[(size_t) i].level[k] + u * vowels[(size_t) next].level[k];
            formantDamping[k] = damping;
            const auto sign = k % 2 == 0 ? 1.0 : -1.0;
            // Each band-pass peaks at 1 / damping, so the damping factor brings the peak to one
            // before level and gain apply.
            bandWeight[k] = sign * (double) damping * (double) formantAmplitude[k] * (double) outputGain * 0.25;
        }
    }

    const auto s = juce::jlimit (0.1f, 4.0f, cutoff / 1000.0f);

    for (size_t k = 0; k < (size_t) numFormants; ++k)
        formantFrequency[k] = vowelFrequency[k] * s;

    if (sampleRate <= 0.0)
        return;

    const auto rate = (float) sampleRate;
    const auto damping = (double) formantDamping[0];

    // Straight loops over the four bands, so that they run side by side.
    std::array<float, numFormants> g;

    // The 0.97 limit binds before the 0.48 one: it stops a band's centre near 0.245 of the rate,
    // about 10.8 kHz at 44.1 kHz, however far the cutoff scales it.
    for (size_t k = 0; k < (size_t) numFormants; ++k)
        g[k] = juce::jmin (FilterMath::warp (juce::jmin (juce::jmax (formantFrequency[k], 20.0f), 0.48f * rate) / rate), 0.97f);

    for (size_t k = 0; k < (size_t) numFormants; ++k)
    {
        formantCoefficient[k] = g[k];
        loopG[k] = (double) g[k];
        loopK[k] = (double) g[k] + damping;
        loopH[k] = 1.0 / (loopK[k] * (double) g[k] + 1.0);
    }
}

float FormantFilter::processSample (float input) noexcept
{
    if (FilterMath::isSilent (input))
    {
        FilterMath::flushTinyStates (integrator1);
        FilterMath::flushTinyStates (integrator2);
    }

    const auto x = (double) input;
    double y = 0.0;

    for (size_t k = 0; k < (size_t) numFormants; ++k)
    {
        const auto g = loopG[k];
        const auto s1 = integrator1[k], s2 = integrator2[k];
        // Solves hp = x - damping * bp - lp for the current sample, with bp and lp written in
        // terms of hp, so the loop has no added delay.
        const auto hp = (x - s2 - loopK[k] * s1) * loopH[k];
        const auto bp = hp * g + s1;
        integrator1[k] = 2.0 * bp - s1;
        // The slight leak lets this state, which would otherwise hold a constant offset, fade
        // away.
        integrator2[k] = (2.0 * (bp * g + s2) - s2) * 0.999999;
        y += (double) (float) bp * bandWeight[k];
    }

    // A non-finite value reaches the output at once; clear every band so none keeps it.
    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }

    return (float) y;
}

float FormantFilter::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;

    // Stops short of half the rate, where the tangent grows without bound.
    const auto t = std::tan (juce::MathConstants<double>::pi * juce::jlimit (0.0, 0.499, (double) frequency / rate));
    std::complex<double> sum;

    for (size_t k = 0; k < (size_t) numFormants; ++k)
    {
        // Against the coefficient the band runs with (held at 0.97), so the curve is what sounds.
        const auto e = (double) formantCoefficient[k];

        if (e < 0.001)
            continue;

        // The bands overlap with alternating signs: they add as complex values, phase and all.
        const auto omega = t / e;
        const auto r = (double) formantDamping[k];
        const std::complex<double> band (0.0, omega * r);
        const auto d = std::complex<double> (1.0 - omega * omega, 0.0) + band;

        if (std::abs (d) < 1.0e-10)
            continue;

        // At a band's centre omega is 1 and band / d is exactly 1, so it adds its level with its
        // sign, as bandWeight does.
        sum += (k % 2 == 0 ? 1.0 : -1.0) * (double) formantAmplitude[k] * band / d;
    }

    return (float) std::abs (sum * (double) outputGain * 0.25);
}
