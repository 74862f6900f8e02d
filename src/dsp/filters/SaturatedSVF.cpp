#include "SaturatedSVF.h"

SaturatedSVF::SaturatedSVF()
{
    parameterInfo[2] = { "Drive", 0.0f, 100.0f, 25.0f, 50.0f, "%" };
    gainParameterInfo[2] = { "Drive", 0.0f, 100.0f, 25.0f, -1.0f, "%" };

    juce::Random random; // seeded per instance
    random.setSeedRandomly();

    for (auto& d : detune)
        d = 1.0f + 0.015f * (2.0f * random.nextFloat() - 1.0f);
}

void SaturatedSVF::reset() noexcept
{
    integrator1.fill (0.0);
    integrator2.fill (0.0);
}

void SaturatedSVF::setFilterMode (int mode) noexcept
{
    filterMode = mode;
    fillPlainModeWeights (outputWeights, mode);
    structureDirty = true;
}

void SaturatedSVF::setDrive (float drivePercent) noexcept
{
    const auto d = 10.0 * (double) drivePercent / 100.0;
    driveGain = d < 1.0 ? 1.0 : juce::jmin (d, 20.0);
    inverseDriveGain = 1.0 / driveGain;
}

float SaturatedSVF::getStageQualityShare() const noexcept
{
    const auto q = FilterMath::pow10 ((3.0f * resonance - 3.0f) / 20.0f);
    return readStageRoot ((int) juce::jmax (stageValue, 0.001f), (q - 0.1f) * 0.05025f);
}

void SaturatedSVF::updateCoefficients() noexcept
{
    const auto g = getCutoffCoefficient();
    const auto peakMode = filterMode == FilterMode::peak;
    const auto peakQuality = getPeakQualityForBoost();

    for (int i = 0; i < maxStages; ++i)
    {
        const auto s = (size_t) i;
        stageCoefficient[s] = g * detune[s];
        const auto q = peakMode ? peakQuality : stageQ[s];
        stageDamping[s] = juce::jmax (1.0f / (2.0f * q), 0.01f);

        const auto mix = getStageMix (i);
        const auto blend = (double) stageBlend[s];
        auto& c = coefficients[s];
        c.g = (double) stageCoefficient[s];
        c.k = 2.0 * (double) stageDamping[s] + c.g;
        c.gOverDrive = c.g * inverseDriveGain;
        c.linearScale = 1.0 / (1.0 + c.g * c.k);
        c.input = blend * mix.input + 1.0 - blend;
        c.lowPass = blend * mix.lowPass;
        c.bandPass = blend * mix.bandPass;
        c.highPass = blend * mix.highPass;
    }
}

float SaturatedSVF::processSample (float input) noexcept
{
    auto y = (double) input;
    const auto drive = driveGain;

    for (size_t i = 0; i < (size_t) numStages; ++i)
    {
        const auto& c = coefficients[i];
        const auto s1 = integrator1[i];
        const auto s2 = integrator2[i];
        const auto e = y - s2;

        // Band-pass value r of r = s1 + (g / D) tanh (D (e - k r)).
        double r;
        const auto u0 = drive * (e - c.k * s1);

        // Saturated at the root too only if still so after r has moved its full g / D
        // from s1; at high cutoffs k g is large and a plain |u0| > 6 would misjudge it.
        if (std::abs (u0) > 6.0 + c.k * c.g)
        {
            r = s1 + (u0 > 0.0 ? c.gOverDrive : -c.gOverDrive);
        }
        else
        {
            // Start from the small-signal solution: exact while the tanh is linear, and
            // near the root when it bends, where a start at s1 can lie too far off for
            // four limited steps and the states then fold back in their clippers.
            r = (s1 + c.g * e) * c.linearScale;

            for (int step = 0; step < 4; ++step)
            {
                const auto t = (double) FilterMath::tanhApprox ((float) (drive * (e - c.k * r)));
                auto slope = -1.0 - c.k * c.g * juce::jmax (1.0 - t * t, 0.001);

                if (std::abs (slope) < 1.0e-6)
                    slope = slope < 0.0 ? -1.0e-6 : 1.0e-6;

                const auto residual = c.gOverDrive * t + s1 - r;
                r -= juce::jlimit (-0.5, 0.5, residual / slope);
            }
        }

        if (! std::isfinite (r))
            r = s1;

        const auto hp = e - c.k * r;
        const auto bp = r;
        const auto lp = c.g * r + s2;

        // Held at the clipper's peak: a clipper that folds back would let loud states
        // collapse towards zero (at high cutoffs the filter then all but falls silent).
        integrator1[i] = 3.0 * (double) FilterMath::softClipHeld ((float) ((2.0 * bp - s1) * 0.333333)) * 0.999999;
        integrator2[i] = 3.0 * (double) FilterMath::softClipHeld ((float) ((2.0 * lp - s2) * 0.333333)) * 0.999999;

        y = c.input * y + c.lowPass * lp + c.bandPass * bp + c.highPass * hp;
    }

    const auto out = (float) y;
    return std::isfinite (out) ? out : 0.0f;
}
