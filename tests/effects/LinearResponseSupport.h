#pragma once

#include "effects/EffectTestSupport.h"

#include <cmath>
#include <complex>

// Measurements of linear paths: a steady sine's complex gain read at its own
// frequency alone, and what is left of a sine once the sine is taken out.
namespace effect_testing
{
/** The steady complex gain of channel 0 at frequency, in blocks of blockSize: after a
    settling stretch the output is correlated with the tone over a Hann window of many
    periods, which reads that frequency alone whatever the rate. */
inline std::complex<double> steadyComplexGain (const Process& process, double frequency, double rate, int blockSize = 512,
                                               double settleSeconds = 0.1)
{
    const int window = juce::jmax (16384, (int) (32.0 * rate / frequency));
    const int settle = juce::jmax (window / 2, (int) (settleSeconds * rate));
    const int n = settle + window;
    juce::AudioBuffer<float> signal (2, n);
    const double w = juce::MathConstants<double>::twoPi * frequency / rate;

    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 2; ++ch)
            signal.setSample (ch, i, 0.25f * (float) std::sin (w * i));

    processInBlocks (process, signal, blockSize);

    std::complex<double> out, in;
    const float* y = signal.getReadPointer (0, settle);

    for (int i = 0; i < window; ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (i + 0.5) / window);
        const auto turn = std::polar (hann, -w * (settle + i));
        out += (double) y[i] * turn;
        in += 0.25 * std::sin (w * (settle + i)) * turn;
    }

    return out / in;
}

inline double steadyGainDb (const Process& process, double frequency, double rate, int blockSize = 512)
{
    return 20.0 * std::log10 (juce::jmax (std::abs (steadyComplexGain (process, frequency, rate, blockSize)), 1.0e-15));
}

/** How far below the sine of frequency in samples everything else lies, in dB (positive):
    the sine, at whatever amplitude and phase, is fitted by least squares and taken out;
    noise, DC and its wander, and distortion are what remain. */
inline double residualBelowSineDb (const float* y, int n, double frequency, double rate)
{
    double ss = 0.0, cc = 0.0, sc = 0.0, sy = 0.0, cy = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * frequency * i / rate;
        const double s = std::sin (phase), c = std::cos (phase);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        sy += s * y[i];
        cy += c * y[i];
    }

    const double det = ss * cc - sc * sc;
    const double a = (sy * cc - cy * sc) / det, b = (cy * ss - sy * sc) / det;
    double rest = 0.0, fitted = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * frequency * i / rate;
        const double fit = a * std::sin (phase) + b * std::cos (phase);
        fitted += fit * fit;
        rest += juce::square ((double) y[i] - fit);
    }

    return 10.0 * std::log10 (juce::jmax (fitted, 1.0e-30) / juce::jmax (rest, 1.0e-30));
}
} // namespace effect_testing
