#include "VarispeedReader.h"

#include <cmath>

void VarispeedReader::prepare (int newSampleRate)
{
    fraction = 0.0f;

    if (newSampleRate == 0)
        return;

    sampleRate = (float) newSampleRate;
    currentRate = 0.0f; // forces the design below
    setRate (1.0f);
    reset();
}

void VarispeedReader::reserveJumps (int maxBlockSize)
{
    jumpList.reserve ((size_t) juce::jmax (1, maxBlockSize));
}

void VarispeedReader::setRate (float rate) noexcept
{
    if (rate == currentRate || ! std::isfinite (rate))
        return;

    currentRate = rate;

    // Near unity the filter would sit on Nyquist: pass the signal through instead.
    if (std::abs (rate - 1.0f) <= 0.005f || sampleRate <= 0.0f || rate <= 0.0f)
    {
        for (auto& f : lowPass)
            f.b0 = 1.0f, f.b1 = 0.0f, f.a1 = 0.0f;

        return;
    }

    const double cutoff = juce::jmin (0.45, rate > 1.0f ? 0.5 / rate : 0.5 * rate) * sampleRate;
    const double k = std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate);
    const auto b = (float) (k / (1.0 + k));
    const auto a = (float) ((k - 1.0) / (k + 1.0));

    for (auto& f : lowPass)
        f.b0 = b, f.b1 = b, f.a1 = a;
}

void VarispeedReader::reset() noexcept
{
    fraction = 0.0f;
    history = {};

    for (auto& f : lowPass)
        f.s = 0.0f;
}

float VarispeedReader::readModulated (const juce::AudioBuffer<float>& ring, juce::AudioBuffer<float>& out, const float* increments,
                                      float startPosition, int numSamples) noexcept
{
    const int length = ring.getNumSamples();
    const int channels = juce::jmin (2, out.getNumChannels(), ring.getNumChannels());
    numSamples = juce::jmin (numSamples, out.getNumSamples());

    double sum = 0.0;

    for (int i = 0; i < numSamples; ++i)
        sum += std::abs (increments[i]);

    if (out.getNumSamples() > 0)
        currentRate = (float) (sum / out.getNumSamples());

    jumpList.clear();
    double p = startPosition;
    fraction = (float) (p - std::floor (p));

    if (length <= 0 || channels <= 0)
        return fraction;

    const float* r[2] { ring.getReadPointer (0), ring.getReadPointer (channels - 1) };
    float* o[2] { out.getWritePointer (0), out.getWritePointer (channels - 1) };
    const auto dLength = (double) length;
    float gain = fadeGain;

    for (int i = 0; i < numSamples; ++i)
    {
        const float v = increments[i];

        if (std::abs (v) > jumpThreshold)
        {
            gain = 0.0f;

            if (jumpList.size() < jumpList.capacity())
                jumpList.push_back (i);
        }
        else if (gain < 1.0f)
        {
            gain = juce::jmin (1.0f, gain + fadeInStep); // summed steps would overshoot 1
        }

        if (p >= 0.0 && p < dLength)
        {
            const int k = (int) p;
            const auto f = (float) (p - (double) k);
            const int neighbour = v > 0.0f ? (k + 1 < length ? k + 1 : 0) : (k > 0 ? k - 1 : length - 1);
            const float w = v > 0.0f ? f : 1.0f - f;

            for (int ch = 0; ch < channels; ++ch)
            {
                const float a = r[ch][k];
                o[ch][i] = (f == 0.0f ? a : a + w * (r[ch][neighbour] - a)) * gain;
            }
        }

        p += (double) v;

        if (p < 0.0)
            p += dLength;

        if (p >= dLength || p < 0.0)
            p = std::fmod (p, dLength);
    }

    fadeGain = gain;
    fraction = (float) (p - std::floor (p));
    return fraction;
}

void VarispeedReader::walkTo (const juce::AudioBuffer<float>& source, int target, bool forward, int channels) noexcept
{
    const int length = source.getNumSamples();
    int index = walkIndex;

    for (int ch = 0; ch < channels; ++ch)
    {
        const float* s = source.getReadPointer (ch);
        index = walkIndex;

        while ((forward ? index < target : index > target) && index >= 0 && index < length)
        {
            auto& h = history[(size_t) ch];
            h[0] = h[1];
            h[1] = lowPass[(size_t) ch].process (s[index]);
            index += forward ? 1 : -1;
        }
    }

    walkIndex = index;
}

float VarispeedReader::readAtRates (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& out,
                                    const juce::Array<float>& rates, float startPosition) noexcept
{
    const int length = source.getNumSamples();
    const int channels = juce::jmin (2, out.getNumChannels(), source.getNumChannels());
    const int n = juce::jmin (rates.size(), out.getNumSamples());
    double p = startPosition;

    if (rates.isEmpty())
        return startPosition;

    walkIndex = rates[0] >= 0.0f ? (int) std::ceil (p) : (int) std::floor (p);

    for (int i = 0; i < n; ++i)
    {
        const float r = rates[i];

        if (std::abs (currentRate - r) >= 0.005f && std::abs (r) >= 0.01f)
            setRate (std::abs (r));

        const bool forward = r >= 0.0f;
        const auto f = (float) (p - std::floor (p));
        const float weight = forward ? f : 1.0f - f;

        if (currentRate > 1.0001f)
            walkTo (source, forward ? (int) std::ceil (p) + 1 : (int) std::floor (p) - 1, forward, channels);

        for (int ch = 0; ch < channels; ++ch)
        {
            auto& h = history[(size_t) ch];

            if (currentRate <= 1.0001f)
            {
                const int k = forward ? (int) std::ceil (p) : (int) std::floor (p);
                const int other = forward ? (int) std::floor (p) : (int) std::ceil (p);

                if (k < 0 || k >= length || other < 0 || other >= length)
                    continue;

                h = { source.getSample (ch, other), source.getSample (ch, k) };
            }

            float v = h[0] + weight * (h[1] - h[0]);

            if (! (v >= -100.0f && v <= 100.0f))
                v = 0.0f;

            if (currentRate <= 1.0001f)
            {
                v = lowPass[(size_t) ch].process (v);
                h = { h[1], v };

                if (! (v >= -100.0f && v <= 100.0f))
                {
                    reset();
                    v = 0.0f;
                }
            }

            out.getWritePointer (ch)[i] += v;
        }

        p += (double) r;
    }

    // Bring the filters up to the end position.
    if (currentRate > 1.0001f && rates.getLast() != 0.0f)
    {
        const bool forward = rates.getLast() > 0.0f;
        const bool whole = p == std::floor (p);
        const int target = whole ? (int) p - 1 : (forward ? (int) std::floor (p) : (int) std::ceil (p));
        walkTo (source, forward ? target + 1 : target - 1, forward, channels);
    }

    return (float) p;
}
