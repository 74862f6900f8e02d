#include "FilterTestHarness.h"

#include "dsp/filters/SaturatedSVF.h"

#include <gtest/gtest.h>

#include <sstream>

namespace analog_root_form_tests
{
using namespace filter_test;

// Analog carries each stage's band-pass root into the state update's division instead of
// dividing for it on its own. That changes roundings only: the outputs must stay within 1e-6
// of the earlier form's (1e-7 for values below 0.1), NaN recovery included.
namespace
{
/** Analog with the earlier form beside its own, on the same instance (so the same detune):
    Newton's steps in v, the root r = s1 + (u0 - v) / (D k), then each clipper over its own
    division. */
class AnalogWithEarlierForm : public SaturatedSVF
{
public:
    float processEarlierForm (float input) noexcept
    {
        if (FilterMath::isSilent (input))
        {
            FilterMath::flushTinyStates (integrator1);
            FilterMath::flushTinyStates (integrator2);
        }

        auto y = (double) input;
        const auto drive = driveGain;

        for (int i = 0; i < numStages; ++i)
        {
            const auto s = (size_t) i;
            const auto mix = getStageMix (i);
            const auto blend = (double) stageBlend[s];
            const auto g = (double) stageCoefficient[s];
            const auto k = 2.0 * (double) stageDamping[s] + g;
            const auto kg = k * g;
            const auto direct = blend * mix.input + 1.0 - blend;
            const auto lowPass = blend * mix.lowPass;
            const auto bandPass = blend * mix.bandPass;
            const auto highPass = blend * mix.highPass;

            const auto s1 = integrator1[s];
            const auto s2 = integrator2[s];
            const auto e = y - s2;
            const auto u0 = drive * (e - k * s1);
            double v;

            if (std::abs (u0) > 6.0 + kg)
            {
                v = u0 > 0.0 ? u0 - kg : u0 + kg;
            }
            else
            {
                v = u0 * (1.0 / (1.0 + kg));

                for (int step = 0; step < 4; ++step)
                {
                    double p, q;
                    FilterMath::tanhApproxFraction (v, p, q);
                    const auto q2 = q * q;
                    const auto delta = ((v - u0) * q + kg * p) * q / (q2 + kg * std::max (q2 - p * p, 0.001 * q2));
                    v -= delta;

                    if (g * delta * delta < 1.0e-7 * drive)
                        break;
                }
            }

            auto r = s1 + (u0 - v) * (inverseDriveGain / k);

            if (! std::isfinite (r))
                r = s1;

            const auto lp = g * r + s2;
            integrator1[s] = 3.0 * FilterMath::softClipHeld ((2.0 * r - s1) * 0.333333) * 0.999999;
            integrator2[s] = 3.0 * FilterMath::softClipHeld ((2.0 * lp - s2) * 0.333333) * 0.999999;
            y = ((direct + highPass) * y + (lowPass - highPass) * s2) + (lowPass * g + bandPass - highPass * k) * r;
        }

        const auto out = (float) y;
        return std::isfinite (out) ? out : 0.0f;
    }
};

/** Loud noise and a sine (Newton's later steps and the held clip), a NaN and an infinity, then
    a quiet stretch and silence (the states decay towards denormals). */
std::vector<float> makeInput (double rate, int numSamples)
{
    auto input = makeTestSignal (numSamples, 3.0f, rate, 7);
    input[(size_t) numSamples / 4] = std::numeric_limits<float>::quiet_NaN();
    input[(size_t) numSamples / 4 + 9] = std::numeric_limits<float>::infinity();

    for (auto i = (size_t) numSamples / 2; i < input.size(); ++i)
        input[i] *= i < (size_t) (3 * numSamples / 4) ? 0.01f : 0.0f;

    return input;
}

struct Comparison
{
    float worstRelative = 0.0f; // the largest difference over max (|earlier|, 0.1)
    int failures = 0;
    int firstFailure = -1;
};

/** Our outputs against the earlier form's: within 1e-6 relative, or 1e-7 absolute below 0.1. */
Comparison compare (const std::vector<float>& ours, const std::vector<float>& earlier)
{
    Comparison result;

    for (size_t i = 0; i < ours.size(); ++i)
    {
        const auto difference = std::abs (ours[i] - earlier[i]);
        const auto relative = difference / std::max (std::abs (earlier[i]), 0.1f);
        result.worstRelative = std::max (result.worstRelative, relative);

        if (! (relative <= 1.0e-6f))
        {
            if (result.failures++ == 0)
                result.firstFailure = (int) i;
        }
    }

    return result;
}

TEST (FilterAnalogRootForm, OutputsStayWithinOneMillionthOfTheEarlierForm)
{
    // Above about a fifth of the rate with much drive the model is so sensitive that one
    // rounding grows to the signal's size (within the earlier form too), so the cutoffs stay
    // below: at rest at 1 and 4 kHz, and swept every sample from 20 Hz to 6 kHz and back.
    constexpr int numSamples = 2048;
    constexpr float swept = 0.0f;
    float worst = 0.0f;

    for (auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto input = makeInput (rate, numSamples);
        const auto sweep = makeCutoffSweep (numSamples, 20.0f, 6000.0f);

        for (int mode = 0; mode <= FilterMode::shelfPeakShelf; ++mode)
            for (auto slope : { 6.0f, 12.0f, 18.0f, 48.0f, 96.0f })
                for (auto drive : { 0.0f, 25.0f, 60.0f, 100.0f })
                    for (auto cutoff : { 1000.0f, 4000.0f, swept })
                    {
                        AnalogWithEarlierForm model;
                        model.prepare ({ rate, 512, 1 });
                        model.setFilterMode (mode);
                        const auto knob1 = FilterMode::isGainMode (mode) ? 12.0f : 4.0f;

                        const auto run = [&] (bool earlierForm)
                        {
                            model.setParameters (cutoff == swept ? sweep[0] : cutoff, knob1, drive, slope);
                            model.reset();
                            std::vector<float> out (input.size());

                            for (size_t i = 0; i < input.size(); ++i)
                            {
                                if (cutoff == swept)
                                    model.setParameters (sweep[i], knob1, drive, slope);

                                out[i] = earlierForm ? model.processEarlierForm (input[i]) : model.processSample (input[i]);
                            }

                            return out;
                        };

                        const auto ours = run (false);
                        const auto earlier = run (true);
                        const auto result = compare (ours, earlier);
                        const auto at = (size_t) std::max (0, result.firstFailure);
                        worst = std::max (worst, result.worstRelative);

                        EXPECT_EQ (result.failures, 0) << "rate " << rate << ", mode " << mode << ", slope " << slope << ", drive " << drive << ", cutoff "
                                                       << (cutoff == swept ? juce::String ("swept") : juce::String (cutoff)) << ": first at sample "
                                                       << result.firstFailure << ", " << ours[at] << " against " << earlier[at];
                    }
    }

    std::ostringstream largest;
    largest << std::scientific << worst;
    RecordProperty ("largestRelativeDifference", largest.str());
}
} // namespace

} // namespace analog_root_form_tests
