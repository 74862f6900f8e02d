/*
 * Reads audio at changing speed with linear interpolation, in two separate ways. readModulated
 * follows a step per sample through a ring, mutes and fades back in at large steps, and lists them
 * so the caller can fade out the old path. readAtRates splits its rates into runs of equal value
 * and adds the result to the output: fast runs low-pass the source before interpolating, slow runs
 * interpolate first. Filter state and history carry over from run to run, and walkIndex marks how
 * far the source has been fed to the filters.
 */
#include "VarispeedReader.h"

#include "RingPosition.h"

#include <algorithm>
#include <cmath>
#include <limits>

void VarispeedReader::prepare (int newSampleRate)
{
    fraction = 0.0f;

    // A sample rate of 0 zeroes just the fraction and keeps the earlier setup.
    if (newSampleRate == 0)
        return;

    sampleRate = (float) newSampleRate;
    currentRate = 0.0f; // forces the design below
    setRate (1.0f);
    reset();
}

void VarispeedReader::reserveJumps (int maxBlockSize)
{
    // Room for a jump on every sample of a block. readModulated records a jump only while capacity
    // is left, so it does not allocate.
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
        // The filter state s is left alone here, which is why readAtRates also tests s before it
        // skips the filter.
        for (auto& f : lowPass)
            f.b0 = 1.0f, f.b1 = 0.0f, f.a1 = 0.0f, f.c = 0.0f;

        return;
    }

    // Rates 2 and 0.5 both put the cutoff at a quarter of the sample rate, so k = tan (pi / 4) =
    // 1, b = 0.5, a = 0 and c = 0.5. The 0.45 cap keeps the tangent away from its pole at one
    // half.
    const double cutoff = juce::jmin (0.45, rate > 1.0f ? 0.5 / rate : 0.5 * rate) * sampleRate;
    const double k = std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate);
    const auto b = (float) (k / (1.0 + k));
    const double a = (k - 1.0) / (k + 1.0);
    // Equal to b1 - a1 * b0, so it has to change together with the other coefficients.
    const auto c = (float) (k / (1.0 + k) * (1.0 - a));

    for (auto& f : lowPass)
        f.b0 = b, f.b1 = b, f.a1 = (float) a, f.c = c;
}

// The coefficients, currentRate and the fade gain of readModulated survive a reset.
void VarispeedReader::reset() noexcept
{
    fraction = 0.0f;
    history = {};

    for (auto& f : lowPass)
        f.s = 0.0f;
}

float VarispeedReader::readModulated (const juce::AudioBuffer<float>& ring, juce::AudioBuffer<float>& out, const float* increments,
                                      double startPosition, int numSamples) noexcept
{
    const int length = ring.getNumSamples();
    const int channels = juce::jmin (2, out.getNumChannels(), ring.getNumChannels());
    numSamples = juce::jmin (numSamples, out.getNumSamples());

    double sum = 0.0;

    for (int i = 0; i < numSamples; ++i)
        sum += std::abs (increments[i]);

    // The mean step size, stored without going through setRate: the filter coefficients stay as
    // they were, and this method does not use them.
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

        // Sample i is read at p before its own step is added, so a jump at i mutes the last read
        // on the old path, and the fade-in starts at i + 1 on the new one. The caller runs the old
        // path on from that same p.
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
            // The neighbour wraps at both ends, so interpolation runs across the ring's seam.
            const int neighbour = v > 0.0f ? (k + 1 < length ? k + 1 : 0) : (k > 0 ? k - 1 : length - 1);
            const float w = v > 0.0f ? f : 1.0f - f;

            for (int ch = 0; ch < channels; ++ch)
            {
                const float a = r[ch][k];
                o[ch][i] = (f == 0.0f ? a : a + w * (r[ch][neighbour] - a)) * gain;
            }
        }

        p += (double) v;

        // One addition covers a step back over the start. A tiny negative p can round up to the
        // length itself here, which the next test brings back to 0.
        if (p < 0.0)
            p += dLength;

        if (p >= dLength || p < 0.0)
            p = ringRemainder (p, length);
    }

    // Kept for the next call, so a fade-in can span several blocks.
    fadeGain = gain;
    fraction = (float) (p - std::floor (p));
    return fraction;
}

