#include "SaturatedSVF.h"

#include "StereoLanes.h"

#include <cstdlib>
#include <immintrin.h>
#include <typeinfo>

namespace
{
// Checked once at start-up; the wide code below is built for AVX and runs only where it is.
// BRINDLEX_NO_WIDE_VECTORS keeps to the two-lane code, so that the tests reach it anywhere.
const bool wideVectorsAvailable = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0 && std::getenv ("BRINDLEX_NO_WIDE_VECTORS") == nullptr;
}();

#define BRINDLEX_WIDE __attribute__ ((target ("avx")))

// Four lanes: the left and right channels of one stage, then of the next. Each helper is the
// same IEEE operation as its two-lane twin in StereoLanes.
using Wide = __m256d;

BRINDLEX_WIDE inline Wide wide (double value) noexcept { return _mm256_set1_pd (value); }
BRINDLEX_WIDE inline Wide wide (__m128d low, __m128d high) noexcept { return _mm256_insertf128_pd (_mm256_castpd128_pd256 (low), high, 1); }
BRINDLEX_WIDE inline __m128d lowHalf (Wide v) noexcept { return _mm256_castpd256_pd128 (v); }
BRINDLEX_WIDE inline __m128d highHalf (Wide v) noexcept { return _mm256_extractf128_pd (v, 1); }
BRINDLEX_WIDE inline Wide greater (Wide a, Wide b) noexcept { return _mm256_cmp_pd (a, b, _CMP_GT_OQ); }
BRINDLEX_WIDE inline Wide less (Wide a, Wide b) noexcept { return _mm256_cmp_pd (a, b, _CMP_LT_OQ); }
BRINDLEX_WIDE inline int wideBits (Wide mask) noexcept { return _mm256_movemask_pd (mask); }
BRINDLEX_WIDE inline Wide wideAbs (Wide v) noexcept { return _mm256_andnot_pd (_mm256_set1_pd (-0.0), v); }
BRINDLEX_WIDE inline Wide wideMax (Wide a, Wide b) noexcept { return _mm256_max_pd (b, a); }
BRINDLEX_WIDE inline Wide wideMin (Wide a, Wide b) noexcept { return _mm256_min_pd (b, a); }
BRINDLEX_WIDE inline Wide wideSelect (Wide mask, Wide a, Wide b) noexcept { return _mm256_blendv_pd (b, a, mask); }
BRINDLEX_WIDE inline Wide wideFinite (Wide v) noexcept { return _mm256_cmp_pd (v - v, _mm256_setzero_pd(), _CMP_EQ_OQ); }

BRINDLEX_WIDE inline Wide wideMask (int bits) noexcept
{
    return _mm256_castsi256_pd (_mm256_set_epi64x ((bits & 8) != 0 ? -1 : 0, (bits & 4) != 0 ? -1 : 0, (bits & 2) != 0 ? -1 : 0, (bits & 1) != 0 ? -1 : 0));
}

BRINDLEX_WIDE inline Wide wideCopySign (Wide magnitude, Wide sign) noexcept
{
    return _mm256_or_pd (_mm256_and_pd (_mm256_set1_pd (-0.0), sign), magnitude);
}

BRINDLEX_WIDE inline void flushTinyWide (Wide& state, Wide mask) noexcept
{
    state = wideSelect (mask, (state + wide (1.0e-30)) - wide (1.0e-30), state);
}

// A new integrator state is 3 softClipHeld (x 0.333333) 0.999999 of its stage's new value x.
constexpr double clipInputScale = 0.333333, clipPeak = 1.4933, clipLeak = 0.999999, threeLeak = 3.0 * clipLeak;

// The state beyond the clipper's peak, with the sign of the value.
const double heldPeakState = (3.0 * FilterMath::softClip (clipPeak)) * clipLeak;

/** The new state for a clipper input a / b (b > 0) over one division: with w = a / b,
    softClip (w) = a b (a^2 + 27 b^2) / (a^4 + 9 a^2 b^2 + 27 b^4). */
inline double clipState (double a, double b) noexcept
{
    if (std::abs (a) <= clipPeak * b)
    {
        const auto a2 = a * a;
        const auto b2 = b * b;
        return (a * (threeLeak * b)) * (a2 + 27.0 * b2) / ((a2 * a2 + a2 * (9.0 * b2)) + 27.0 * (b2 * b2));
    }

    return std::copysign (heldPeakState, a);
}

