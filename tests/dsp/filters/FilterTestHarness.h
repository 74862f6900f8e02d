#pragma once

// Shared by the filter tests and the filter benchmarks, so it uses no test framework.

#include "dsp/filters/FilterTopology.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace filter_test
{
/** The four knobs and the mode of a model. */
struct FilterSettings
{
    int mode = 1;
    float cutoff = 1000.0f;
    float resonance = 0.707f; // the boost in dB in a gain mode
    float drive = 0.0f;
    float slope = 12.0f;
};

inline std::unique_ptr<FilterTopology> makeModel (int topology, double sampleRate, const FilterSettings& settings, float channelPosition = 0.0f)
{
    auto model = createTopology (topology);
    model->setChannelPosition (channelPosition);
    model->prepare ({ sampleRate, 512, 1 });
    model->setFilterMode (settings.mode);
    model->setParameters (settings.cutoff, settings.resonance, settings.drive, settings.slope);
    model->reset();
    return model;
}

inline double toDb (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-12)); }

/** The frequency nearest to f that fits a whole number of periods in numSamples. */
inline double binFrequency (double frequency, double sampleRate, int numSamples)
{
    const auto bin = std::max (1.0, std::round (frequency * numSamples / sampleRate));
    return bin * sampleRate / numSamples;
}

/** Output RMS over input RMS for a unit sine at a bin frequency of the measuring window,
    after the model has settled. Restores nothing: the model's state is left running. */
inline double measureSineGain (FilterTopology& model, double frequency, double sampleRate, int settleSamples = 4096, int measureSamples = 4096)
{
    model.reset();
    const auto phaseStep = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
    double sumOut = 0.0, sumIn = 0.0;

    for (int i = 0; i < settleSamples + measureSamples; ++i)
    {
        // Phase from the measuring window's start, so the window holds whole periods.
        const auto x = (float) std::sin (phaseStep * (i - settleSamples));
        const auto y = (double) model.processSample (x);

        if (i >= settleSamples)
        {
            sumOut += y * y;
            sumIn += (double) x * x;
        }
    }

    return std::sqrt (sumOut / sumIn);
}

/** The output's level at the tone's own frequency over the input's, for a sine of the given
    amplitude at a bin frequency of the measuring window: harmonics and noise of a saturating
    model are left out, so its small-signal response can be read deep into the stop band. */
inline double measureFundamentalGain (FilterTopology& model, double frequency, double sampleRate, double amplitude, int settleSamples = 4096, int measureSamples = 4096)
{
    model.reset();
    const auto phaseStep = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
    double sumSin = 0.0, sumCos = 0.0;

    for (int i = 0; i < settleSamples + measureSamples; ++i)
    {
        const auto phase = phaseStep * (i - settleSamples);
        const auto y = (double) model.processSample ((float) (amplitude * std::sin (phase)));

        if (i >= settleSamples)
        {
            sumSin += y * std::sin (phase);
            sumCos += y * std::cos (phase);
        }
    }

    return 2.0 * std::sqrt (sumSin * sumSin + sumCos * sumCos) / (measureSamples * amplitude);
}

/** Reproducible noise with a sine on top, peak about `amplitude`. */
inline std::vector<float> makeTestSignal (int numSamples, float amplitude, double sampleRate, int seed = 1)
{
    juce::Random random (seed);
    std::vector<float> signal ((size_t) numSamples);

    for (int i = 0; i < numSamples; ++i)
        signal[(size_t) i] = amplitude * (0.5f * (2.0f * random.nextFloat() - 1.0f) + 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / sampleRate));

    return signal;
}

/** Exponential cutoff sweep, one value per sample, from low to high and back. */
inline std::vector<float> makeCutoffSweep (int numSamples, float low = 40.0f, float high = 16000.0f)
{
    std::vector<float> cutoffs ((size_t) numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (float) i / (float) numSamples;
        const auto tri = t < 0.5f ? 2.0f * t : 2.0f - 2.0f * t;
        cutoffs[(size_t) i] = low * std::pow (high / low, tri);
    }

    return cutoffs;
}

/** Runs a model over a signal with fixed knobs. */
inline void runModel (FilterTopology& model, const float* input, float* output, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        output[i] = model.processSample (input[i]);
}

/** Runs a left and a right model over two channels as the stereo holder does with its knobs at rest. */
inline void runModels (FilterTopology& left, FilterTopology& right, float* leftSamples, float* rightSamples, int numSamples) noexcept
{
    left.processStereo (right, leftSamples, rightSamples, numSamples);
}

/** runModels() with a new cutoff for both models every sample, handed over in runs as the
    stereo holder hands over a moving knob. */
inline void runModelsSweeping (FilterTopology& left, FilterTopology& right, const FilterSettings& settings, const float* cutoffs,
                               float* leftSamples, float* rightSamples, int numSamples) noexcept
{
    constexpr int maxRun = 64;
    std::array<float, maxRun> resonances, drives, slopes;
    std::array<bool, maxRun> set;
    resonances.fill (settings.resonance);
    drives.fill (settings.drive);
    slopes.fill (settings.slope);
    set.fill (true);

    for (int i = 0; i < numSamples; i += maxRun)
        left.processStereoRun (right, { cutoffs + i, resonances.data(), drives.data(), slopes.data(), set.data() }, leftSamples + i,
                               rightSamples + i, std::min (maxRun, numSamples - i));
}

/** What a run at some settings produced. */
struct RunSummary
{
    bool allFinite = true;
    float peak = 0.0f;
    double rms = 0.0;
};

inline RunSummary summarise (const std::vector<float>& output, int skip = 0)
{
    RunSummary summary;
    double sum = 0.0;

    for (size_t i = (size_t) skip; i < output.size(); ++i)
    {
        const auto y = output[i];
        summary.allFinite = summary.allFinite && std::isfinite (y);
        summary.peak = std::max (summary.peak, std::abs (y));
        sum += (double) y * y;
    }

    summary.rms = std::sqrt (sum / (double) std::max<size_t> (1, output.size() - (size_t) skip));
    return summary;
}

/** Every combination of the ends and the default of each knob of a descriptor set. */
inline std::vector<FilterSettings> descriptorCorners (const FilterTopology& model, int mode)
{
    std::vector<FilterSettings> corners;
    std::array<std::array<float, 3>, 4> values {};

    for (int knob = 0; knob < 4; ++knob)
    {
        const auto& info = model.getParameterInfoForMode (knob, mode);
        values[(size_t) knob] = { info.min, info.defaultValue, info.max };
    }

    for (auto c : values[0])
        for (auto r : values[1])
            for (auto d : values[2])
                for (auto s : values[3])
                    corners.push_back ({ mode, c, r, d, s });

    return corners;
}
} // namespace filter_test
