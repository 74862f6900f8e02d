#include "AdvancedComb.h"

#include "FilterMath.h"
#include "SaturatedCascade.h"
#include "StereoLanes.h"

#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace
{
// The quality the loop filter keeps in the gain modes, where knob 2 is the boost.
constexpr float gainModeQuality = 1.0f;

// The loop's values as setParameters() works them out, written once for a single sample
// (float and double) and for lanes of consecutive samples of a run (the compiler's generic
// vectors, so that the same code builds for SSE2 and, in the wide pass, for AVX), with the same
// IEEE operations in the same order: a run gives setParameters()'s values bit for bit. Inlined
// always, so that each use takes its caller's instruction set.
namespace loop_math
{
#define BRINDLEX_LOOP_MATH [[gnu::always_inline]] inline

// Four-double lanes pass through these helpers only inlined into the wide pass, never across
// a call, so the calling convention the compiler warns about does not arise. (The warning
// comes at the end of the file, where templates are instantiated, so it stays off from here.)
#pragma GCC diagnostic ignored "-Wpsabi"

// Lanes of n floats, of n doubles, and of the doubles' bits.
template <int n> struct Lanes;

template <> struct Lanes<2>
{
    using Floats = float __attribute__ ((vector_size (8)));
    using Doubles = double __attribute__ ((vector_size (16)));
    using Bits = long long __attribute__ ((vector_size (16)));
};

template <> struct Lanes<4>
{
    using Floats = float __attribute__ ((vector_size (16)));
    using Doubles = double __attribute__ ((vector_size (32)));
    using Bits = long long __attribute__ ((vector_size (32)));
};

/** A value in every lane (the value itself for a scalar). */
template <typename T, typename V>
BRINDLEX_LOOP_MATH T lanesOf (V value) noexcept
{
    if constexpr (std::is_floating_point_v<T>)
    {
        return (T) value;
    }
    else
    {
        T lanes;

        for (int i = 0; i < (int) (sizeof (T) / sizeof (lanes[0])); ++i)
            lanes[i] = value;

        return lanes;
    }
}

// A comparison gives a bool for a scalar and a mask of lanes for vectors.
template <typename T> BRINDLEX_LOOP_MATH auto less (T a, T b) noexcept { return a < b; }
template <typename T> BRINDLEX_LOOP_MATH auto greater (T a, T b) noexcept { return a > b; }
template <typename T> BRINDLEX_LOOP_MATH auto equal (T a, T b) noexcept { return a == b; }
template <typename M, typename T> BRINDLEX_LOOP_MATH T select (M mask, T a, T b) noexcept { return mask ? a : b; }

// juce::jmin, juce::jmax and juce::jlimit (for lo <= hi), NaNs included.
template <typename T> BRINDLEX_LOOP_MATH T smaller (T a, T b) noexcept { return select (less (b, a), b, a); }
template <typename T> BRINDLEX_LOOP_MATH T larger (T a, T b) noexcept { return select (less (a, b), b, a); }

template <typename T>
BRINDLEX_LOOP_MATH T limit (T lo, T hi, T v) noexcept
{
    return select (less (v, lo), lo, select (less (hi, v), hi, v));
}

/** std::abs of doubles: the sign bit cleared. */
template <typename T>
BRINDLEX_LOOP_MATH T absolute (T v) noexcept
{
    if constexpr (std::is_floating_point_v<T>)
    {
        return std::abs (v);
    }
    else
    {
        using Bits = typename Lanes<(int) (sizeof (T) / sizeof (double))>::Bits;
        static_assert (sizeof (Bits) == sizeof (T));
        return (T) ((Bits) v & lanesOf<Bits> (0x7fffffffffffffffLL));
    }
}

/** The loop filter's coefficient for a cutoff: held to 20 Hz .. 0.48 x rate, then FilterMath::warp(). */
template <typename F>
BRINDLEX_LOOP_MATH F coefficientOf (F cutoff, float rate) noexcept
{
    const auto lowest = lanesOf<F> (20.0f);
    const auto fc = select (less (cutoff, lowest), lowest, smaller (cutoff, lanesOf<F> (0.48f * rate)));
    const auto x = fc / lanesOf<F> (rate);
    const auto x2 = x * x;
    return (lanesOf<F> (1.0f) - lanesOf<F> (0.721125f) * x2) * lanesOf<F> (juce::MathConstants<float>::pi) * x / (lanesOf<F> (1.0f) - lanesOf<F> (4.0f) * x2);
}

/** The feedback before its bound, from Tone with a cubic taper. */
template <typename F>
BRINDLEX_LOOP_MATH F rawFeedbackOf (F tone) noexcept
{
    const auto taper = limit (lanesOf<F> (0.0f), lanesOf<F> (100.0f), tone) / lanesOf<F> (100.0f);
    return taper * taper * taper * lanesOf<F> (0.99f);
}

/** atan2 within 2e-6 rad: a phase of the loop filter, which moves the read by at most
    2e-6 / w samples (a thousandth of a cent). The library's atan2 doubled the cost of a
    cutoff sweep, which sets the knobs every sample. */
template <typename D>
BRINDLEX_LOOP_MATH D phaseOf (D y, D x) noexcept
{
    const auto zero = lanesOf<D> (0.0);
    const auto ax = absolute (x), ay = absolute (y);
    const auto big = larger (ax, ay);
    const auto a = smaller (ax, ay) / big, a2 = a * a;
    auto angle = a * (lanesOf<D> (0.9999798340) + a2 * (lanesOf<D> (-0.3326554828) + a2 * (lanesOf<D> (0.1936703165) + a2 * (lanesOf<D> (-0.1166511172) + a2 * (lanesOf<D> (0.0528234887) + a2 * lanesOf<D> (-0.0117705002))))));
    angle = select (greater (ay, ax), lanesOf<D> (juce::MathConstants<double>::halfPi) - angle, angle);
    angle = select (less (x, zero), lanesOf<D> (juce::MathConstants<double>::pi) - angle, angle);
    angle = select (less (y, zero), -angle, angle);
    return select (equal (big, zero), zero, angle);
}

/** The loop filter's weights as updateLoopMix() and updateLoopDelay() use them. */
template <typename D>
struct Weights
{
    D lowPass, bandPass, highPass, input;

    explicit Weights (const std::array<double, 4>& w) noexcept
        : lowPass (lanesOf<D> (w[0])), bandPass (lanesOf<D> (w[1])), highPass (lanesOf<D> (w[2])), input (lanesOf<D> (w[3]))
    {
    }
};

/** What the loop runs on per sample for a coefficient g and damping r. */
template <typename D>
struct LoopMix
{
    D gr, twoG, toS1, toS2, direct, fromS1, fromS2;
};

template <typename D>
BRINDLEX_LOOP_MATH LoopMix<D> loopMixOf (D g, D r, const Weights<D>& w) noexcept
{
    LoopMix<D> m;
    m.gr = g + r;
    const auto h = lanesOf<D> (1.0) / (m.gr * g + lanesOf<D> (1.0));
    m.twoG = lanesOf<D> (2.0) * g;
    m.toS1 = lanesOf<D> (2.0) * g * h;
    m.toS2 = lanesOf<D> (2.0) * g * g * h;

    // hp = d h, bp = g hp + s1, lp = g bp + s2.
    const auto ch = (w.highPass + g * w.bandPass + g * g * w.lowPass) * h;
    m.direct = w.input + ch;
    m.fromS1 = w.bandPass + g * w.lowPass - ch * m.gr;
    m.fromS2 = w.lowPass - ch;
    return m;
}

/** The loop filter's phase delay at the pitch in samples, for g > 0: the filter is the analogue
    prototype at the prewarped frequency, s = j tan (w / 2) / g, its outputs mixed by the weights. */
template <typename D>
BRINDLEX_LOOP_MATH D loopDelayOf (D g, D r, const Weights<D>& w, D halfTan, D period) noexcept
{
    // response = (lowPass + bandPass s + highPass s^2) / (s^2 + R s + 1) + input = N / D.
    const auto omega = halfTan / g, omega2 = omega * omega;
    const auto dRe = lanesOf<D> (1.0) - omega2, dIm = r * omega;
    const auto nRe = w.lowPass - w.highPass * omega2 + w.input * dRe;
    const auto nIm = w.bandPass * omega + w.input * dIm;
    // The phase of N / D is that of N times D's conjugate.
    const auto re = nRe * dRe + nIm * dIm, im = nIm * dRe - nRe * dIm;

    return select (greater (re * re + im * im, lanesOf<D> (1.0e-18)), -phaseOf (im, re) * period, lanesOf<D> (0.0));
}
/** What a stretch of a run's values are worked out from, besides its cutoffs and tones. */
struct StretchSetting
{
    float rate, feedbackBound, delaySamples;
    double damping, halfTan, period;
    std::array<double, 4> weights;
};

/** Where a stretch's values go, one array per value. */
struct StretchArrays
{
    double *gr, *twoG, *toS1, *toS2, *direct, *fromS1, *fromS2;
    float *coefficient, *rawFeedback, *feedback, *delay, *readPosition;
};

template <typename T>
BRINDLEX_LOOP_MATH T load (const float* source) noexcept
{
    T v;
    std::memcpy (&v, source, sizeof (T));
    return v;
}

template <typename T, typename E>
BRINDLEX_LOOP_MATH void store (E* target, T v) noexcept
{
    std::memcpy (target, &v, sizeof (T));
}

/** setParameters() for each sample of a stretch with Shape, mode and Tuning held, n samples at
    a time: the coefficient and feedback, the loop mix, the delay and the read position. Where
    setParameters() would keep the mix and delay (an unchanged coefficient) they are worked out
    again from the same values, which gives the same result. Reads and writes whole groups of n. */
template <int n>
BRINDLEX_LOOP_MATH void workOutStretch (const StretchSetting& s, const float* cutoffs, const float* tones, int numSamples, const StretchArrays& out) noexcept
{
    using F = typename Lanes<n>::Floats;
    using D = typename Lanes<n>::Doubles;
    const Weights<D> weights (s.weights);
    const auto r = lanesOf<D> (s.damping), halfTan = lanesOf<D> (s.halfTan), period = lanesOf<D> (s.period);
    const auto zero = lanesOf<D> (0.0);

    // In three passes, so that each pass's chain of operations is short and the processor
    // overlaps many groups of it.
    for (int i = 0; i < numSamples; i += n)
    {
        const auto coefficient = coefficientOf (load<F> (cutoffs + i), s.rate);
        const auto raw = rawFeedbackOf (load<F> (tones + i));
        store (out.coefficient + i, coefficient);
        store (out.rawFeedback + i, raw);
        store (out.feedback + i, smaller (lanesOf<F> (s.feedbackBound), raw));
    }

    for (int i = 0; i < numSamples; i += n)
    {
        const auto m = loopMixOf (__builtin_convertvector (load<F> (out.coefficient + i), D), r, weights);
        store (out.gr + i, m.gr);
        store (out.twoG + i, m.twoG);
        store (out.toS1 + i, m.toS1);
        store (out.toS2 + i, m.toS2);
        store (out.direct + i, m.direct);
        store (out.fromS1 + i, m.fromS1);
        store (out.fromS2 + i, m.fromS2);
    }

    for (int i = 0; i < numSamples; i += n)
    {
        const auto g = __builtin_convertvector (load<F> (out.coefficient + i), D);
        // updateLoopDelay(): no delay unless g > 0; processSample() reads no nearer than 3 samples.
        const auto delay = __builtin_convertvector (select (greater (g, zero), loopDelayOf (g, r, weights, halfTan, period), zero), F);
        store (out.delay + i, delay);
        store (out.readPosition + i, larger (lanesOf<F> (s.delaySamples) - delay, lanesOf<F> (3.0f)));
    }
}

// Checked once at start-up; the wide pass is built for AVX and runs only where it is.
// BRINDLEX_NO_WIDE_VECTORS keeps to the two-lane pass, so that the tests reach it anywhere.
const bool wideVectorsAvailable = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0 && std::getenv ("BRINDLEX_NO_WIDE_VECTORS") == nullptr;
}();

__attribute__ ((target ("avx"))) void workOutStretchWide (const StretchSetting& s, const float* cutoffs, const float* tones, int numSamples, const StretchArrays& out) noexcept
{
    workOutStretch<4> (s, cutoffs, tones, numSamples, out);
}

void workOutStretchInPairs (const StretchSetting& s, const float* cutoffs, const float* tones, int numSamples, const StretchArrays& out) noexcept
{
    workOutStretch<2> (s, cutoffs, tones, numSamples, out);
}
} // namespace loop_math
} // namespace

