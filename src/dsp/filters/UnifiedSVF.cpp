#include "UnifiedSVF.h"

#include "FilterMath.h"

#include <complex>

namespace
{
constexpr double stateLimit = 1.0e8;

// The most the loop round the chain may gain where its feedback turns positive (one oscillates).
constexpr double loopGainCeiling = 0.9;

// Chained stages multiply their resonant peaks (eight stages of quality 10 would gain some
// 160 dB): the stages of a chain peak together at no more than chainPeakCeiling, and the
// loop lifts the chain to no more than loudestPeak. A single stage keeps its quality.
constexpr double chainPeakCeiling = 31.6; // +30 dB
constexpr double loudestPeak = 50.1; // +34 dB

/** Non-finite states restart at 0; huge ones are bent softly towards the limit. */
inline double guardState (double v) noexcept
{
    if (! std::isfinite (v))
        return 0.0;

    if (std::abs (v) > stateLimit)
        return stateLimit * (double) FilterMath::softClip ((float) (v / stateLimit));

    return v;
}

// States decaying in silence would crawl through the denormal range, where every operation
// costs tens of times its normal time (the host's flush-to-zero is not guaranteed): every
// so many samples, states far below anything audible stop at 0, so that at most that many
// samples ever run on denormals. Checked per sample, it cost every sample a tenth more.
constexpr double tinyState = 1.0e-30;
constexpr int tinyStateInterval = 64;

/** What a stage adds: `previous` is the mode output of the stage before (the input for
    the first); `bandGain` is what the shelves and the peak add of their band. */
template <typename T>
inline T modeOutput (int mode, T previous, T hp, T bp, T lp, T bandGain) noexcept
{
    switch (mode)
    {
        case FilterMode::highPass:
            return hp;
        case FilterMode::bandPass:
            return bp;
        case FilterMode::notch:
            return lp + hp;
        case FilterMode::lowShelf:
            return previous + lp * bandGain;
        case FilterMode::highShelf:
            return previous + hp * bandGain;
        case FilterMode::peak:
            return previous + bp * bandGain;
        default:
            return lp;
    }
}

/** Per stage count n: the stage-quality spread 1 / sqrt (2^(1/n) - 1), and cot (m pi / n)
    for the odd m below n, where n equal stages turn the phase by an odd multiple of pi. */
struct StageTables
{
    std::array<float, FilterTopology::maxStages + 1> spread {};
    std::array<float, FilterTopology::maxStages + 1> leastDamping {}; // n stages peak together at the chain ceiling
    std::array<std::array<double, FilterTopology::maxStages / 2>, FilterTopology::maxStages + 1> crossoverCot {};

    StageTables()
    {
        for (int n = 1; n <= FilterTopology::maxStages; ++n)
        {
            spread[(size_t) n] = n >= 2 ? (float) (1.0 / std::sqrt (std::exp2 (1.0 / n) - 1.0)) : 1.0f;

            // A stage of damping k peaks at 1 / (2k sqrt (1 - k^2)) (its band-pass at 1 / 2k, less).
            const auto stagePeak = std::pow (chainPeakCeiling, 1.0 / n);
            const auto a = 1.0 / (2.0 * stagePeak);
            leastDamping[(size_t) n] = n >= 2 ? (float) std::sqrt (0.5 * (1.0 - std::sqrt (1.0 - 4.0 * a * a))) : 0.0f;

            for (int m = 1; m < n; m += 2)
            {
                const auto phase = juce::MathConstants<double>::pi * m / n;
                crossoverCot[(size_t) n][(size_t) m / 2] = std::cos (phase) / std::sin (phase);
            }
        }
    }
};

const StageTables stageTables;

/** The largest gain of n chained stages (damping k) at a frequency where their phase is an
    odd multiple of pi, i.e. where the negative feedback round the chain turns positive. */
double largestInPhaseChainGain (double k, int n) noexcept
{
    auto largestSquared = 0.0;

    for (int m = 1; m < n; m += 2)
    {
        const auto kc = k * stageTables.crossoverCot[(size_t) n][(size_t) m / 2];
        const auto w = std::sqrt (kc * kc + 1.0) - kc; // 1 - w^2 = 2 k w cot: the stage's phase is m pi / n
        const auto w2 = w * w;
        const auto stageSquared = 1.0 / (juce::square (1.0 - w2) + 4.0 * k * k * w2);
        auto chainSquared = 1.0;

        for (int i = 0; i < n; ++i)
            chainSquared *= stageSquared;

        largestSquared = std::max (largestSquared, chainSquared);
    }

    return std::sqrt (largestSquared);
}
} // namespace