/** clipState() lane by lane. */
inline stereo_lanes::Pair clipState (stereo_lanes::Pair a, stereo_lanes::Pair b) noexcept
{
    using namespace stereo_lanes;
    const auto a2 = a * a;
    const auto b2 = b * b;
    auto state = (a * (both (threeLeak) * b)) * (a2 + both (27.0) * b2) / ((a2 * a2 + a2 * (both (9.0) * b2)) + both (27.0) * (b2 * b2));
    const auto below = lessOrEqual (abs (a), both (clipPeak) * b);

    if (lanes (below) != bothLanes)
        state = select (below, state, _mm_or_pd (_mm_and_pd (both (-0.0), a), both (heldPeakState)));

    return state;
}

BRINDLEX_WIDE inline Wide clipState (Wide a, Wide b) noexcept
{
    const auto a2 = a * a;
    const auto b2 = b * b;
    auto state = (a * (wide (threeLeak) * b)) * (a2 + wide (27.0) * b2) / ((a2 * a2 + a2 * (wide (9.0) * b2)) + wide (27.0) * (b2 * b2));
    const auto below = _mm256_cmp_pd (wideAbs (a), wide (clipPeak) * b, _CMP_LE_OQ);

    if (wideBits (below) != 15)
        state = wideSelect (below, state, wideCopySign (wide (heldPeakState), a));

    return state;
}

/** FilterMath::tanhApproxFraction()'s fraction with each polynomial taken in two halves
    (a + b x^2) + x^4 (c + d x^2), which need fewer steps in a row than one nested form. */
inline void tanhFraction (double v, double& p, double& q) noexcept
{
    const auto x2 = v * v;
    const auto x4 = x2 * x2;
    q = (2027025.0 + 945945.0 * x2) + x4 * (51975.0 + 630.0 * x2);
    p = std::min (std::max (v * ((2027025.0 + 270270.0 * x2) + x4 * (6930.0 + 36.0 * x2)), -q), q);
}
} // namespace

SaturatedSVF::SaturatedSVF()
{
    parameterInfo[2] = { "Drive", 0.0f, 100.0f, 25.0f, 50.0f, "%" };
    gainParameterInfo[2] = { "Drive", 0.0f, 100.0f, 25.0f, -1.0f, "%" };

    juce::Random random; // seeded per instance
    random.setSeedRandomly();

    for (auto& d : detune)
        d = 1.0f + 0.015f * (2.0f * random.nextFloat() - 1.0f);
}

void SaturatedSVF::reset() noexcept
{
    integrator1.fill (0.0);
    integrator2.fill (0.0);
}

void SaturatedSVF::setFilterMode (int mode) noexcept
{
    filterMode = mode;
    fillPlainModeWeights (outputWeights, mode);
    structureDirty = true;
}

void SaturatedSVF::setDrive (float drivePercent) noexcept
{
    const auto d = 10.0 * (double) drivePercent / 100.0;
    driveGain = d < 1.0 ? 1.0 : juce::jmin (d, 20.0);
    inverseDriveGain = 1.0 / driveGain;
}

float SaturatedSVF::getStageQualityShare() const noexcept
{
    const auto q = FilterMath::pow10 ((3.0f * resonance - 3.0f) / 20.0f);
    return readStageRoot ((int) juce::jmax (stageValue, 0.001f), (q - 0.1f) * 0.05025f);
}

void SaturatedSVF::updateCoefficients() noexcept
{
    const auto g = getCutoffCoefficient();
    const auto peakMode = filterMode == FilterMode::peak;
    const auto peakQuality = getPeakQualityForBoost();

    // Only the stages that run: a rebuild that adds stages calls this again.
    for (int i = 0; i < numStages; ++i)
    {
        const auto s = (size_t) i;
        stageCoefficient[s] = g * detune[s];
        const auto q = peakMode ? peakQuality : stageQ[s];
        stageDamping[s] = juce::jmax (1.0f / (2.0f * q), 0.01f);

        const auto mix = getStageMix (i);
        const auto blend = (double) stageBlend[s];
        auto& c = coefficients[s];
        c.g = (double) stageCoefficient[s];
        c.k = 2.0 * (double) stageDamping[s] + c.g;
        c.kg = c.k * c.g;
        c.driveRoot = driveGain / (1.0 + c.kg);
        c.gOverD = c.g * inverseDriveGain;
        c.bendTo1 = 2.0 * clipInputScale * c.gOverD;
        c.bendTo2 = 2.0 * c.g * clipInputScale * c.gOverD;
        c.s1To2 = 2.0 * c.g * clipInputScale;
        c.input = blend * mix.input + 1.0 - blend;
        c.lowPass = blend * mix.lowPass;
        c.bandPass = blend * mix.bandPass;
        c.highPass = blend * mix.highPass;
        c.direct = c.input + c.highPass;
        c.fromS2 = c.lowPass - c.highPass;
        c.fromR = c.lowPass * c.g + c.bandPass - c.highPass * c.k;
    }
}

