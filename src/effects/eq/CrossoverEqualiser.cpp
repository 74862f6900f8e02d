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

    pieceLength = maxBlockSize;

    for (auto& b : bands)
        b.reset();

    alignState = {};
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

    const int piece = juce::jmax (1, pieceLength);

    for (int start = 0; start < n; start += piece)
        processPiece (buffer, start, juce::jmin (piece, n - start));
}

void CrossoverEqualiser::alignPhase (juce::AudioBuffer<float>& dry, int numSamples) noexcept
{
    // Each crossover's low-pass minus its high-pass is a first-order all-pass; the tree
    // at equal gains is the three in series. Both channels and all three sections run in
    // one pass, so the three recursions overlap instead of each taking a pass of its own;
    // every sample sees the same arithmetic in the same order as section after section.
    const int channels = juce::jmin (2, dry.getNumChannels());

    if (channels == 2)
    {
        using Pair = float __attribute__ ((vector_size (8)));
        float* left = dry.getWritePointer (0);
        float* right = dry.getWritePointer (1);
        Pair G[3], s[3];

        for (size_t k = 0; k < 3; ++k)
        {
            const float g = bands[k].getSections().allGain;
            G[k] = Pair { g, g };
            s[k] = Pair { alignState[k][0], alignState[k][1] };
        }

        for (int i = 0; i < numSamples; ++i)
        {
            Pair x { left[i], right[i] };
            x = CrossoverBand::allPassSample (x, G[0], s[0]);
            x = CrossoverBand::allPassSample (x, G[1], s[1]);
            x = CrossoverBand::allPassSample (x, G[2], s[2]);
            left[i] = x[0];
            right[i] = x[1];
        }

        for (size_t k = 0; k < 3; ++k)
            for (size_t ch = 0; ch < 2; ++ch)
                alignState[k][ch] = s[k][ch];
    }
    else
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            float* x = dry.getWritePointer (ch);

            for (size_t k = 0; k < 3; ++k)
            {
                const float G = bands[k].getSections().allGain;
                float s = alignState[k][(size_t) ch];

                for (int i = 0; i < numSamples; ++i)
                    x[i] = CrossoverBand::allPassSample (x[i], G, s);

                alignState[k][(size_t) ch] = s;
            }
        }
    }

    for (auto& section : alignState)
        for (auto& s : section)
            s = std::isfinite (s) && std::abs (s) > 1.0e-15f ? s : 0.0f;
}

namespace
{
// Both channels side by side (the upper two lanes idle): every band's sections run in
// one pass over the piece, so their recursions overlap instead of each taking a pass.
using Lanes = float __attribute__ ((vector_size (16)));

Lanes splat (float v) noexcept { return Lanes { v, v, v, v }; }

/** A band's gains and state held in registers through a piece. */
struct BandLanes
{
    explicit BandLanes (const CrossoverBand::Sections& s) noexcept
        : lowGain (splat (s.lowGain)), highGain (splat (s.highGain)), allGain (splat (s.allGain)),
          low1 { s.low[0][0], s.low[1][0], 0.0f, 0.0f }, low2 { s.low[0][1], s.low[1][1], 0.0f, 0.0f },
          high1 { s.high[0][0], s.high[1][0], 0.0f, 0.0f }, high2 { s.high[0][1], s.high[1][1], 0.0f, 0.0f },
          all { s.all[0], s.all[1], 0.0f, 0.0f }
    {
    }

    void storeTo (CrossoverBand::Sections& s) const noexcept
    {
        for (size_t ch = 0; ch < 2; ++ch)
        {
            s.low[ch] = { low1[ch], low2[ch] };
            s.high[ch] = { high1[ch], high2[ch] };
            s.all[ch] = all[ch];
        }
    }

    Lanes lowPass (Lanes x) noexcept { return CrossoverBand::lowPassSample (x, lowGain, low1, low2); }
    Lanes highPass (Lanes x) noexcept { return CrossoverBand::highPassSample (x, highGain, high1, high2); }
    Lanes allPass (Lanes x) noexcept { return CrossoverBand::allPassSample (x, allGain, all); }

    Lanes lowGain, highGain, allGain, low1, low2, high1, high2, all;
};
} // namespace

void CrossoverEqualiser::processPiece (juce::AudioBuffer<float>& buffer, int start, int n) noexcept
{
    const int c = buffer.getNumChannels();

    if (c == 0)
        return;

    // A mono block feeds its channel to both sides and keeps the left.
    float* left = buffer.getWritePointer (0, start);
    float* right = c > 1 ? buffer.getWritePointer (1, start) : nullptr;

    bool ramping = false;

    for (auto& g : gains)
        ramping = ramping || g.isSmoothing();

    if (ramping)
        runPiece<true> (left, right, n);
    else
        runPiece<false> (left, right, n);

    for (auto& b : bands)
        b.snapState();
}

template <bool ramping>
void CrossoverEqualiser::runPiece (float* left, float* right, int n) noexcept
{
    // Band k has polarity (-1)^k; bands 1 and 2 pass the sum below them through their
    // all-pass. Each step is the block calls' arithmetic in their order.
    BandLanes b0 (bands[0].getSections()), b1 (bands[1].getSections()), b2 (bands[2].getSections()), b3 (bands[3].getSections());
    const float signs[numBands] { 1.0f, -1.0f, 1.0f, -1.0f };
    std::array<bool, numBands> smoothing {};
    std::array<Lanes, numBands> g;

    for (size_t k = 0; k < (size_t) numBands; ++k)
    {
        smoothing[k] = gains[k].isSmoothing();
        g[k] = splat (signs[k] * gains[k].getCurrentValue());
    }

    const Lanes zero {};

    for (int i = 0; i < n; ++i)
    {
        if constexpr (ramping)
            for (size_t k = 0; k < (size_t) numBands; ++k)
                if (smoothing[k])
                    g[k] = splat (signs[k] * gains[k].getNextValue());

        const Lanes x { left[i], right != nullptr ? right[i] : left[i], 0.0f, 0.0f };
        Lanes sum = zero + b0.lowPass (x) * g[0];
        const Lanes r1 = b1.highPass (x);
        const Lanes band1 = b1.lowPass (r1);
        sum = b1.allPass (sum) + band1 * g[1];
        const Lanes r2 = b2.highPass (r1);
        const Lanes band2 = b2.lowPass (r2);
        sum = b2.allPass (sum) + band2 * g[2];
        sum = sum + b3.highPass (r2) * g[3];

        left[i] = sum[0];

        if (right != nullptr)
            right[i] = sum[1];
    }

    b0.storeTo (bands[0].getSections());
    b1.storeTo (bands[1].getSections());
    b2.storeTo (bands[2].getSections());
    b3.storeTo (bands[3].getSections());
}