//==============================================================================
float UnifiedSVF::driveForPercent (float percent) noexcept
{
    return juce::jlimit (0.1f, 20.0f, 3.5f * percent + 0.5f);
}

float UnifiedSVF::gainForBoost (float boostDb) noexcept
{
    return juce::Decibels::decibelsToGain (juce::jlimit (-24.0f, 24.0f, boostDb), -1000.0f);
}

float UnifiedSVF::resonanceForShape (float percent) noexcept
{
    return 0.707f * std::exp2 (3.0f * juce::jlimit (0.0f, 100.0f, percent) * 0.01f);
}

float UnifiedSVF::stagesForSlope (float order) noexcept
{
    // Written so that a NaN order runs one stage.
    return order >= 1.0f ? juce::jmin (order, (float) maxStages) : 1.0f;
}

//==============================================================================
void UnifiedSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    reset();
}

void UnifiedSVF::reset() noexcept
{
    s1.fill (0.0);
    s2.fill (0.0);
    // A reset model checks on the same samples as a new one, so both give the same output.
    samplesUntilTinyCheck = 0;
}

void UnifiedSVF::setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept
{
    cutoff = newCutoff;

    if (FilterMode::isGainMode (filterMode))
    {
        // Every stage adds its own shelf or peak to the one before, so more stages would
        // multiply the boost (and turn a deep cut into a boost): the gain modes run one.
        drive = gainForBoost (newResonance);
        resonance = resonanceForShape (newDrive);
        stages = 1.0f;
    }
    else
    {
        resonance = newResonance;
        drive = driveForPercent (newDrive);
        stages = stagesForSlope (newOrder);
    }

    updateCoefficients();
}

void UnifiedSVF::updateCoefficients() noexcept
{
    if (sampleRate <= 0.0)
        return;

    const auto rate = (float) sampleRate;
    const auto fc = juce::jmin (juce::jmax (cutoff, 20.0f), 0.48f * rate);
    g = juce::jmin (FilterMath::warp (fc / rate), 0.97f);

    const auto previousStages = numStages;
    numStages = juce::jlimit (1, maxStages, (int) std::ceil (stages));
    wholeStages = juce::jmin ((int) stages, numStages);
    stageFraction = (double) stages - (double) wholeStages;

    // Stages that stop running start again from silence.
    for (auto i = (size_t) numStages; i < (size_t) previousStages; ++i)
        s1[i] = s2[i] = 0.0;

    const auto e = resonance > 0.01f ? 1.0f / (2.0f * resonance) : 1.0f;
    const auto c = stageTables.spread[(size_t) numStages];
    k = juce::jmax ((1.0f / (juce::square (resonance / 0.707f) + 1.0f) * (c - 1.0f) + 1.0f) * juce::jmax (0.05f, e), 0.05f,
                    stageTables.leastDamping[(size_t) numStages]);

    // Round the chain the feedback turns positive wherever the stages' phases add up to an
    // odd multiple of pi; a loop gain of one or more there would grow without bound, and
    // near one it lifts the chain's gain there by up to 1 / (1 - loop gain).
    feedback = juce::jmin (1.0f - 1.0f / (drive * drive + 1.0f), 0.995f);

    if (numStages >= 2)
    {
        const auto inPhase = largestInPhaseChainGain ((double) k, numStages);
        const auto loopCeiling = juce::jmin (loopGainCeiling, 1.0 - inPhase / loudestPeak);
        feedback = (float) juce::jmin ((double) feedback, loopCeiling / inPhase);
    }

    coefG = (double) g;
    coefDamping = 2.0 * (double) k + coefG;
    const auto e0 = 1.0 + coefDamping * coefG;
    invE0 = 1.0 / e0;
    chainE = coefG * coefG * invE0;

    auto chainSlope = 1.0;

    for (int i = 1; i < numStages; ++i)
        chainSlope *= chainE;

    invLoopE0 = numStages >= 2 ? 1.0 / (e0 + (double) feedback * coefG * coefG * chainSlope) : invE0;

    // The peak adds its band-pass at unity peak, so Boost is the gain at the cutoff.
    const auto gainMinusOne = (double) drive - 1.0;
    bandGain = filterMode == FilterMode::peak ? 2.0 * (double) k * gainMinusOne : gainMinusOne;
}