float SaturatedSVF::processSample (float input) noexcept
{
    if (FilterMath::isSilent (input))
    {
        FilterMath::flushTinyStates (integrator1);
        FilterMath::flushTinyStates (integrator2);
    }

    auto y = (double) input;
    const auto drive = driveGain;
    const auto tolerance = 1.0e-7 * drive;

    for (size_t i = 0; i < (size_t) numStages; ++i)
    {
        const auto& c = coefficients[i];
        const auto s1 = integrator1[i];
        const auto s2 = integrator2[i];
        const auto e = y - s2;

        // The band-pass value r of r = s1 + (g / D) tanh (D (e - k r)) is found through the
        // tanh's argument v = D (e - k r), which solves v + k g tanh (v) = u0 with
        // u0 = D (e - k s1): that function rises with a slope of at least 1 and bends one
        // way on each side of 0, so Newton's method from the small-signal root v = u0 / (1 + k g)
        // closes in from one side without overshooting, usually in one or two steps.
        const auto beforeDrive = e - c.k * s1;
        const auto u0 = drive * beforeDrive;

        // The root is carried as r = s1 + (g / D) bend / scale (bend / scale is tanh (v)), and the
        // clipper inputs (2 r - s1) 0.333333 and (2 lp - s2) 0.333333, lp = g r + s2, as
        // in1 / scale and in2 / scale: so the state update takes the last Newton step's
        // division into its own, and the chain runs through one division per sample.
        const auto a1 = clipInputScale * s1;
        const auto a2 = c.s1To2 * s1 + clipInputScale * s2;
        double bend = u0 > 0.0 ? 1.0 : -1.0, scale = 1.0;
        auto in1 = a1 + c.bendTo1 * bend;
        auto in2 = a2 + c.bendTo2 * bend;

        // Saturated at the root too only if still so after r has moved its full g / D
        // from s1; at high cutoffs k g is large and a plain |u0| > 6 would misjudge it.
        if (! (std::abs (u0) > 6.0 + c.kg))
        {
            auto v = beforeDrive * c.driveRoot;

            for (int step = 0;; ++step)
            {
                // delta = f / f' with tanh (v) = p / q, over one division:
                // f = v + k g p / q - u0, f' = 1 + k g max (1 - p^2 / q^2, 0.001).
                double p, q;
                tanhFraction (v, p, q);
                const auto q2 = q * q;
                const auto pq = p * q;
                const auto m = std::max (q2 - p * p, 0.001 * q2);
                scale = q2 + c.kg * m;
                const auto delta = ((v - u0) * q + c.kg * p) * q / scale;

                // Newton's error after a step is about k g delta^2 / 2 in v, g delta^2 / (2 D)
                // in r: stop once that is far below what a float output can hold. Then
                // u0 - (v - delta) = k g ((u0 - v) m + p q) / scale, and each clipper input
                // a scale + bendTo bend is expanded so that it waits on neither.
                if (step == 3 || c.g * delta * delta < tolerance)
                {
                    const auto rise = u0 - v;
                    bend = rise * m + pq;
                    in1 = (a1 * q2 + c.bendTo1 * pq) + m * (a1 * c.kg + c.bendTo1 * rise);
                    in2 = (a2 * q2 + c.bendTo2 * pq) + m * (a2 * c.kg + c.bendTo2 * rise);
                    break;
                }

                v -= delta;
            }
        }

        auto r = s1 + c.gOverD * (bend / scale);

        // A non-finite input: the root falls back to the previous state.
        if (! (std::isfinite (r) && std::isfinite (u0)))
        {
            r = s1;
            scale = 1.0;
            in1 = a1;
            in2 = a2;
        }

        // Held at the clipper's peak: a clipper that folds back would let loud states collapse
        // towards zero (at high cutoffs the filter then all but falls silent).
        integrator1[i] = clipState (in1, scale);
        integrator2[i] = clipState (in2, scale);

        y = (c.direct * y + c.fromS2 * s2) + c.fromR * r;
    }

    const auto out = (float) y;
    return std::isfinite (out) ? out : 0.0f;
}

