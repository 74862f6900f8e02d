#pragma once

#include "FilterTopology.h"

/**
    "Formant": four band-pass filters in parallel at the formants of a vowel,
    summed with alternating signs. Five stored vowel sets are interpolated, and
    the cutoff scales all four frequencies (1000 Hz keeps the table's).

    Knobs: 0 the scale (cutoff / 1000, 0.1..4); 1 the formants' quality (Q up to
    100); 2 the output gain, 10^(k / 100) for 0..100 % (unity at the default 0 %,
    +20 dB at the top); 3 the vowel, (Slope - 12) / 21 for 12..96 dB (vowel 0 at
    the default, 4 at the top). The mode does not change the sound.
*/
class FormantFilter : public FilterTopology
{
public:
    static constexpr int numFormants = 4;
    static constexpr int numVowels = 5;

    FormantFilter() = default;

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    float processSample (float input) noexcept override;
    void setParameters (float cutoff, float resonance, float drive, float order) noexcept override;
    void updateCoefficients() noexcept override;
    float getMagnitudeForFrequency (float frequency, float rate) const noexcept override;

    //==============================================================================
    float getFormantFrequency (int k) const noexcept { return formantFrequency[index (k)]; }
    float getFormantAmplitude (int k) const noexcept { return formantAmplitude[index (k)]; }
    float getFormantDamping (int k) const noexcept { return formantDamping[index (k)]; }
    float getVowel() const noexcept { return vowel; }
    float getOutputGain() const noexcept { return outputGain; }

private:
    static size_t index (int k) noexcept { return (size_t) juce::jlimit (0, numFormants - 1, k); }

    double sampleRate = 44100.0;
    std::array<double, numFormants> integrator1 {};
    std::array<double, numFormants> integrator2 {};
    std::array<float, numFormants> formantCoefficient {};
    std::array<float, numFormants> formantDamping { 0.707f, 0.0f, 0.0f, 0.0f };
    std::array<float, numFormants> formantFrequency { 700.0f, 1200.0f, 2600.0f, 3800.0f };
    std::array<float, numFormants> formantAmplitude { 1.0f, 0.8f, 0.6f, 0.4f };
    float cutoff = 1.0f;
    float resonance = 0.707f;
    float drive = 1.0f;
    float vowel = 0.0f;
    float outputGain = 1.0f;

    // Per formant, refreshed with the coefficients: g, k = g + R, 1 / (k g + 1), and the
    // band-pass's weight R x level x sign x gain / 4.
    std::array<double, numFormants> loopG {}, loopK {}, loopH {}, bandWeight {};

    // The vowel's frequencies before the cutoff's scale, and the knobs they and the
    // weights were derived from.
    std::array<float, numFormants> vowelFrequency {};

    struct VowelKey
    {
        float vowel = -1.0f, resonance = -1.0f, drive = -1.0f;
        double rate = -1.0;
    };

    VowelKey vowelKey;
    float driveKnob = std::numeric_limits<float>::quiet_NaN();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FormantFilter)
};
