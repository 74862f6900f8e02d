#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>

/** A second-order Butterworth high-pass at a few hertz that keeps DC and sub-sonic
    drift out of a path. A transposed direct form in double precision: in single
    precision a direct form at a corner this far below the rate leaves its own rounding
    noise 40 to 60 dB under the signal, in double far below anything heard; and its
    recursion is one product and one sum long, where a state-variable section's is
    seven operations, which set the pace of the whole loop.

    Two channels of state; prepare and reset off the audio thread or between blocks. */
class DcBlocker
{
public:
    static constexpr int numChannels = 2;

    void prepare (double sampleRate, double cutoffHz) noexcept
    {
        // The bilinear transform of the analogue prototype: zeros at DC (b = b0, -2 b0, b0).
        const double k = std::tan (juce::MathConstants<double>::pi * juce::jlimit (0.1, 0.45 * sampleRate, cutoffHz) / sampleRate);
        const double norm = 1.0 / (1.0 + juce::MathConstants<double>::sqrt2 * k + k * k);
        b0 = norm;
        a1 = 2.0 * (k * k - 1.0) * norm;
        a2 = (1.0 - juce::MathConstants<double>::sqrt2 * k + k * k) * norm;
        reset();
    }

    void reset() noexcept { state = {}; }

    /** Filters n samples of one channel (0 or 1) in place. */
    void process (int channel, float* samples, int n) noexcept
    {
        auto& s = state[(size_t) channel];
        double z1 = s[0], z2 = s[1];

        for (int i = 0; i < n; ++i)
        {
            const double x = samples[i];
            const double y = b0 * x + z1;
            z1 = (z2 - 2.0 * b0 * x) - a1 * y;
            z2 = b0 * x - a2 * y;
            samples[i] = (float) y;
        }

        s[0] = settled (z1);
        s[1] = settled (z2);
    }

    /** Filters n samples of both channels in place, each as process does, side by side:
        the two channels' recursions overlap. */
    void process (float* left, float* right, int n) noexcept
    {
        using Pair = double __attribute__ ((vector_size (16)));
        Pair z1 { state[0][0], state[1][0] }, z2 { state[0][1], state[1][1] };

        for (int i = 0; i < n; ++i)
        {
            const Pair x { (double) left[i], (double) right[i] };
            const Pair y = b0 * x + z1;
            z1 = (z2 - 2.0 * b0 * x) - a1 * y;
            z2 = b0 * x - a2 * y;
            left[i] = (float) y[0];
            right[i] = (float) y[1];
        }

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            state[ch][0] = settled (z1[ch]);
            state[ch][1] = settled (z2[ch]);
        }
    }

private:
    /** Silence decays through the denormal range; finite garbage would never leave. */
    static double settled (double z) noexcept { return std::isfinite (z) && std::abs (z) > 1.0e-30 ? z : 0.0; }

    double b0 = 1.0, a1 = 0.0, a2 = 0.0;
    std::array<std::array<double, 2>, numChannels> state {};
};