namespace
{
/** A stage's constants for both lanes. */
struct StageLanes
{
    stereo_lanes::Pair g, k, kg, driveRoot, gOverD, bendTo1, bendTo2, s1To2, saturatedAbove, direct, fromS2, fromR;
};

template <typename Coefficients>
StageLanes pairUp (const Coefficients& a, const Coefficients& b) noexcept
{
    using stereo_lanes::pair;
    return { pair (a.g, b.g), pair (a.k, b.k), pair (a.kg, b.kg), pair (a.driveRoot, b.driveRoot), pair (a.gOverD, b.gOverD),
             pair (a.bendTo1, b.bendTo1), pair (a.bendTo2, b.bendTo2), pair (a.s1To2, b.s1To2), pair (6.0 + a.kg, 6.0 + b.kg),
             pair (a.direct, b.direct), pair (a.fromS2, b.fromS2), pair (a.fromR, b.fromR) };
}

/** Where a Newton step leaves the root and the clipper inputs, as processSample() has them. */
struct StepLanes
{
    stereo_lanes::Pair bend, scale, in1, in2;
};

/** One Newton step of processSample() on both lanes: gives the step and, in `after`, the root
    and clipper inputs after it. The fraction's two clamps are identities below |v| 3 (it stays
    under 0.996 there) and are left out when both lanes are below. */
inline stereo_lanes::Pair newtonStep (const StageLanes& c, stereo_lanes::Pair v, stereo_lanes::Pair u0, stereo_lanes::Pair a1,
                                      stereo_lanes::Pair a2, StepLanes& after) noexcept
{
    using namespace stereo_lanes;
    const auto x2 = v * v;
    const auto x4 = x2 * x2;
    const auto q = (both (2027025.0) + both (945945.0) * x2) + x4 * (both (51975.0) + both (630.0) * x2);
    auto p = v * ((both (2027025.0) + both (270270.0) * x2) + x4 * (both (6930.0) + both (36.0) * x2));
    const auto q2 = q * q;
    Pair m;

    if (lanes (lessOrEqual (abs (v), both (3.0))) == bothLanes)
    {
        m = q2 - p * p;
    }
    else
    {
        p = min (max (p, _mm_setzero_pd() - q), q);
        m = max (q2 - p * p, both (0.001) * q2);
    }

    const auto pq = p * q;
    const auto rise = u0 - v;
    after.scale = q2 + c.kg * m;
    after.bend = rise * m + pq;
    after.in1 = (a1 * q2 + c.bendTo1 * pq) + m * (a1 * c.kg + c.bendTo1 * rise);
    after.in2 = (a2 * q2 + c.bendTo2 * pq) + m * (a2 * c.kg + c.bendTo2 * rise);
    return ((v - u0) * q + c.kg * p) * q / after.scale;
}

/** One stage of processSample() on both lanes; updates the states and gives the stage output. */
inline stereo_lanes::Pair runStage (const StageLanes& c, stereo_lanes::Pair drive, stereo_lanes::Pair tolerance, stereo_lanes::Pair& state1,
                                    stereo_lanes::Pair& state2, stereo_lanes::Pair y) noexcept
{
    using namespace stereo_lanes;
    const auto zero = _mm_setzero_pd();
    const auto s1 = state1;
    const auto s2 = state2;
    const auto e = y - s2;
    const auto beforeDrive = e - c.k * s1;
    const auto u0 = drive * beforeDrive;
    const auto a1 = both (clipInputScale) * s1;
    const auto a2 = c.s1To2 * s1 + both (clipInputScale) * s2;
    const auto saturated = _mm_cmpgt_pd (abs (u0), c.saturatedAbove);
    auto v = beforeDrive * c.driveRoot;
    StepLanes at;

    // Usually neither lane is saturated and one step takes both.
    auto done = false;

    if (lanes (saturated) == 0)
    {
        const auto delta = newtonStep (c, v, u0, a1, a2, at);
        done = lanes (_mm_cmplt_pd (c.g * delta * delta, tolerance)) == bothLanes;
    }

    if (! done)
    {
        // Each lane keeps the step it leaves at.
        auto active = _mm_andnot_pd (saturated, _mm_cmpeq_pd (zero, zero));
        at.bend = select (_mm_cmpgt_pd (u0, zero), both (1.0), both (-1.0));
        at.scale = both (1.0);
        at.in1 = a1 + c.bendTo1 * at.bend;
        at.in2 = a2 + c.bendTo2 * at.bend;

        for (int step = 0; step < 4 && lanes (active) != 0; ++step)
        {
            StepLanes next;
            const auto delta = newtonStep (c, v, u0, a1, a2, next);
            const auto leaving = step == 3 ? active : _mm_and_pd (active, _mm_cmplt_pd (c.g * delta * delta, tolerance));
            at = { select (leaving, next.bend, at.bend), select (leaving, next.scale, at.scale), select (leaving, next.in1, at.in1),
                   select (leaving, next.in2, at.in2) };
            active = _mm_andnot_pd (leaving, active);
            v = v - _mm_and_pd (active, delta);
        }
    }

    auto r = s1 + c.gOverD * (at.bend / at.scale);
    const auto finiteRoot = _mm_and_pd (isFinite (r), isFinite (u0));

    if (lanes (finiteRoot) != bothLanes)
    {
        r = select (finiteRoot, r, s1);
        at = { at.bend, select (finiteRoot, at.scale, both (1.0)), select (finiteRoot, at.in1, a1), select (finiteRoot, at.in2, a2) };
    }

    state1 = clipState (at.in1, at.scale);
    state2 = clipState (at.in2, at.scale);
    return (c.direct * y + c.fromS2 * s2) + c.fromR * r;
}
} // namespace