AdvancedComb::AdvancedComb()
{
    parameterInfo[0] = { "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz" };
    parameterInfo[1] = { "Tone", 0.0f, 100.0f, 66.0f, -1.0f, "%" };
    parameterInfo[2] = { "Shape", 0.01f, 10.0f, 1.0f, 2.0f, {} };
    parameterInfo[3] = { "Tuning", 0.0f, 10.0f, 1.0f, -1.0f, {} };

    gainParameterInfo[0] = parameterInfo[0];
    gainParameterInfo[1] = parameterInfo[1];
    gainParameterInfo[2] = { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB" };
    gainParameterInfo[3] = parameterInfo[3];

    SaturatedCascade::fillPlainModeWeights (outputWeights, filterMode);
    updateLoopMix();
}

void AdvancedComb::prepare (const juce::dsp::ProcessSpec& spec)
{
    comb.prepare (spec.sampleRate);
    integrator1 = integrator2 = 0.0;
}

void AdvancedComb::reset() noexcept
{
    comb.reset();
    integrator1 = integrator2 = 0.0;
}

void AdvancedComb::setFilterMode (int mode) noexcept
{
    filterMode = mode;
    SaturatedCascade::fillPlainModeWeights (outputWeights, mode);
    updateLoopMix();
    updateLoopDelay();
}

std::array<double, 4> AdvancedComb::getLoopWeights() const noexcept
{
    const auto& w = outputWeights;
    const auto t = (double) stageGain[0] - 1.0;
    return { w[lowPassWeightIndex] + t * w[lowPassGainWeight], w[bandPassWeightIndex] + t * w[bandPassGainWeight],
             w[highPassWeightIndex] + t * w[highPassGainWeight], w[inputWeight] };
}

void AdvancedComb::updateLoopMix() noexcept
{
    const auto m = loop_math::loopMixOf ((double) loopCoefficient, (double) loopDamping, loop_math::Weights<double> (getLoopWeights()));
    loopGR = m.gr;
    twoG = m.twoG;
    dToS1 = m.toS1;
    dToS2 = m.toS2;
    mixDirect = m.direct;
    mixFromS1 = m.fromS1;
    mixFromS2 = m.fromS2;
}

void AdvancedComb::setTargetPitch (float frequencyHz) noexcept
{
    if (comb.setPitch (frequencyHz))
        integrator1 = integrator2 = 0.0;

    updateLoopDelay();
}

void AdvancedComb::tunePitch() noexcept
{
    const auto rate = comb.getSampleRate();

    if (comb.getPitch() != tunedPitch || rate != tunedRate)
    {
        tunedPitch = comb.getPitch();
        tunedRate = rate;
        const auto w = juce::MathConstants<double>::twoPi * (double) tunedPitch / rate;
        pitchPeriod = 1.0 / w;
        pitchHalfTan = std::tan (0.5 * w);
    }
}

void AdvancedComb::updateLoopDelay() noexcept
{
    // The loop filter delays the pitch by its phase delay there; the line is read that much
    // earlier, so that one trip round the loop lasts a period of the note. This runs whenever
    // the knobs move, so it keeps to real arithmetic.
    const auto g = (double) loopCoefficient;

    if (! (comb.getSampleRate() > 0.0) || ! (g > 0.0))
    {
        loopDelay = 0.0f;
        return;
    }

    tunePitch();
    loopDelay = (float) loop_math::loopDelayOf (g, (double) loopDamping, loop_math::Weights<double> (getLoopWeights()), pitchHalfTan, pitchPeriod);
}

void AdvancedComb::setParameters (float cutoff, float tone, float shapeOrBoost, float tuning) noexcept
{
    const auto coefficient = loop_math::coefficientOf (cutoff, (float) comb.getSampleRate());
    // The loop mix and delay follow the coefficient, damping, gain, mode and pitch only: a
    // sweep of Tone leaves them as they are.
    auto loopMoved = coefficient != loopCoefficient;
    loopCoefficient = coefficient;

    if (shapeOrBoost != shapeKnob || filterMode != shapeMode)
    {
        loopMoved = true;
        shapeKnob = shapeOrBoost;
        shapeMode = filterMode;
        const auto gainMode = FilterMode::isGainMode (filterMode);
        // A quality, always positive: Shape's own value, or its default in the gain modes.
        const auto quality = gainMode ? gainModeQuality : juce::jmax (shapeOrBoost, 0.01f);
        stageGain[0] = gainMode ? (shapeOrBoost <= -100.0f ? 0.0f : FilterMath::pow10 (0.05f * shapeOrBoost)) : 1.0f;
        loopDamping = 1.0f / quality;

        const auto inverseR = 1.0f / loopDamping;
        const auto g = stageGain[0];
        const auto m = gainMode && g > 1.0f ? inverseR * (g - 1.0f) + 1.0f : juce::jmax (inverseR, 1.0f);
        feedbackBound = 0.99f / m;
    }

    rawFeedback = loop_math::rawFeedbackOf (tone);
    feedback = juce::jmin (feedbackBound, rawFeedback);

    if (tuning != tuningKnob)
    {
        tuningKnob = tuning;
        const auto note = 24.0f + 8.4f * juce::jlimit (0.0f, 10.0f, tuning);
        tuningPitch = 440.0f * std::exp2 ((note - 69.0f) / 12.0f);
    }

    if (loopMoved)
        updateLoopMix();

    if (comb.setPitch (tuningPitch))
        integrator1 = integrator2 = 0.0;

    if (loopMoved || comb.getPitch() != tunedPitch || comb.getSampleRate() != tunedRate)
        updateLoopDelay();
}

float AdvancedComb::processSample (float x) noexcept
{
    const auto a = (double) comb.read (juce::jmax (comb.getDelaySamples() - loopDelay, 3.0f));

    auto s1 = integrator1, s2 = integrator2;
    const auto c = mixDirect * a + (mixFromS1 * s1 + mixFromS2 * s2);
    // s1' = 2 bp - s1, s2' = 2 lp - s2, leaking.
    const auto d = a - s2 - loopGR * s1;
    s2 = ((s2 + twoG * s1) + dToS2 * d) * 0.9999;
    s1 = (s1 + dToS1 * d) * 0.9999;

    // A runaway or non-finite loop starts again from rest.
    if (! (std::abs (s1) <= 10.0))
        s1 = 0.0;

    if (! (std::abs (s2) <= 10.0))
        s2 = 0.0;

    auto b = comb.blockDc ((float) juce::jlimit (-2.0, 2.0, c));

    // The high-pass and the line would otherwise keep a non-finite value for good.
    if (! std::isfinite (b) || ! std::isfinite (x))
    {
        reset();
        return 0.0f;
    }

    if (FilterMath::isSilent (x))
    {
        if (std::abs (b) < 1.0e-20f)
            b = 0.0f;

        s1 = (s1 + 1.0e-30) - 1.0e-30;
        s2 = (s2 + 1.0e-30) - 1.0e-30;
        comb.flushDcBlocker();
    }

    integrator1 = s1;
    integrator2 = s2;
    comb.write (FilterMath::softClip (x + b * feedback));
    return b;
}

//==============================================================================
/** The loop's values for each sample of a stretch of a run, one array per value. */
struct AdvancedComb::RunValues
{
    static constexpr int maxLength = 64;

    alignas (16) std::array<double, maxLength> gr, twoG, toS1, toS2, direct, fromS1, fromS2;
    alignas (16) std::array<float, maxLength> coefficient, rawFeedback, feedback, delay, readPosition;
};

namespace
{
/** One sample's loop constants for the stereo pass, both models in their lanes. */
struct LaneStep
{
    stereo_lanes::Pair direct, fromS1, fromS2, gr, twoG, toS1, toS2;
    __m128 feedback;
    float readLeft, readRight;
};

/** A block with the knobs at rest: the same constants for every sample. */
struct HeldValues
{
    static constexpr bool readsMove = false;
    LaneStep step;

    const LaneStep& at (int) const noexcept { return step; }
    void apply (int) const noexcept {}
};
} // namespace

/** A stretch of a run: each sample's values for both models; `shared` when both models take
    the same ones (the same knobs, mode, pitch and rate), which then load once for both lanes. */
template <bool shared>
struct AdvancedComb::RunStretch
{
    static constexpr bool readsMove = true;
    AdvancedComb& leftModel;
    AdvancedComb& rightModel;
    const RunValues& leftValues;
    const RunValues& rightValues;

    static stereo_lanes::Pair lanes (const std::array<double, RunValues::maxLength>& l, const std::array<double, RunValues::maxLength>& r, size_t k) noexcept
    {
        if constexpr (shared)
            return _mm_load1_pd (l.data() + k);
        else
            return stereo_lanes::pair (l[k], r[k]);
    }

    LaneStep at (int i) const noexcept
    {
        const auto k = (size_t) i;
        const auto& l = leftValues;
        const auto& r = rightValues;
        return { lanes (l.direct, r.direct, k), lanes (l.fromS1, r.fromS1, k), lanes (l.fromS2, r.fromS2, k), lanes (l.gr, r.gr, k),
                 lanes (l.twoG, r.twoG, k), lanes (l.toS1, r.toS1, k), lanes (l.toS2, r.toS2, k),
                 shared ? _mm_set1_ps (l.feedback[k]) : CombDcLanes::pair (l.feedback[k], r.feedback[k]), l.readPosition[k], r.readPosition[k] };
    }

    void apply (int i) const noexcept
    {
        leftModel.applyRunValues (leftValues, i);
        rightModel.applyRunValues (rightValues, i);
    }
};

bool AdvancedComb::holdsLoopKnobs (float shapeOrBoost, float tuning) const noexcept
{
    return shapeOrBoost == shapeKnob && filterMode == shapeMode && tuning == tuningKnob && comb.isTunedTo (tuningPitch);
}

bool AdvancedComb::sharesLoopValuesWith (const AdvancedComb& other) const noexcept
{
    return comb.getSampleRate() == other.comb.getSampleRate() && comb.getDelaySamples() == other.comb.getDelaySamples()
           && loopDamping == other.loopDamping && stageGain[0] == other.stageGain[0] && outputWeights == other.outputWeights
           && feedbackBound == other.feedbackBound && pitchHalfTan == other.pitchHalfTan && pitchPeriod == other.pitchPeriod;
}

void AdvancedComb::workOutRun (const float* cutoffs, const float* tones, int numSamples, RunValues& v) const noexcept
{
    const loop_math::StretchSetting setting { (float) comb.getSampleRate(), feedbackBound, comb.getDelaySamples(), (double) loopDamping,
                                              pitchHalfTan, pitchPeriod, getLoopWeights() };
    const loop_math::StretchArrays arrays { v.gr.data(), v.twoG.data(), v.toS1.data(), v.toS2.data(), v.direct.data(), v.fromS1.data(),
                                            v.fromS2.data(), v.coefficient.data(), v.rawFeedback.data(), v.feedback.data(), v.delay.data(),
                                            v.readPosition.data() };

    if (loop_math::wideVectorsAvailable)
        loop_math::workOutStretchWide (setting, cutoffs, tones, numSamples, arrays);
    else
        loop_math::workOutStretchInPairs (setting, cutoffs, tones, numSamples, arrays);
}

void AdvancedComb::applyRunValues (const RunValues& v, int i) noexcept
{
    const auto k = (size_t) i;
    loopCoefficient = v.coefficient[k];
    rawFeedback = v.rawFeedback[k];
    feedback = v.feedback[k];
    loopGR = v.gr[k];
    twoG = v.twoG[k];
    dToS1 = v.toS1[k];
    dToS2 = v.toS2[k];
    mixDirect = v.direct[k];
    mixFromS1 = v.fromS1[k];
    mixFromS2 = v.fromS2[k];
    loopDelay = v.delay[k];
}

void AdvancedComb::processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept
{
    if (typeid (rightModel) != typeid (*this) || &rightModel == this || ! (comb.getSampleRate() > 0.0)
        || ! (static_cast<AdvancedComb&> (rightModel).comb.getSampleRate() > 0.0))
    {
        FilterTopology::processStereoRun (rightModel, knobs, left, right, numSamples);
        return;
    }

    auto& other = static_cast<AdvancedComb&> (rightModel);

    // Up to the first change both models run on the knobs they hold.
    int i = 0;

    while (i < numSamples && ! knobs.set[i])
        ++i;

    if (i > 0)
        processStereo (other, left, right, i);

    RunValues leftValues, rightValues;
    alignas (16) std::array<float, RunValues::maxLength> cutoffs, tones;
    int latest = i; // the sample whose knobs the models take

    while (i < numSamples)
    {
        if (knobs.set[i])
            latest = i;

        const auto shape = knobs.drive[latest], tuning = knobs.order[latest];

        // A new Shape, mode or Tuning (or a pitch set by hand) goes the ordinary way: it may
        // clear the line. A knob that never compares equal (NaN) stays there.
        if (! holdsLoopKnobs (shape, tuning) || ! other.holdsLoopKnobs (shape, tuning))
        {
            setParameters (knobs.cutoff[latest], knobs.resonance[latest], shape, tuning);
            other.setParameters (knobs.cutoff[latest], knobs.resonance[latest], shape, tuning);

            if (! holdsLoopKnobs (shape, tuning) || ! other.holdsLoopKnobs (shape, tuning))
            {
                processStereo (other, left + i, right + i, 1);
                ++i;
                continue;
            }
        }

        // The stretch over which only the cutoff and Tone move.
        int length = 0;

        for (; length < RunValues::maxLength && i + length < numSamples; ++length)
        {
            const auto j = i + length;

            if (knobs.set[j])
            {
                if (knobs.drive[j] != shape || knobs.order[j] != tuning)
                    break;

                latest = j;
            }

            cutoffs[(size_t) length] = knobs.cutoff[latest];
            tones[(size_t) length] = knobs.resonance[latest];
        }

        // The lanes past the stretch work on copies of its last sample.
        for (int j = length; j < RunValues::maxLength && (j & 3) != 0; ++j)
        {
            cutoffs[(size_t) j] = cutoffs[(size_t) length - 1];
            tones[(size_t) j] = tones[(size_t) length - 1];
        }

        tunePitch();
        other.tunePitch();
        workOutRun (cutoffs.data(), tones.data(), length, leftValues);

        if (sharesLoopValuesWith (other))
        {
            const RunStretch<true> stretch { *this, other, leftValues, leftValues };
            runLanes (other, left + i, right + i, length, stretch);
            stretch.apply (length - 1);
        }
        else
        {
            other.workOutRun (cutoffs.data(), tones.data(), length, rightValues);
            const RunStretch<false> stretch { *this, other, leftValues, rightValues };
            runLanes (other, left + i, right + i, length, stretch);
            stretch.apply (length - 1);
        }

        i += length;
    }
}

template <typename Values>
void AdvancedComb::runLanes (AdvancedComb& other, float* left, float* right, int numSamples, const Values& values) noexcept
{
    using namespace stereo_lanes;

    // processSample() for both models, the loop filter in the lanes of a double vector and
    // the high-pass and clipper in lanes 0 and 1 of a float vector, operation for operation;
    // each line is read and written on its own.
    CombDcLanes dc (comb, other.comb);
    Pair s1, s2;

    const auto loadStates = [&]
    {
        s1 = pair (integrator1, other.integrator1);
        s2 = pair (integrator2, other.integrator2);
        dc.load (comb, other.comb);
    };

    const auto storeStates = [&]
    {
        dc.store (comb, other.comb);
        integrator1 = stereo_lanes::left (s1);
        other.integrator1 = stereo_lanes::right (s1);
        integrator2 = stereo_lanes::left (s2);
        other.integrator2 = stereo_lanes::right (s2);
    };

    loadStates();
    const auto signMask = _mm_set1_ps (-0.0f);
    const auto leak = both (0.9999), bound = both (10.0), tiny = both (1.0e-30);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = loadFloats (left + i, right + i);

        // A non-finite input takes processSample()'s own path (its reset clears the line).
        if ((_mm_movemask_ps (isFiniteFloat (x)) & bothLanes) != bothLanes)
        {
            storeStates();
            values.apply (i);
            left[i] = AdvancedComb::processSample (left[i]);
            right[i] = other.AdvancedComb::processSample (right[i]);
            loadStates();
            continue;
        }

        const auto& k = values.at (i);
        const auto a = pair ((double) comb.read (k.readLeft), (double) other.comb.read (k.readRight));

        // The next sample's read positions are worked out while this one's loop runs.
        if constexpr (Values::readsMove)
        {
            if (i + 1 < numSamples)
            {
                const auto& next = values.at (i + 1);
                comb.prepareRead (next.readLeft);
                other.comb.prepareRead (next.readRight);
            }
        }
        const auto c = k.direct * a + (k.fromS1 * s1 + k.fromS2 * s2);
        const auto d = a - s2 - k.gr * s1;
        s2 = ((s2 + k.twoG * s1) + k.toS2 * d) * leak;
        s1 = (s1 + k.toS1 * d) * leak;

        // A runaway loop starts again from rest.
        s1 = _mm_and_pd (lessOrEqual (abs (s1), bound), s1);
        s2 = _mm_and_pd (lessOrEqual (abs (s2), bound), s2);

        // CombDelay::blockDc() of the clamped loop value.
        auto b = dc.block (_mm_cvtpd_ps (_mm_max_pd (both (-2.0), _mm_min_pd (both (2.0), c))));

        const auto finite = isFiniteFloat (b);
        const auto silent = _mm_cmplt_ps (_mm_andnot_ps (signMask, x), _mm_set1_ps (1.0e-15f));

        if ((_mm_movemask_ps (silent) & bothLanes) != 0)
        {
            b = dc.settleSilent (b, silent);

            const auto silentPair = _mm_castps_pd (_mm_unpacklo_ps (silent, silent));
            s1 = select (silentPair, (s1 + tiny) - tiny, s1);
            s2 = select (silentPair, (s2 + tiny) - tiny, s2);
        }

        // FilterMath::softClip()
        const auto clipped = softClipFloats (_mm_add_ps (x, _mm_mul_ps (b, k.feedback)));

        alignas (16) float writes[4];
        _mm_store_ps (writes, clipped);
        storeFloats (b, left + i, right + i);

        if (const auto finiteBits = _mm_movemask_ps (finite) & bothLanes; finiteBits != bothLanes)
        {
            storeStates();
            writeOrResetLanes (*this, other, comb, other.comb, finiteBits, writes, left + i, right + i);
            loadStates();
            continue;
        }

        comb.write (writes[0]);
        other.comb.write (writes[1]);
    }

    storeStates();
}

