#include "SpectralFramer.h"

#include "effects/dynamics/FFTProcessor.h"

#include <cmath>
#include <cstring>

int SpectralFramer::frameSizeForRate (double sampleRate) noexcept
{
    // About 10.7 ms: the frame a 512-sample block gave at 48 kHz, now fixed by the rate alone.
    if (sampleRate > 96000.0)
        return 2048;

    if (sampleRate > 48000.0)
        return 1024;

    return 512;
}

void SpectralFramer::prepare (double sampleRate, int numInputs, int numOutputs)
{
    frameSize = frameSizeForRate (sampleRate);
    hop = frameSize / 4;
    engine = std::make_unique<juce::dsp::FFT> (juce::roundToInt (std::log2 ((double) frameSize)));

    makeAnalysisWindow (analysisWindow, frameSize, 1);
    synthesisWindow = analysisWindow;
    // Periodic Hann squared sums to 1.5 at four-fold overlap; the inverse is already 1 / N.
    juce::FloatVectorOperations::multiply (synthesisWindow.data(), 2.0f / 3.0f, frameSize);

    const auto n = (size_t) frameSize;
    inputFrames.assign ((size_t) juce::jmax (0, numInputs), std::vector<float> (n));
    inputWork.assign (inputFrames.size(), std::vector<float> (2 * n));
    outputWork.assign ((size_t) juce::jmax (0, numOutputs), std::vector<float> (2 * n));
    accumulators.assign (outputWork.size(), std::vector<float> (n));
    outputRings.assign (outputWork.size(), std::vector<float> ((size_t) (2 * hop)));

    inputSpectra.clear();
    outputSpectra.clear();

    for (auto& w : inputWork)
        inputSpectra.push_back (reinterpret_cast<Spectrum*> (w.data()));

    for (auto& w : outputWork)
        outputSpectra.push_back (reinterpret_cast<Spectrum*> (w.data()));

    reset();
}

void SpectralFramer::reset() noexcept
{
    for (auto* group : { &inputFrames, &inputWork, &outputWork, &accumulators, &outputRings })
        for (auto& v : *group)
            std::fill (v.begin(), v.end(), 0.0f);

    fill = 0;
    ringRead = 0;
    // Primed so that a hop's output is always there before it is read.
    ringReady = juce::jmax (0, hop - 1);
}

void SpectralFramer::pushInput (const float* const* inputs, int offset, int count) noexcept
{
    const int start = frameSize - hop + fill;

    for (size_t ch = 0; ch < inputFrames.size(); ++ch)
    {
        const float* src = inputs[ch] + offset;
        float* dst = inputFrames[ch].data() + start;

        for (int i = 0; i < count; ++i)
            dst[i] = std::isfinite (src[i]) ? src[i] : 0.0f;
    }

    fill += count;
}

void SpectralFramer::analyse() noexcept
{
    const int n = frameSize;

    for (size_t ch = 0; ch < inputFrames.size(); ++ch)
    {
        float* frame = inputFrames[ch].data();
        float* work = inputWork[ch].data();
        juce::FloatVectorOperations::multiply (work, frame, analysisWindow.data(), n);
        engine->performRealOnlyForwardTransform (work, true);

        // The oldest hop leaves the frame; the next hop is written at N - hop.
        std::memmove (frame, frame + hop, sizeof (float) * (size_t) (n - hop));
    }

    fill = 0;
}

void SpectralFramer::resynthesise() noexcept
{
    const int n = frameSize;
    const int ringLength = 2 * hop;
    const int writeStart = (ringRead + ringReady) % ringLength;

    for (size_t ch = 0; ch < outputWork.size(); ++ch)
    {
        float* work = outputWork[ch].data();
        float* acc = accumulators[ch].data();
        engine->performRealOnlyInverseTransform (work);
        juce::FloatVectorOperations::addWithMultiply (acc, work, synthesisWindow.data(), n);

        // The first hop of the accumulator has every overlapping frame in it now.
        float* ring = outputRings[ch].data();
        const int first = juce::jmin (hop, ringLength - writeStart);
        std::copy (acc, acc + first, ring + writeStart);
        std::copy (acc + first, acc + hop, ring);

        std::memmove (acc, acc + hop, sizeof (float) * (size_t) (n - hop));
        std::fill (acc + n - hop, acc + n, 0.0f);
    }

    ringReady += hop;
}

void SpectralFramer::pullOutput (float* const* outputs, int offset, int count) noexcept
{
    const int ringLength = 2 * hop;
    jassert (count <= ringReady);
    count = juce::jmin (count, ringReady);
    const int first = juce::jmin (count, ringLength - ringRead);

    for (size_t ch = 0; ch < outputRings.size(); ++ch)
    {
        const float* ring = outputRings[ch].data();
        float* dst = outputs[ch] + offset;
        std::copy (ring + ringRead, ring + ringRead + first, dst);
        std::copy (ring, ring + (count - first), dst + first);
    }

    ringRead = (ringRead + count) % ringLength;
    ringReady -= count;
}