// Both channels in one vector: processSample()'s operations in its order, lane by lane, each
// lane with its own model's detuned coefficients and drive.
void SaturatedSVF::processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept
{
    // Pairs that cannot share a vector run model by model. A single sample gains from it too
    // (a holder sweeping the cutoff calls one sample at a time).
    if (typeid (rightModel) != typeid (*this) || static_cast<SaturatedSVF&> (rightModel).numStages != numStages)
    {
        FilterTopology::processStereo (rightModel, left, right, numSamples);
        return;
    }

    using namespace stereo_lanes;
    auto& other = static_cast<SaturatedSVF&> (rightModel);
    const auto stages = (size_t) numStages;

    if (wideVectorsAvailable && numStages > 1 && numSamples > 1)
    {
        processStereoWide (other, left, right, numSamples);
        return;
    }

    if (numStages == 1)
    {
        processStereoSingleStage (other, left, right, numSamples);
        return;
    }

    StageLanes lanes[maxStages];

    for (size_t i = 0; i < stages; ++i)
        lanes[i] = pairUp (coefficients[i], other.coefficients[i]);

    // The running stages' states; the resting ones stay in the models.
    Pair state1[maxStages], state2[maxStages];

    for (size_t i = 0; i < stages; ++i)
    {
        state1[i] = pair (integrator1[i], other.integrator1[i]);
        state2[i] = pair (integrator2[i], other.integrator2[i]);
    }

    const auto drive = pair (driveGain, other.driveGain);
    const auto tolerance = pair (1.0e-7 * driveGain, 1.0e-7 * other.driveGain);

    const auto stage = [&] (int index, Pair y, int silentInput)
    {
        const auto i = (size_t) index;

        if (silentInput != 0)
        {
            const auto silent = maskOf (silentInput);
            flushTinyLanes (state1 + i, 1, silent);
            flushTinyLanes (state2 + i, 1, silent);

            // The resting stages live in the models, whose running entries are rewritten at the end.
            if (index == 0)
                flushRestingStages (other, silentInput);
        }

        return runStage (lanes[i], drive, tolerance, state1[i], state2[i], y);
    };

    constexpr int chunk = 64;
    int silence[chunk];

    for (int start = 0; start < numSamples; start += chunk)
    {
        const auto length = std::min (chunk, numSamples - start);
        auto* l = left + start;
        auto* r = right + start;

        for (int n = 0; n < length; ++n)
            silence[n] = silentBits (l[n], r[n]);

        runStages (l, r, silence, length, length > 1, stage, [l, r] (int n, Pair y)
        {
            const auto outLeft = (float) stereo_lanes::left (y);
            const auto outRight = (float) stereo_lanes::right (y);
            l[n] = std::isfinite (outLeft) ? outLeft : 0.0f;
            r[n] = std::isfinite (outRight) ? outRight : 0.0f;
            return true;
        });
    }

    for (size_t i = 0; i < stages; ++i)
    {
        integrator1[i] = stereo_lanes::left (state1[i]);
        integrator2[i] = stereo_lanes::left (state2[i]);
        other.integrator1[i] = stereo_lanes::right (state1[i]);
        other.integrator2[i] = stereo_lanes::right (state2[i]);
    }
}