template <int mode>
double UnifiedSVF::processStages (double x) noexcept
{
    const auto n = (size_t) numStages;
    const auto gd = coefG;
    const auto damping = coefDamping;
    std::array<double, maxStages> hp;

    if (n == 1)
    {
        hp[0] = (x - s2[0] - damping * s1[0]) * invE0;
    }
    else
    {
        // Each stage's high-pass is an affine function of the one before; solve the loop
        // through the last stage's low-pass for the first high-pass exactly.
        const auto e = chainE;
        auto lastOffset = 0.0;

        for (size_t i = 1; i < n; ++i)
        {
            const auto previousLowPass = gd * s1[i - 1] + s2[i - 1];
            hp[i] = (previousLowPass - s2[i] - damping * s1[i]) * invE0;
            lastOffset = lastOffset * e + hp[i];
        }

        const auto lastLowPassOffset = gd * gd * lastOffset + gd * s1[n - 1] + s2[n - 1];
        hp[0] = (x - (double) feedback * lastLowPassOffset - s2[0] - damping * s1[0]) * invLoopE0;

        for (size_t i = 1; i < n; ++i)
            hp[i] += hp[i - 1] * e;
    }

    const auto p = (size_t) wholeStages;
    const auto band = bandGain;
    auto previous = x;
    auto atWhole = x;
    auto atNext = x;

    for (size_t i = 0; i < n; ++i)
    {
        const auto bp = s1[i] + gd * hp[i];
        s1[i] = guardState (2.0 * bp - s1[i]);
        const auto lp = s2[i] + gd * bp;
        s2[i] = guardState ((2.0 * lp - s2[i]) * 0.999999);

        previous = modeOutput (mode, previous, hp[i], bp, lp, band);

        if (i + 1 == p)
            atWhole = previous;

        if (i == p)
            atNext = previous;
    }

    if (p == n)
        atNext = previous;

    return (1.0 - stageFraction) * atWhole + stageFraction * atNext;
}

float UnifiedSVF::processSample (float input) noexcept
{
    const auto x = (double) input;
    double y;

    if (--samplesUntilTinyCheck <= 0)
    {
        samplesUntilTinyCheck = tinyStateInterval;

        for (auto* states : { &s1, &s2 })
            for (auto& state : *states)
                state = std::abs (state) < tinyState ? 0.0 : state;
    }

    // The mode is picked once per sample, not per stage.
    switch (filterMode)
    {
        case FilterMode::highPass:
            y = processStages<FilterMode::highPass> (x);
            break;
        case FilterMode::bandPass:
            y = processStages<FilterMode::bandPass> (x);
            break;
        case FilterMode::notch:
            y = processStages<FilterMode::notch> (x);
            break;
        case FilterMode::lowShelf:
            y = processStages<FilterMode::lowShelf> (x);
            break;
        case FilterMode::highShelf:
            y = processStages<FilterMode::highShelf> (x);
            break;
        case FilterMode::peak:
            y = processStages<FilterMode::peak> (x);
            break;
        default:
            y = processStages<FilterMode::lowPass> (x);
            break;
    }

    const auto out = (float) y;
    return std::isfinite (out) ? out : 0.0f;
}

float UnifiedSVF::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;

    // The exact response of the structure above: the stages are bilinear images of
    // s^2 + 2ks + 1 and the loop is solved without delay, so s = j tan (pi f / rate) / g.
    using Complex = std::complex<double>;

    const auto fc = juce::jmin (juce::jmax (cutoff, 20.0f), 0.48f * rate);
    const auto gr = (double) juce::jmin (FilterMath::warp (fc / rate), 0.97f);
    const auto f = juce::jlimit (0.0, 0.4999 * rate, (double) frequency);
    const Complex s (0.0, std::tan (juce::MathConstants<double>::pi * f / rate) / gr);

    const auto den = s * s + 2.0 * (double) k * s + 1.0;
    const auto lp = 1.0 / den;
    const auto bp = s / den;
    const auto hp = s * s / den;
    const auto n = (size_t) numStages;

    auto input = Complex (1.0);

    if (n > 1)
        input = 1.0 / (1.0 + (double) feedback * std::pow (lp, (int) n));

    std::array<Complex, maxStages + 1> outputs {};
    outputs[0] = 1.0;
    const auto band = Complex (bandGain);

    for (size_t i = 0; i < n; ++i)
    {
        outputs[i + 1] = modeOutput (filterMode, outputs[i], hp * input, bp * input, lp * input, band);
        input *= lp;
    }

    const auto p = (size_t) wholeStages;
    return (float) std::abs ((1.0 - stageFraction) * outputs[p] + stageFraction * outputs[juce::jmin (n, p + 1)]);
}