void AdvancedComb::processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept
{
    // Two distinct models of this class run as lanes; anything else model by model.
    if (typeid (rightModel) != typeid (*this) || &rightModel == this)
    {
        FilterTopology::processStereo (rightModel, left, right, numSamples);
        return;
    }

    auto& other = static_cast<AdvancedComb&> (rightModel);

    // A sample or two (a knob moving every sample) costs less model by model than the
    // vectors' set-up.
    if (numSamples < 4)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = AdvancedComb::processSample (left[i]);
            right[i] = other.AdvancedComb::processSample (right[i]);
        }

        return;
    }

    using namespace stereo_lanes;
    const HeldValues held { { pair (mixDirect, other.mixDirect), pair (mixFromS1, other.mixFromS1), pair (mixFromS2, other.mixFromS2),
                              pair (loopGR, other.loopGR), pair (twoG, other.twoG), pair (dToS1, other.dToS1), pair (dToS2, other.dToS2),
                              CombDcLanes::pair (feedback, other.feedback), juce::jmax (comb.getDelaySamples() - loopDelay, 3.0f),
                              juce::jmax (other.comb.getDelaySamples() - other.loopDelay, 3.0f) } };
    runLanes (other, left, right, numSamples, held);
}

float AdvancedComb::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;

    const auto c = (double) rawFeedback;
    const auto root = std::sqrt (c * c + 1.0 - 2.0 * c * std::cos (juce::MathConstants<double>::twoPi * frequency * (double) comb.getDelaySamples() / rate));
    const auto e = root > 1.0e-10 ? 1.0 / root : 1.0;

    const auto omega = std::tan (juce::MathConstants<double>::pi * frequency / rate) / (double) loopCoefficient;
    const auto r = (double) loopDamping;
    const auto l = std::sqrt (juce::square (1.0 - omega * omega) + juce::square (omega * r));

    if (l < 1.0e-10)
        return (float) e;

    const auto& w = outputWeights;
    const auto t = (double) stageGain[0] - 1.0;
    const auto sum = (w[lowPassWeightIndex] + t * w[lowPassGainWeight]) / l + w[inputWeight]
                     + (w[bandPassWeightIndex] + t * w[bandPassGainWeight]) * omega * r / l
                     + (w[highPassWeightIndex] + t * w[highPassGainWeight]) * omega * omega / l;
    return (float) (sum * e);
}