void SaturatedSVF::flushRestingStages (SaturatedSVF& other, int silentInput) noexcept
{
    for (auto* model : { (silentInput & 1) != 0 ? this : nullptr, (silentInput & 2) != 0 ? &other : nullptr })
        if (model != nullptr)
        {
            FilterMath::flushTinyStates (model->integrator1);
            FilterMath::flushTinyStates (model->integrator2);
        }
}

// processStereo() for a single stage: nothing to overlap, so the whole sample is one chain
// from the states back to them, kept in registers.
void SaturatedSVF::processStereoSingleStage (SaturatedSVF& other, float* left, float* right, int numSamples) noexcept
{
    using namespace stereo_lanes;
    const auto lanes = pairUp (coefficients[0], other.coefficients[0]);
    const auto drive = pair (driveGain, other.driveGain);
    const auto tolerance = pair (1.0e-7 * driveGain, 1.0e-7 * other.driveGain);
    auto s1 = pair (integrator1[0], other.integrator1[0]);
    auto s2 = pair (integrator2[0], other.integrator2[0]);

    for (int n = 0; n < numSamples; ++n)
    {
        const auto silentInput = silentBits (left[n], right[n]);

        if (silentInput != 0)
        {
            const auto silent = maskOf (silentInput);
            flushTinyLanes (&s1, 1, silent);
            flushTinyLanes (&s2, 1, silent);
            flushRestingStages (other, silentInput);
        }

        const auto out = runStage (lanes, drive, tolerance, s1, s2, load (left + n, right + n));
        const auto outLeft = (float) stereo_lanes::left (out);
        const auto outRight = (float) stereo_lanes::right (out);
        left[n] = std::isfinite (outLeft) ? outLeft : 0.0f;
        right[n] = std::isfinite (outRight) ? outRight : 0.0f;
    }

    integrator1[0] = stereo_lanes::left (s1);
    integrator2[0] = stereo_lanes::left (s2);
    other.integrator1[0] = stereo_lanes::right (s1);
    other.integrator2[0] = stereo_lanes::right (s2);
}