// Feeds the source samples from walkIndex up to, but not including, target through the low-pass
// into the history. Does nothing when walkIndex is already there or beyond, and stops at the ends
// of the source.
void VarispeedReader::walkTo (const juce::AudioBuffer<float>& source, int target, bool forward, int channels) noexcept
{
    const int length = source.getNumSamples();
    int index = walkIndex;

    for (int ch = 0; ch < channels; ++ch)
    {
        const float* s = source.getReadPointer (ch);
        // Each channel starts again from the same index, so both are fed the same samples.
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

// Used when the design rate is above 1: source samples that the output steps over still pass
// through the low-pass, which damps what would otherwise alias. Returns the position after the
// run.
template <int numChannels>
double VarispeedReader::readFastRun (const float* const* source, int length, float* const* out, float rate, int begin, int end,
                                     double p) noexcept
{
    // Filter state and history live in locals for the run; the output cannot alias them.
    std::array<OnePole, 2> filter = lowPass;
    auto h = history;
    int index = walkIndex;
    const bool forward = rate >= 0.0f;

    for (int i = begin; i < end; ++i)
    {
        const double whole = std::floor (p);
        const auto f = (float) (p - whole);
        const float weight = forward ? f : 1.0f - f;

        // Every source sample passed goes through the low-pass into the history.
        if (forward)
        {
            // At p = 10.25 this feeds samples up to 11, so the history holds filtered 10 and 11
            // and the weight 0.25 lies between them.
            const int stop = juce::jmin ((int) std::ceil (p) + 1, length);

            if (index >= 0)
                for (; index < stop; ++index)
                    for (int ch = 0; ch < numChannels; ++ch)
                        h[(size_t) ch] = { h[(size_t) ch][1], filter[(size_t) ch].process (source[ch][index]) };
        }
        else
        {
            // Going backward at p = 10.25 the last sample fed is 10, after 11, so the weight 0.75
            // leans towards 10.
            const int stop = juce::jmax ((int) whole - 1, -1);

            if (index < length)
                for (; index > stop; --index)
                    for (int ch = 0; ch < numChannels; ++ch)
                        h[(size_t) ch] = { h[(size_t) ch][1], filter[(size_t) ch].process (source[ch][index]) };
        }

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float v = h[(size_t) ch][0] + weight * (h[(size_t) ch][1] - h[(size_t) ch][0]);
            // Both comparisons fail for NaN, so a NaN or runaway value adds silence.
            out[ch][i] += v >= -100.0f && v <= 100.0f ? v : 0.0f;
        }

        p += (double) rate;
    }

    lowPass = filter;
    history = h;
    walkIndex = index;
    return p;
}

// Interpolates the raw source and then filters the result, or leaves the filter out when
// passThrough is set. Returns the position after the run.
template <int numChannels, bool passThrough>
double VarispeedReader::readSlowRun (const float* const* source, int length, float* const* out, float rate, int begin, int end,
                                     double p) noexcept
{
    if (length <= 0)
    {
        // With no source the position still moves, so the caller's end position stays right.
        for (int i = begin; i < end; ++i)
            p += (double) rate;

        return p;
    }

    std::array<OnePole, 2> filter = lowPass;
    auto h = history;
    const bool forward = rate >= 0.0f;
    bool wasReset = false;

    // In chunks: the read positions, the interpolation (no state) per channel, then
    // the filters. The position moves one way by about a sample or less per output,
    // so its whole part follows it by counting instead of a conversion per sample.
    constexpr int chunk = 32;
    constexpr float skipped = std::numeric_limits<float>::quiet_NaN(); // interpolated values are never NaN
    float value[2][chunk], nearest[2][chunk], weights[chunk];
    int ks[chunk], others[chunk];
    // Keeps every position of the run within int range, which the counted whole part depends on.
    const bool finite = std::abs (p) < 1.0e9 && std::abs (p + (double) rate * (end - begin)) < 1.0e9;
    auto whole = finite ? (int) std::floor (p) : 0;

    for (int start = begin; start < end; start += chunk)
    {
        const int count = juce::jmin (chunk, end - start);
        bool anySkipped = false;

        for (int j = 0; j < count; ++j)
        {
            int below;

            if (finite)
            {
                while (p >= (double) whole + 1.0)
                    ++whole;

                while (p < (double) whole)
                    --whole;

                below = whole;
            }
            else
            {
                below = (int) std::floor (p);
            }

            const auto low = (double) below;
            // At a whole position both indices are the same, so the last source sample can be read
            // without one after it.
            const int above = below + (p != low ? 1 : 0);
            const auto f = (float) (p - low);
            weights[j] = forward ? f : 1.0f - f;
            // At p = 10.25 forward reads x[10] + 0.25 * (x[11] - x[10]) and backward x[11] + 0.75
            // * (x[10] - x[11]), the same value.
            ks[j] = forward ? above : below;
            others[j] = forward ? below : above;
            p += (double) rate;

            // As unsigned, a negative index becomes huge, so one comparison checks both ends.
            // Index 0 keeps the interpolation loop inside the source, and the NaN weight marks the
            // sample as skipped.
            if ((unsigned) below >= (unsigned) length || (unsigned) above >= (unsigned) length)
            {
                ks[j] = others[j] = 0;
                weights[j] = skipped;
                anySkipped = true;
            }
        }

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* x = source[ch];

            for (int j = 0; j < count; ++j)
            {
                const float a = x[others[j]], b = x[ks[j]];
                const float v = a + weights[j] * (b - a);
                // This test also turns NaN into 0, so the skip mark has to be written again after
                // this loop. Channel 0 alone carries it, as the channels share their positions.
                value[ch][j] = std::abs (v) <= 100.0f ? v : 0.0f;
                nearest[ch][j] = b;
            }
        }

        if (anySkipped)
            for (int j = 0; j < count; ++j)
                if (std::isnan (weights[j]))
                    value[0][j] = skipped;

        for (int j = 0; j < count; ++j)
        {
            // A skipped sample reaches neither the filter nor the history, and the output keeps
            // what it had.
            if (std::isnan (value[0][j]))
                continue;

            for (int ch = 0; ch < numChannels; ++ch)
            {
                float v = value[ch][j];

                if constexpr (! passThrough)
                    v = filter[(size_t) ch].process (v);

                h[(size_t) ch] = { nearest[ch][j], v };

                // A filter that ran away resets the whole reader.
                if (! (v >= -100.0f && v <= 100.0f))
                {
                    // Clears both channels, even if just one ran away. With passThrough this
                    // cannot happen, since the values are already limited to 100.
                    h = {};

                    for (auto& one : filter)
                        one.s = 0.0f;

                    wasReset = true;
                    v = 0.0f;
                }

                out[ch][start + j] += v;
            }
        }
    }

    lowPass = filter;
    history = h;

    if (wasReset)
        fraction = 0.0f;

    return p;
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

    // The first sample ahead in the direction of travel: from 10.25 that is 11 forward and 10
    // backward. A rate of 0 counts as forward.
    walkIndex = rates[0] >= 0.0f ? (int) std::ceil (p) : (int) std::floor (p);

    const float* r = rates.begin();
    const float* const* in = source.getArrayOfReadPointers();
    float* const* o = out.getArrayOfWritePointers();

    // Runs of equal rates: the filter's design and the path are chosen once per run.
    for (int begin = 0; begin < n;)
    {
        const float rate = r[begin];
        int end = begin + 1;

        while (end < n && r[end] == rate)
            ++end;

        // Small changes and rates near standstill keep the last design. The path below follows
        // currentRate, not this run's rate, so going from 1 to 1.003 stays on the slow path.
        if (std::abs (currentRate - rate) >= 0.005f && std::abs (rate) >= 0.01f)
            setRate (std::abs (rate));

        // A pass-through design with settled states returns its input exactly.
        const bool passThrough = std::all_of (lowPass.begin(), lowPass.end(), [] (const OnePole& f)
                                              { return f.b0 == 1.0f && f.c == 0.0f && f.a1 == 0.0f && f.s == 0.0f; });

        if (channels <= 0)
            for (int i = begin; i < end; ++i)
                p += (double) rate;
        else if (currentRate > 1.0001f)
            p = channels == 2 ? readFastRun<2> (in, length, o, rate, begin, end, p) : readFastRun<1> (in, length, o, rate, begin, end, p);
        else if (passThrough)
            p = channels == 2 ? readSlowRun<2, true> (in, length, o, rate, begin, end, p)
                              : readSlowRun<1, true> (in, length, o, rate, begin, end, p);
        else
            p = channels == 2 ? readSlowRun<2, false> (in, length, o, rate, begin, end, p)
                              : readSlowRun<1, false> (in, length, o, rate, begin, end, p);

        begin = end;
    }

    // Bring the filters up to the end position.
    if (currentRate > 1.0001f && rates.getLast() != 0.0f)
    {
        // Ending forward at 20.25, the walk feeds samples up to 20. If the run has already fed
        // further, walkTo leaves the filters as they are.
        const bool forward = rates.getLast() > 0.0f;
        const bool whole = p == std::floor (p);
        const int target = whole ? (int) p - 1 : (forward ? (int) std::floor (p) : (int) std::ceil (p));
        walkTo (source, forward ? target + 1 : target - 1, forward, channels);
    }

    return (float) p;
}
