#include "CrossoverEqualiser.h"

#include <algorithm>
#include <cmath>

float CrossoverEqualiser::middleCrossover (float low, float high) noexcept
{
    return std::sqrt (juce::jmax (low * high, 1.0f));
}

void CrossoverEqualiser::prepare (double rate, int maxBlockSize)
{
    sampleRate = rate;
    maxBlockSize = juce::jmax (1, maxBlockSize);

    for (auto& g : gains)
        g.reset ((int) std::floor (rate * 0.01)); // targets arrive with the first block, so a new equaliser fades in

    for (auto* f : { &lowFrequency, &highFrequency })
    {
        const float target = f->getTargetValue();
        f->reset ((int) std::floor (rate * 0.05));
        f->setCurrentAndTargetValue (target);
    }

    for (auto* b : { &rest, &band, &sum })
        b->setSize (2, maxBlockSize, false, false, true);

    for (auto& b : bands)
        b.reset();

    updateCrossovers();
}

void CrossoverEqualiser::setBandGain (int index, float linearGain) noexcept
{
    gains[(size_t) index].setTargetValue (linearGain);
}

void CrossoverEqualiser::setFrequencies (float low, float high) noexcept
{
    if (sampleRate <= 0.0)
    {
        // Not prepared: nothing to glide from.
        lowFrequency.setCurrentAndTargetValue (low);
        highFrequency.setCurrentAndTargetValue (high);
        return;
    }

    lowFrequency.setTargetValue (low);
    highFrequency.setTargetValue (high);
}

void CrossoverEqualiser::updateCrossovers() noexcept
{
    if (sampleRate <= 0.0)
        return;

    const float lo = lowFrequency.getCurrentValue(), hi = highFrequency.getCurrentValue();
    crossovers = { juce::jmin (lo, hi), middleCrossover (lo, hi), juce::jmax (lo, hi) };

    // Band k has its low-pass at crossover k and its high-pass at crossover k - 1;
    // the all-pass of bands 1 and 2 compensates the bands below for crossover k.
    for (int k = 0; k < numBands; ++k)
    {
        auto& b = bands[(size_t) k];

        if (k < numBands - 1)
        {
            b.setLowPass (sampleRate, crossovers[(size_t) k]);
            b.setAllPass (sampleRate, crossovers[(size_t) k]);
        }

        if (k > 0)
            b.setHighPass (sampleRate, crossovers[(size_t) k - 1]);
    }
}

void CrossoverEqualiser::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();

    if (lowFrequency.isSmoothing() || highFrequency.isSmoothing())
    {
        lowFrequency.skip (n);
        highFrequency.skip (n);
        updateCrossovers();
    }

    const int piece = rest.getNumSamples();

    for (int start = 0; start < n; start += piece)
        processPiece (buffer, start, juce::jmin (piece, n - start));
}

void CrossoverEqualiser::processPiece (juce::AudioBuffer<float>& buffer, int start, int n) noexcept
{
    const int c = buffer.getNumChannels();

    if (c == 0)
        return;

    rest.copyFrom (0, 0, buffer, 0, start, n);
    rest.copyFrom (1, 0, buffer, c > 1 ? 1 : 0, start, n);
    sum.clear (0, n);

    float* const* r = rest.getArrayOfWritePointers();
    float* const* w = band.getArrayOfWritePointers();
    float* s0 = sum.getWritePointer (0);
    float* s1 = sum.getWritePointer (1);

    for (int k = 0; k < numBands; ++k)
    {
        auto& b = bands[(size_t) k];

        if (k > 0)
            b.applyHighPass (r, 2, n);

        const float* x0 = r[0];
        const float* x1 = r[1];

        if (k < numBands - 1)
        {
            band.copyFrom (0, 0, rest, 0, 0, n);
            band.copyFrom (1, 0, rest, 1, 0, n);
            b.applyLowPass (w, 2, n);
            x0 = w[0];
            x1 = w[1];
        }

        // The bands below this one's upper crossover pass its all-pass.
        if (k == 1 || k == 2)
            b.applyAllPass (sum.getArrayOfWritePointers(), 2, n);

        auto& g = gains[(size_t) k];
        const float sign = (k % 2 == 0) ? 1.0f : -1.0f;

        if (! g.isSmoothing())
        {
            const float gain = sign * g.getCurrentValue();
            juce::FloatVectorOperations::addWithMultiply (s0, x0, gain, n);
            juce::FloatVectorOperations::addWithMultiply (s1, x1, gain, n);
            continue;
        }

        for (int i = 0; i < n; ++i)
        {
            const float gain = sign * g.getNextValue();
            s0[i] += gain * x0[i];
            s1[i] += gain * x1[i];
        }
    }

    buffer.copyFrom (0, start, sum, 0, 0, n);

    if (c > 1)
        buffer.copyFrom (1, start, sum, 1, 0, n);
}