namespace
{
/** Two stages' constants for both lanes each: the left and right lanes of stage 2j, then of 2j + 1. */
struct PairLanes
{
    Wide g, k, kg, driveRoot, gOverD, bendTo1, bendTo2, s1To2, saturatedAbove, direct, fromS2, fromR;
};

template <typename Coefficients>
BRINDLEX_WIDE PairLanes wideUp (const Coefficients& a, const Coefficients& b, const Coefficients& c, const Coefficients& d) noexcept
{
    return { _mm256_set_pd (d.g, c.g, b.g, a.g),
             _mm256_set_pd (d.k, c.k, b.k, a.k),
             _mm256_set_pd (d.kg, c.kg, b.kg, a.kg),
             _mm256_set_pd (d.driveRoot, c.driveRoot, b.driveRoot, a.driveRoot),
             _mm256_set_pd (d.gOverD, c.gOverD, b.gOverD, a.gOverD),
             _mm256_set_pd (d.bendTo1, c.bendTo1, b.bendTo1, a.bendTo1),
             _mm256_set_pd (d.bendTo2, c.bendTo2, b.bendTo2, a.bendTo2),
             _mm256_set_pd (d.s1To2, c.s1To2, b.s1To2, a.s1To2),
             _mm256_set_pd (6.0 + d.kg, 6.0 + c.kg, 6.0 + b.kg, 6.0 + a.kg),
             _mm256_set_pd (d.direct, c.direct, b.direct, a.direct),
             _mm256_set_pd (d.fromS2, c.fromS2, b.fromS2, a.fromS2),
             _mm256_set_pd (d.fromR, c.fromR, b.fromR, a.fromR) };
}

struct WideStep
{
    Wide bend, scale, in1, in2;
};

/** newtonStep() on four lanes. */
BRINDLEX_WIDE inline Wide newtonStep (const PairLanes& c, Wide v, Wide u0, Wide a1, Wide a2, WideStep& after) noexcept
{
    const auto x2 = v * v;
    const auto x4 = x2 * x2;
    const auto q = (wide (2027025.0) + wide (945945.0) * x2) + x4 * (wide (51975.0) + wide (630.0) * x2);
    auto p = v * ((wide (2027025.0) + wide (270270.0) * x2) + x4 * (wide (6930.0) + wide (36.0) * x2));
    const auto q2 = q * q;
    Wide m;

    if (wideBits (_mm256_cmp_pd (wideAbs (v), wide (3.0), _CMP_LE_OQ)) == 15)
    {
        m = q2 - p * p;
    }
    else
    {
        p = wideMin (wideMax (p, _mm256_setzero_pd() - q), q);
        m = wideMax (q2 - p * p, wide (0.001) * q2);
    }

    const auto pq = p * q;
    const auto rise = u0 - v;
    after.scale = q2 + c.kg * m;
    after.bend = rise * m + pq;
    after.in1 = (a1 * q2 + c.bendTo1 * pq) + m * (a1 * c.kg + c.bendTo1 * rise);
    after.in2 = (a2 * q2 + c.bendTo2 * pq) + m * (a2 * c.kg + c.bendTo2 * rise);
    return ((v - u0) * q + c.kg * p) * q / after.scale;
}

/** runStage() on four lanes, of which those in runBits run; the others keep their states. */
BRINDLEX_WIDE inline Wide runStageWide (const PairLanes& c, Wide drive, Wide tolerance, int runBits, Wide& state1, Wide& state2, Wide y) noexcept
{
    const auto zero = _mm256_setzero_pd();
    const auto runs = wideMask (runBits);
    const auto s1 = state1;
    const auto s2 = state2;
    const auto e = y - s2;
    const auto beforeDrive = e - c.k * s1;
    const auto u0 = drive * beforeDrive;
    const auto a1 = wide (clipInputScale) * s1;
    const auto a2 = c.s1To2 * s1 + wide (clipInputScale) * s2;
    const auto saturated = greater (wideAbs (u0), c.saturatedAbove);
    auto v = beforeDrive * c.driveRoot;
    WideStep at;
    auto done = false;

    if ((wideBits (saturated) & runBits) == 0)
    {
        const auto delta = newtonStep (c, v, u0, a1, a2, at);
        done = (wideBits (less (c.g * delta * delta, tolerance)) & runBits) == runBits;
    }

    if (! done)
    {
        auto active = _mm256_andnot_pd (saturated, runs);
        at.bend = wideSelect (greater (u0, zero), wide (1.0), wide (-1.0));
        at.scale = wide (1.0);
        at.in1 = a1 + c.bendTo1 * at.bend;
        at.in2 = a2 + c.bendTo2 * at.bend;

        for (int step = 0; step < 4 && wideBits (active) != 0; ++step)
        {
            WideStep next;
            const auto delta = newtonStep (c, v, u0, a1, a2, next);
            const auto leaving = step == 3 ? active : _mm256_and_pd (active, less (c.g * delta * delta, tolerance));
            at = { wideSelect (leaving, next.bend, at.bend), wideSelect (leaving, next.scale, at.scale), wideSelect (leaving, next.in1, at.in1),
                   wideSelect (leaving, next.in2, at.in2) };
            active = _mm256_andnot_pd (leaving, active);
            v = v - _mm256_and_pd (active, delta);
        }
    }

    auto r = s1 + c.gOverD * (at.bend / at.scale);
    const auto finiteRoot = _mm256_and_pd (wideFinite (r), wideFinite (u0));

    if (wideBits (finiteRoot) != 15)
    {
        r = wideSelect (finiteRoot, r, s1);
        at = { at.bend, wideSelect (finiteRoot, at.scale, wide (1.0)), wideSelect (finiteRoot, at.in1, a1), wideSelect (finiteRoot, at.in2, a2) };
    }

    auto next1 = clipState (at.in1, at.scale);
    auto next2 = clipState (at.in2, at.scale);

    if (runBits != 15)
    {
        next1 = wideSelect (runs, next1, s1);
        next2 = wideSelect (runs, next2, s2);
    }

    state1 = next1;
    state2 = next2;
    return (c.direct * y + c.fromS2 * s2) + c.fromR * r;
}
} // namespace

