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
// Both channels side by side: every band's sections run in one pass over the piece, so
// their recursions overlap instead of each taking a pass.
using Lanes = float __attribute__ ((vector_size (16)));

Lanes splat (float v) noexcept { return Lanes { v, v, v, v }; }

/** A band's all-pass gain and state held in registers through a piece (upper lanes idle). */
struct AllPassLanes
{
    explicit AllPassLanes (const CrossoverBand::Sections& s) noexcept : gain (splat (s.allGain)), state { s.all[0], s.all[1], 0.0f, 0.0f } {}

    void storeTo (CrossoverBand::Sections& s) const noexcept { s.all = { state[0], state[1] }; }

    Lanes run (Lanes x) noexcept { return CrossoverBand::allPassSample (x, gain, state); }

    Lanes gain, state;
};

/** One band's low-pass beside the next band's high-pass, fed the same signal: both
    channels of each in one vector (low-pass in the lower lanes), so a piece runs three
    such pairs instead of six filters. Each lane does what the section alone does. */
struct PairLanes
{
    PairLanes (const CrossoverBand::Sections& low, const CrossoverBand::Sections& high) noexcept
        : gain { low.lowGain, low.lowGain, high.highGain, high.highGain },
          s1 { low.low[0][0], low.low[1][0], high.high[0][0], high.high[1][0] },
          s2 { low.low[0][1], low.low[1][1], high.high[0][1], high.high[1][1] }
    {
    }

    void storeTo (CrossoverBand::Sections& low, CrossoverBand::Sections& high) const noexcept
    {
        for (size_t ch = 0; ch < 2; ++ch)
        {
            low.low[ch] = { s1[ch], s2[ch] };
            high.high[ch] = { s1[ch + 2], s2[ch + 2] };
        }
    }

    /** x holds the input in both halves; the result holds the low-pass in the lower
        lanes and the high-pass in the upper ones. */
    Lanes run (Lanes x) noexcept
    {
        const Lanes v1 = (x - s1) * gain;
        const Lanes l1 = v1 + s1;
        s1 = l1 + v1;
        const Lanes h1 = x - l1;
        const Lanes in2 = __builtin_shufflevector (l1, h1, 0, 1, 6, 7);
        const Lanes v2 = (in2 - s2) * gain;
        const Lanes l2 = v2 + s2;
        s2 = l2 + v2;
        return __builtin_shufflevector (l2, h1 - l2, 0, 1, 6, 7);
    }

    Lanes gain, s1, s2;
};

Lanes lower (Lanes x) noexcept { return __builtin_shufflevector (x, x, 0, 1, 0, 1); }
Lanes upper (Lanes x) noexcept { return __builtin_shufflevector (x, x, 2, 3, 2, 3); }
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
    auto& s0 = bands[0].getSections();
    auto& s1 = bands[1].getSections();
    auto& s2 = bands[2].getSections();
    auto& s3 = bands[3].getSections();
    PairLanes p01 (s0, s1), p12 (s1, s2), p23 (s2, s3);
    AllPassLanes a1 (s1), a2 (s2);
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

        const float xl = left[i], xr = right != nullptr ? right[i] : left[i];
        const Lanes y01 = p01.run (Lanes { xl, xr, xl, xr });
        const Lanes y12 = p12.run (upper (y01));
        const Lanes y23 = p23.run (upper (y12));
        Lanes sum = zero + lower (y01) * g[0];
        sum = a1.run (sum) + lower (y12) * g[1];
        sum = a2.run (sum) + lower (y23) * g[2];
        sum = sum + upper (y23) * g[3];

        left[i] = sum[0];

        if (right != nullptr)
            right[i] = sum[1];
    }

    p01.storeTo (s0, s1);
    p12.storeTo (s1, s2);
    p23.storeTo (s2, s3);
    a1.storeTo (s1);
    a2.storeTo (s2);
}