// As processStereo() skewed, with stages 2j and 2j + 1 side by side in pair j: in step t the
// pair takes samples t - 2j and t - 2j - 1. A stage past the last (an odd count) runs on
// copies and is never stored; lanes outside the block at its ends keep their states.
BRINDLEX_WIDE void SaturatedSVF::processStereoWide (SaturatedSVF& other, float* left, float* right, int numSamples) noexcept
{
    const auto numPairs = (numStages + 1) / 2;
    PairLanes lanes[maxStages / 2];
    Wide state1[maxStages / 2], state2[maxStages / 2], output[maxStages / 2];

    for (int j = 0; j < numPairs; ++j)
    {
        const auto lo = (size_t) (2 * j);
        const auto hi = (size_t) (2 * j + 1);
        lanes[j] = wideUp (coefficients[lo], other.coefficients[lo], coefficients[hi], other.coefficients[hi]);
        state1[j] = _mm256_set_pd (other.integrator1[hi], integrator1[hi], other.integrator1[lo], integrator1[lo]);
        state2[j] = _mm256_set_pd (other.integrator2[hi], integrator2[hi], other.integrator2[lo], integrator2[lo]);
        output[j] = _mm256_setzero_pd();
    }

    const auto drive = _mm256_set_pd (other.driveGain, driveGain, other.driveGain, driveGain);
    const auto tolerance = _mm256_set_pd (1.0e-7 * other.driveGain, 1.0e-7 * driveGain, 1.0e-7 * other.driveGain, 1.0e-7 * driveGain);
    const auto lastPair = numPairs - 1;
    const auto lastIsHigh = numStages % 2 == 0;

    constexpr int chunk = 64;
    int silence[chunk];

    for (int start = 0; start < numSamples; start += chunk)
    {
        const auto length = std::min (chunk, numSamples - start);
        auto* l = left + start;
        auto* r = right + start;

        for (int n = 0; n < length; ++n)
            silence[n] = stereo_lanes::silentBits (l[n], r[n]);

        for (int t = 0; t < length + numStages - 1; ++t)
        {
            // From the last pair down, so that each reads its inputs before the one before writes them.
            for (int j = lastPair; j >= 0; --j)
            {
                const auto lowSample = t - 2 * j;
                const auto highSample = lowSample - 1;
                const auto lowRuns = lowSample >= 0 && lowSample < length;
                const auto highRuns = highSample >= 0 && highSample < length && 2 * j + 1 < numStages;

                if (! lowRuns && ! highRuns)
                    continue;

                const auto runBits = (lowRuns ? 3 : 0) | (highRuns ? 12 : 0);
                const auto lowInput = j > 0 ? highHalf (output[j - 1])
                                    : lowRuns ? stereo_lanes::pair ((double) l[lowSample], (double) r[lowSample]) : _mm_setzero_pd();
                const auto y = wide (lowInput, lowHalf (output[j]));
                const auto silentBits = (lowRuns ? silence[lowSample] : 0) | (highRuns ? silence[highSample] << 2 : 0);

                if (silentBits != 0)
                {
                    const auto mask = wideMask (silentBits);
                    flushTinyWide (state1[j], mask);
                    flushTinyWide (state2[j], mask);

                    // The resting stages live in the models, whose running entries are rewritten at the end.
                    if (j == 0)
                        flushRestingStages (other, silentBits & 3);
                }

                output[j] = runStageWide (lanes[j], drive, tolerance, runBits, state1[j], state2[j], y);

                if (j == lastPair && (lastIsHigh ? highRuns : lowRuns))
                {
                    const auto out = lastIsHigh ? highHalf (output[j]) : lowHalf (output[j]);
                    const auto n = lastIsHigh ? highSample : lowSample;
                    const auto outLeft = (float) stereo_lanes::left (out);
                    const auto outRight = (float) stereo_lanes::right (out);
                    l[n] = std::isfinite (outLeft) ? outLeft : 0.0f;
                    r[n] = std::isfinite (outRight) ? outRight : 0.0f;
                }
            }
        }
    }

    for (int j = 0; j < numPairs; ++j)
        for (int half = 0; half < 2 && 2 * j + half < numStages; ++half)
        {
            const auto i = (size_t) (2 * j + half);
            const auto s1 = half == 0 ? lowHalf (state1[j]) : highHalf (state1[j]);
            const auto s2 = half == 0 ? lowHalf (state2[j]) : highHalf (state2[j]);
            integrator1[i] = stereo_lanes::left (s1);
            integrator2[i] = stereo_lanes::left (s2);
            other.integrator1[i] = stereo_lanes::right (s1);
            other.integrator2[i] = stereo_lanes::right (s2);
        }
}
