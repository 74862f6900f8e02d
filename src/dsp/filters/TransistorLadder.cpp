#include "TransistorLadder.h"

#include "StereoLanes.h"

#include <complex>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <limits>
#include <typeinfo>

namespace
{
constexpr double inputLevel = 0.75; // the input stage's gain into the ladder
constexpr double leak = 0.999999;

// Checked once at start-up: the stereo loop below is built a second time for AVX (the same
// IEEE operations, three-operand forms, no fused multiply-add) and runs so where it can.
// BRINDLEX_NO_WIDE_VECTORS keeps to the baseline build, so that the tests reach it anywhere.
const bool avxAvailable = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0 && std::getenv ("BRINDLEX_NO_WIDE_VECTORS") == nullptr;
}();

template <typename Body>
__attribute__ ((target ("avx"))) void runWithAvx (Body& body) noexcept
{
    body (std::true_type {});
}

// A Newton step this small leaves the clipper's curvature out of the result to about 1e-8.
constexpr double smallestStepKept = 1.0e-4;

struct NewtonStep
{
    double clipperChange; // the clipper output's change over the step, to first order, negated
    bool fits; // the step is small and the slope well above zero
};

struct LaneNewtonStep
{
    stereo_lanes::Pair clipperChange, fits;
};

/** One Newton step for y - h xin + h softClip (k y) - S = 0 from y = v / k, where the residual
    is err and c = softClip (v), on the clipper's own slope there, c' = (p' - c q') / q for
    softClip = p / q: the step is -err q / den with den = q + k h (p' - c q'). Kept when
    k |step| < smallestStepKept and the slope 1 + k h c' is above 0.5; then the clipper's output
    at the root is c - k err (p' - c q') / den, short of it by about c'' (k step)^2 / 2. */
inline NewtonStep newtonStep (double v, double c, double err, double k, double kh) noexcept
{
    const auto v2 = v * v;
    const auto q = v2 * v2 + 9.0 * v2 + 27.0;
    const auto slopeTerm = (3.0 * v2 + 27.0) - c * (v * (4.0 * v2 + 18.0));
    const auto den = q + kh * slopeTerm;
    const auto fits = den > 0.5 * q && std::abs (k * err) * q < smallestStepKept * den;
    return { (k * err) * slopeTerm / den, fits };
}

inline LaneNewtonStep newtonStep (stereo_lanes::Pair v, stereo_lanes::Pair c, stereo_lanes::Pair err, stereo_lanes::Pair k,
                                  stereo_lanes::Pair kh) noexcept
{
    using namespace stereo_lanes;
    const auto v2 = v * v;
    const auto q = v2 * v2 + both (9.0) * v2 + both (27.0);
    const auto slopeTerm = (both (3.0) * v2 + both (27.0)) - c * (v * (both (4.0) * v2 + both (18.0)));
    const auto den = q + kh * slopeTerm;
    const auto fits = _mm_and_pd (_mm_cmpgt_pd (den, both (0.5) * q), _mm_cmplt_pd (abs (k * err) * q, both (smallestStepKept) * den));
    return { (k * err) * slopeTerm / den, fits };
}

/** What processLadderStereo()'s lanes do where the linear start does not serve at once: the
    limits on it, the test, the Newton step and the bracketed loop, as processLadder() has them.
    Kept out of the loop so that its values do not crowd the common path's registers. */
template <bool modern>
__attribute__ ((always_inline)) inline stereo_lanes::Pair solveLanes (stereo_lanes::Pair start, stereo_lanes::Pair xin, stereo_lanes::Pair S,
                                                                      stereo_lanes::Pair h, stereo_lanes::Pair k, stereo_lanes::Pair kh,
                                                                      int maxIterations) noexcept
{
    using namespace stereo_lanes;
    const auto zero = _mm_setzero_pd(), allLanes = _mm_cmpeq_pd (zero, zero);
    const auto one = both (1.0), two = both (2.0), half = both (0.5);
    const auto clipLimit = both (20.0), stepLimit = both (0.25), tiny = both (1.0e-6);
    auto lo = S - two, hi = S + two;
    Pair u;

    auto y = limit (lo, hi, start);
    const auto ky = k * y;
    const auto v = limit (zero - clipLimit, clipLimit, ky);
    const auto c = softClip (v);
    const auto err = ((y - h * xin) + c * h) - S;
    const auto passed = _mm_cmplt_pd (abs (err), both (1.0e-7));
    const auto withinClip = _mm_cmple_pd (abs (ky), clipLimit);
    u = xin - (stereo_lanes::lanes (withinClip) == 3 ? c : select (withinClip, c, softClip (ky)));

    if (stereo_lanes::lanes (passed) != 3)
    {
        const auto step = newtonStep (v, c, err, k, kh);
        const auto stepped = _mm_andnot_pd (passed, _mm_and_pd (step.fits, _mm_cmplt_pd (abs (ky), clipLimit)));
        const auto steppedU = (xin - c) + step.clipperChange;

        if (stereo_lanes::lanes (_mm_or_pd (passed, stepped)) == 3)
        {
            u = select (stepped, steppedU, u);
        }
        else
        {
            // The bracketed loop from the start, processLadder()'s own, lane by lane.
            auto clipped = zero, clippedAt = both (std::numeric_limits<double>::quiet_NaN());
            auto active = allLanes;

            for (int iteration = 0; iteration < maxIterations; ++iteration)
            {
                // A lane that has left holds its y, so its c comes out as before.
                const auto ci = softClip (limit (zero - clipLimit, clipLimit, k * y));
                clipped = ci;
                clippedAt = y;
                const auto e = ((y - h * xin) + ci * h) - S;
                active = _mm_andnot_pd (_mm_cmplt_pd (abs (e), both (1.0e-7)), active);

                if (stereo_lanes::lanes (active) == 0)
                    break;

                const auto rising = _mm_cmpge_pd (e, zero);
                hi = select (_mm_and_pd (active, rising), y, hi);
                lo = select (_mm_andnot_pd (rising, active), y, lo);
                auto slope = one + kh * (one - ci * ci);
                const auto flat = _mm_cmplt_pd (abs (slope), tiny);

                if (stereo_lanes::lanes (flat) != 0)
                    slope = select (flat, select (modern ? _mm_cmpgt_pd (slope, zero) : _mm_cmpge_pd (slope, zero), tiny, zero - tiny), slope);

                auto next = y - limit (zero - stepLimit, stepLimit, e / slope);
                next = select (_mm_or_pd (_mm_cmplt_pd (next, lo), _mm_cmpgt_pd (next, hi)), (lo + hi) * half, next);
                y = select (active, next, y);

                if (modern)
                {
                    active = _mm_andnot_pd (_mm_cmplt_pd (abs (hi - lo), both (1.0e-10)), active);

                    if (stereo_lanes::lanes (active) == 0)
                        break;
                }
            }

            const auto finiteY = isFinite (y);

            if (stereo_lanes::lanes (finiteY) != 3)
                y = select (finiteY, y, S);

            const auto kyLoop = k * y;
            const auto reuse = _mm_and_pd (_mm_cmpeq_pd (y, clippedAt), _mm_cmple_pd (abs (kyLoop), clipLimit));
            const auto loopU = xin - (stereo_lanes::lanes (reuse) == 3 ? clipped : select (reuse, clipped, softClip (kyLoop)));
            u = select (passed, u, select (stepped, steppedU, loopU));
        }
    }

    return u;
}

template <bool modern>
__attribute__ ((noinline)) stereo_lanes::Pair solveLanesBaseline (stereo_lanes::Pair start, stereo_lanes::Pair xin, stereo_lanes::Pair S, stereo_lanes::Pair h,
                                                                  stereo_lanes::Pair k, stereo_lanes::Pair kh, int maxIterations) noexcept
{
    return solveLanes<modern> (start, xin, S, h, k, kh, maxIterations);
}

template <bool modern>
__attribute__ ((noinline, target ("avx"))) stereo_lanes::Pair solveLanesWithAvx (stereo_lanes::Pair start, stereo_lanes::Pair xin, stereo_lanes::Pair S,
                                                                                 stereo_lanes::Pair h, stereo_lanes::Pair k, stereo_lanes::Pair kh,
                                                                                 int maxIterations) noexcept
{
    return solveLanes<modern> (start, xin, S, h, k, kh, maxIterations);
}
} // namespace

TransistorLadder::TransistorLadder (Character character)
    : driveScale (character.driveScale),
      feedbackScale (character.feedbackScale),
      maxIterations (character.maxIterations),
      convergedExit (character.convergedExit),
      makeUpGain (character.makeUpGain),
      responseLimit (character.responseLimit)
{
    gainParameterInfo[2] = { "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%" };
    gainParameterInfo[3] = { "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%" };
}

void TransistorLadder::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    inverseRate = 1.0 / sampleRate;
    knobResonance = knobDrive = knobOrder = std::numeric_limits<float>::quiet_NaN();
    reset();
    updateCoefficients();
}

void TransistorLadder::reset() noexcept
{
    poleState.fill (0.0);
}

void TransistorLadder::setFilterMode (int mode) noexcept
{
    filterMode = mode;
    knobResonance = knobDrive = knobOrder = std::numeric_limits<float>::quiet_NaN();
    fillSingleResponseWeights (outputWeights, mode);
    updateCoefficients();
}

void TransistorLadder::setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept
{
    cutoff = newCutoff;
    driveGain = 1.0f + driveScale * newDrive / 100.0f;

    if (FilterMode::isGainMode (filterMode))
    {
        gainLinear = FilterMath::pow10 (newResonance / 20.0f);
        resonance = 0.707f;
        poles = 1.0f + 3.0f * newOrder / 100.0f; // the Shape knob
    }
    else
    {
        resonance = newResonance;
        poles = newOrder / 12.0f;
    }

    updateCoefficients();
    knobResonance = newResonance;
    knobDrive = newDrive;
    knobOrder = newOrder;
}

double TransistorLadder::heldCutoffRatio (float newCutoff) const noexcept
{
    const auto rate = (float) sampleRate;
    const auto fc = newCutoff < 20.0f ? 20.0f : juce::jmin (newCutoff, 0.48f * rate);
    return (double) fc * inverseRate;
}

template <typename Value, typename Store>
__attribute__ ((always_inline)) inline void TransistorLadder::makePoleTerms (const Value& x, const Value& k, Store&& store) noexcept
{
    // g = n / d is warp()'s curve, so a = g / (g + 1) = n / m and 1 / (g + 1) = d / m with
    // m = n + d, and the linear root 1 / (1 + k a^4) = m^4 / (m^4 + k n^4): all from one division.
    const auto x2 = x * x;
    const auto n = ((1.0 - 0.721125 * x2) * juce::MathConstants<double>::pi) * x;
    const auto d = 1.0 - 4.0 * x2;
    const auto m = n + d;
    const auto m2 = m * m, n2 = n * n;
    const auto m4 = m2 * m2;
    const auto rootDenominator = m4 + k * (n2 * n2);
    const auto r = 1.0 / (m * rootDenominator);
    const auto inverseM = rootDenominator * r;
    const auto a = n * inverseM, inverseG = d * inverseM;
    const auto a2 = a * a;
    const auto a3 = a2 * a;
    const auto h = a2 * a2;
    const auto carry = 2.0 * leak;
    const auto kh = k * h;
    store (termA, a);
    store (termA2, a2);
    store (termA3, a3);
    store (termH, h);
    store (termInverseG, inverseG);
    store (termS0, a3 * inverseG);
    store (termS1, a2 * inverseG);
    store (termS2, a * inverseG);
    store (termCarry0, carry * a);
    store (termCarry1, carry * a2);
    store (termCarry2, carry * a3);
    store (termCarry3, carry * h);
    store (termKh, kh);
    store (termRoot, (m4 * m) * r);
}

void TransistorLadder::setCutoffTerms (float newCutoff, const PoleTerms<double>& terms) noexcept
{
    cutoff = newCutoff;
    poleTerms = terms;
}

bool TransistorLadder::takeParametersFrom (const TransistorLadder& other) noexcept
{
    // The two ladders differ in their constants.
    if (typeid (other) != typeid (*this) || &other == this || other.filterMode != filterMode || other.sampleRate != sampleRate || sampleRate <= 0.0)
        return false;

    // What setParameters() writes, in this mode, and all that updateCoefficients() derives.
    cutoff = other.cutoff;
    driveGain = other.driveGain;
    resonance = other.resonance;
    poles = other.poles;

    if (FilterMode::isGainMode (filterMode))
        gainLinear = other.gainLinear;

    resonanceUsed = other.resonanceUsed;
    tapWeight = other.tapWeight;
    shapeBlend = other.shapeBlend;
    ladderGainFix = other.ladderGainFix;
    taps = other.taps;
    heard = other.heard;
    feedback = other.feedback;
    poleTerms = other.poleTerms;
    knobResonance = other.knobResonance;
    knobDrive = other.knobDrive;
    knobOrder = other.knobOrder;
    return true;
}

TransistorLadder::LadderTaps TransistorLadder::getLadderTaps (const std::array<double, numOutputWeights>& w, double boost, bool gainMode,
                                                             const std::array<double, 5>& poleTaps, double shape, double ladderGain, double makeUp) noexcept
{
    if (gainMode)
    {
        const auto low = w[FilterTopology::lowPassGainWeight] * boost;
        const auto high = w[FilterTopology::highPassGainWeight] * boost;
        const auto band = w[FilterTopology::bandPassGainWeight] * boost;
        const auto one = 1.0 - shape;

        // x + (y1 (1 - v) + y4 v) low + ((x - y1) (1 - v) + HP v) high + ((2 y1 - 2 y2) (1 - v) + BP v) band
        return { makeUp * (1.0 + one * high),
                 makeUp * ladderGain * one * (low - high + 2.0 * band),
                 makeUp * ladderGain * one * -2.0 * band,
                 0.0,
                 makeUp * ladderGain * shape * low,
                 makeUp * ladderGain * shape * high,
                 makeUp * ladderGain * shape * band };
    }

    const auto mix = poleTaps[4] * makeUp;
    return { mix * w[FilterTopology::inputWeight],
             makeUp * poleTaps[1],
             makeUp * poleTaps[2],
             makeUp * poleTaps[3],
             mix * w[FilterTopology::lowPassWeightIndex],
             mix * w[FilterTopology::highPassWeightIndex],
             mix * w[FilterTopology::bandPassWeightIndex] };
}

TransistorLadder::HeardTaps TransistorLadder::foldTaps (const LadderTaps& t) noexcept
{
    // high = u - 4 y1 + 6 y2 - 4 y3 + y4, band = 4 y2 - 8 y3 + 4 y4
    return { t.x,
             t.highPass,
             t.y1 - 4.0 * t.highPass,
             t.y2 + 6.0 * t.highPass + 4.0 * t.bandPass,
             t.y3 - 4.0 * t.highPass - 8.0 * t.bandPass,
             t.y4 + t.highPass + 4.0 * t.bandPass };
}

void TransistorLadder::updateCoefficients() noexcept
{
    if (sampleRate <= 0.0)
        return;

    resonanceUsed = resonance;

    // Below one pole and above four the nearest end holds.
    const auto e = (double) juce::jlimit (1.0f, 4.0f, poles);

    for (int k = 0; k < 5; ++k)
        tapWeight[(size_t) k] = juce::jmax (0.0, 1.0 - std::abs (e - (double) k));

    shapeBlend = (double) juce::jlimit (0.0f, 1.0f, (poles - 1.0f) / 3.0f);

    // In the gain modes the ladder's part is added to the dry input, so it must come at the
    // input's own level whatever the drive; the drive then only colours it.
    ladderGainFix = 1.0 / (inputLevel * (double) driveGain);

    // Everything the per-sample loop needs that only moves with a knob or the mode.
    const auto k = (double) getFeedbackGain();
    feedback = k;
    makePoleTerms (heldCutoffRatio (cutoff), k, [this] (int t, double value) { poleTerms[(size_t) t] = value; });
    taps = getLadderTaps (outputWeights, (double) gainLinear - 1.0, FilterMode::isGainMode (filterMode), tapWeight, shapeBlend, ladderGainFix, makeUpGain ? 1.0 + k : 1.0);
    heard = foldTaps (taps);
}

template <bool modern>
float TransistorLadder::processLadder (float input) noexcept
{
    auto s0 = poleState[0], s1 = poleState[1], s2 = poleState[2], s3 = poleState[3];

    // A non-finite state would silence the ladder for good.
    if (! (std::isfinite (s0) && std::isfinite (s1) && std::isfinite (s2) && std::isfinite (s3)))
        s0 = s1 = s2 = s3 = 0.0;

    noiseSeed = noiseSeed * 1103515245u + 12345u;
    const auto noise = modern ? (double) (noiseSeed & 0x7FFFFFFFu) / 2147483647.0 - 0.5
                              : (double) (noiseSeed & 0x7FFFFFFFu) * 4.65661287e-10 - 0.5;

    const auto& t = poleTerms;
    const auto inverseG = t[termInverseG];
    const auto a = t[termA];
    const auto h = t[termH];
    const auto k = feedback;

    // The part of the fourth pole's output that comes from the states, summed in pairs: the
    // states hang on the last sample's solution, so this sits on the loop's critical path.
    const auto S = (s0 * t[termS0] + s1 * t[termS1]) + (s2 * t[termS2] + s3 * inverseG);

    const auto d = (double) driveGain;
    auto xin = inputLevel * FilterMath::softClip (d * (double) input);
    xin += (std::abs (xin) * 1.0e-5 * (0.2 * d + 1.0) + k * 1.0e-6) * noise;

    // y = h (xin - clip (k y)) + S for the fourth pole's output y, bracketed by S +- 2. The
    // start is the root with the clipper taken as linear: exact for small signals, so it
    // mostly passes the first test; else one Newton step on the clipper's own slope mostly
    // serves (see newtonStepFits()), and only a large one goes on to the bracketed loop.
    auto lo = S - 2.0, hi = S + 2.0;
    auto y = juce::jlimit (lo, hi, (h * xin + S) * t[termRoot]);
    const auto v = juce::jlimit (-20.0, 20.0, k * y);
    const auto c = FilterMath::softClip (v);
    const auto err = y - h * xin + c * h - S;
    double u;

    if (std::abs (err) < 1.0e-7)
    {
        u = xin - (std::abs (k * y) <= 20.0 ? c : FilterMath::softClip (k * y));
    }
    else if (const auto step = newtonStep (v, c, err, k, t[termKh]); step.fits && std::abs (k * y) < 20.0)
    {
        u = (xin - c) + step.clipperChange;
    }
    else
    {
        auto clipped = 0.0, clippedAt = std::numeric_limits<double>::quiet_NaN();

        for (int iteration = 0; iteration < maxIterations; ++iteration)
        {
            const auto ci = FilterMath::softClip (juce::jlimit (-20.0, 20.0, k * y));
            clipped = ci;
            clippedAt = y;
            const auto e = y - h * xin + ci * h - S;

            if (std::abs (e) < 1.0e-7)
                break;

            (e >= 0.0 ? hi : lo) = y;
            auto slope = 1.0 + t[termKh] * (1.0 - ci * ci);

            if (std::abs (slope) < 1.0e-6)
                slope = (modern ? slope > 0.0 : slope >= 0.0) ? 1.0e-6 : -1.0e-6;

            y -= juce::jlimit (-0.25, 0.25, e / slope);

            if (y < lo || y > hi)
                y = (lo + hi) * 0.5;

            if (modern && std::abs (hi - lo) < 1.0e-10)
                break;
        }

        if (! std::isfinite (y))
            y = S;

        // The loop's last clipper value serves when y has not moved since (and was not held to +-20).
        u = xin - (y == clippedAt && std::abs (k * y) <= 20.0 ? clipped : FilterMath::softClip (k * y));
    }

    // Each pole's output is u a^n plus a part from the states, so all four follow u at once;
    // so do the new states, (2 y - s) leak, taken as u times a term plus the rest.
    const auto p1 = s0 * inverseG;
    const auto p2 = p1 * a + s1 * inverseG;
    const auto p3 = p2 * a + s2 * inverseG;
    const auto y1 = u * a + p1;
    const auto y2 = u * t[termA2] + p2;
    const auto y3 = u * t[termA3] + p3;
    const auto y4 = u * h + S;
    poleState[0] = u * t[termCarry0] + (2.0 * p1 - s0) * leak;
    poleState[1] = u * t[termCarry1] + (2.0 * p2 - s1) * leak;
    poleState[2] = u * t[termCarry2] + (2.0 * p3 - s2) * leak;
    poleState[3] = u * t[termCarry3] + (2.0 * S - s3) * leak;

    const auto& w = heard;
    const auto out = (float) (w.x * (double) input + w.u * u + w.y1 * y1 + w.y2 * y2 + w.y3 * y3 + w.y4 * y4);
    return std::isfinite (out) ? out : 0.0f;
}

template float TransistorLadder::processLadder<false> (float) noexcept;
template float TransistorLadder::processLadder<true> (float) noexcept;

// processLadder()'s operations in its order, lane by lane, each lane with its own model's
// coefficients, taps and dither; a lane that leaves the Newton loop early keeps its values
// while the other one goes on.
template <bool modern>
void TransistorLadder::processLadderStereo (TransistorLadder& other, float* left, float* right, int numSamples, const KnobRun* knobs) noexcept
{
    // The whole loop, inlined into each build of it.
    auto run = [&] (auto withAvx) __attribute__ ((always_inline))
    {
        using namespace stereo_lanes;
        Pair tapX, tapU, tapY1, tapY2, tapY3, tapY4, k, d, noiseLevel, noiseFloor;
        Pair modelTerms[numPoleTerms]; // each lane's own model's terms

        // Each lane's coefficients from its model; again wherever a run sets new knobs.
        const auto loadCoefficients = [&]
        {
            const auto& tl = heard;
            const auto& tr = other.heard;
            tapX = pair (tl.x, tr.x);
            tapU = pair (tl.u, tr.u);
            tapY1 = pair (tl.y1, tr.y1);
            tapY2 = pair (tl.y2, tr.y2);
            tapY3 = pair (tl.y3, tr.y3);
            tapY4 = pair (tl.y4, tr.y4);

            for (size_t i = 0; i < numPoleTerms; ++i)
                modelTerms[i] = pair (poleTerms[i], other.poleTerms[i]);

            k = pair (feedback, other.feedback);
            d = pair ((double) driveGain, (double) other.driveGain);
            noiseLevel = both (0.2) * d + both (1.0);
            noiseFloor = k * both (1.0e-6);
        };

        loadCoefficients();

        const auto zero = _mm_setzero_pd();
        const auto two = both (2.0);
        const auto clipLimit = both (20.0), leakLanes = both (leak);

        auto s0 = pair (poleState[0], other.poleState[0]);
        auto s1 = pair (poleState[1], other.poleState[1]);
        auto s2 = pair (poleState[2], other.poleState[2]);
        auto s3 = pair (poleState[3], other.poleState[3]);

        const auto nextNoise = [] (uint32_t& seed)
        {
            seed = seed * 1103515245u + 12345u;
            return modern ? (double) (seed & 0x7FFFFFFFu) / 2147483647.0 - 0.5
                          : (double) (seed & 0x7FFFFFFFu) * 4.65661287e-10 - 0.5;
        };

        // A cutoff moving under still knobs changes only the cutoff's own terms: they are worked out
        // for a stretch of the run at once, two samples to a vector, as updateCoefficients() would
        // one by one.
        constexpr int stretch = 64;
        alignas (32) double stretchTerms[numPoleTerms][stretch];
        int stretchStart = -stretch, stretchEnd = -stretch;
        auto stretchFeedback = 0.0; // the feedback the stretch's terms were worked out with
        auto rightShares = false; // the right model holds all the left one's values
        int heldTerms = -1; // the stretch sample whose terms the lanes play but the models have not yet taken

        const auto stretchTermsAt = [&] (int n)
        {
            PoleTerms<double> terms;

            for (size_t i = 0; i < terms.size(); ++i)
                terms[i] = stretchTerms[i][n - stretchStart];

            return terms;
        };

        // The models take the cutoff terms the lanes have been playing.
        const auto settleTerms = [&]
        {
            if (heldTerms < 0)
                return;

            const auto terms = stretchTermsAt (heldTerms);
            setCutoffTerms (knobs->cutoff[heldTerms], terms);
            other.setCutoffTerms (knobs->cutoff[heldTerms], terms);
            heldTerms = -1;
        };

        // A stretch runs from a sample that sets only the cutoff for as long as no sample sets
        // another knob, so that within it the lanes need only play its terms.
        const auto fillStretch = [&] (int start) __attribute__ ((always_inline))
        {
            const auto last = std::min (stretch, numSamples - start);
            const auto setsAnotherKnob = [&] (int i)
            {
                return knobs->set[i] && ! (knobs->resonance[i] == knobResonance && knobs->drive[i] == knobDrive && knobs->order[i] == knobOrder);
            };

            // Four samples at a time while none of them sets another knob (a NaN knob never
            // compares equal, as above), then one at a time.
            int length = 1;
            const auto heldResonance = _mm_set1_ps (knobResonance), heldDrive = _mm_set1_ps (knobDrive), heldOrder = _mm_set1_ps (knobOrder);

            while (length + 4 <= last)
            {
                const auto i = start + length;
                const auto same = _mm_and_ps (_mm_and_ps (_mm_cmpeq_ps (_mm_loadu_ps (knobs->resonance + i), heldResonance),
                                                          _mm_cmpeq_ps (_mm_loadu_ps (knobs->drive + i), heldDrive)),
                                              _mm_cmpeq_ps (_mm_loadu_ps (knobs->order + i), heldOrder));

                if (_mm_movemask_ps (same) != 15 && (setsAnotherKnob (i) || setsAnotherKnob (i + 1) || setsAnotherKnob (i + 2) || setsAnotherKnob (i + 3)))
                    break;

                length += 4;
            }

            while (length < last && ! setsAnotherKnob (start + length))
                ++length;

            const auto* cutoffs = knobs->cutoff + start;

            const auto ratio = [&] (int i) { return heldCutoffRatio (cutoffs[std::min (i, length - 1)]); };

            if constexpr (decltype (withAvx)::value)
            {
                // Four samples to a vector: the same operations as two to a vector.
                using Four = double __attribute__ ((vector_size (32)));
                const Four k4 = { feedback, feedback, feedback, feedback };

                const auto lowest = _mm_set1_ps (20.0f), highest = _mm_set1_ps (0.48f * (float) sampleRate);

                // heldCutoffRatio() of four at once: jmin (c, top) is _mm_min_ps (top, c), NaN included.
                const auto heldRatios = [&] (int i, Four& x) __attribute__ ((always_inline))
                {
                    const auto c = _mm_loadu_ps (cutoffs + i);
                    const auto below = _mm_cmplt_ps (c, lowest);
                    const auto held = _mm_or_ps (_mm_and_ps (below, lowest), _mm_andnot_ps (below, _mm_min_ps (highest, c)));
                    const auto firstTwo = _mm_cvtps_pd (held), lastTwo = _mm_cvtps_pd (_mm_movehl_ps (held, held));
                    x = Four { firstTwo[0], firstTwo[1], lastTwo[0], lastTwo[1] } * inverseRate;
                };

                for (int i = 0; i < length; i += 4)
                {
                    Four x;

                    if (i + 4 <= length)
                        heldRatios (i, x);
                    else
                        x = Four { ratio (i), ratio (i + 1), ratio (i + 2), ratio (i + 3) };

                    makePoleTerms (x, k4, [&] (int t, const Four& value) __attribute__ ((always_inline)) { std::memcpy (stretchTerms[t] + i, &value, sizeof (value)); });
                }
            }
            else
            {
                const auto runFeedback = both (feedback);

                for (int i = 0; i < length; i += 2)
                    makePoleTerms (pair (ratio (i), ratio (i + 1)), runFeedback, [&] (int t, const Pair& value) __attribute__ ((always_inline))
                                   { _mm_store_pd (stretchTerms[t] + i, value); });
            }

            stretchStart = start;
            stretchEnd = start + length;
            stretchFeedback = feedback;
        };

        auto sharing = false; // the lanes may play the stretch's terms as they are

        // One sample of both lanes, with the pole terms term (t) gives.
        const auto playSample = [&] (int n, auto term) __attribute__ ((always_inline))
        {
            // A non-finite state would silence the ladder for good: cleared per lane.
            const auto finiteStates = _mm_cmpeq_pd (((s0 - s0) + (s1 - s1)) + ((s2 - s2) + (s3 - s3)), zero);

            if (stereo_lanes::lanes (finiteStates) != 3)
            {
                s0 = _mm_and_pd (finiteStates, s0);
                s1 = _mm_and_pd (finiteStates, s1);
                s2 = _mm_and_pd (finiteStates, s2);
                s3 = _mm_and_pd (finiteStates, s3);
            }

            const auto noiseLeft = nextNoise (noiseSeed);
            const auto noise = pair (noiseLeft, nextNoise (other.noiseSeed));
            const auto input = pair ((double) left[n], (double) right[n]);

            const auto inverseG = term (termInverseG), a = term (termA), h = term (termH);
            const auto S = (s0 * term (termS0) + s1 * term (termS1)) + (s2 * term (termS2) + s3 * inverseG);
            auto xin = both (inputLevel) * softClip (d * input);
            xin = xin + (abs (xin) * both (1.0e-5) * noiseLevel + noiseFloor) * noise;

            const auto lo = S - two, hi = S + two;
            const auto start = (h * xin + S) * term (termRoot);
            const auto kStart = k * start;
            const auto cStart = softClip (kStart);
            const auto errStart = ((start - h * xin) + cStart * h) - S;

            // Where neither limit holds the start and it passes the test, as mostly, the limits
            // leave every value as it is: they stay off the loop's critical path.
            const auto startServes = _mm_and_pd (_mm_and_pd (_mm_cmplt_pd (abs (errStart), both (1.0e-7)), _mm_cmplt_pd (abs (kStart), clipLimit)),
                                                 _mm_and_pd (_mm_cmplt_pd (lo, start), _mm_cmplt_pd (start, hi)));
            Pair u;

            if (stereo_lanes::lanes (startServes) == 3)
            {
                u = xin - cStart;
            }
            else if constexpr (decltype (withAvx)::value)
            {
                u = solveLanesWithAvx<modern> (start, xin, S, h, k, term (termKh), maxIterations);
            }
            else
            {
                u = solveLanesBaseline<modern> (start, xin, S, h, k, term (termKh), maxIterations);
            }

            const auto p1 = s0 * inverseG;
            const auto p2 = p1 * a + s1 * inverseG;
            const auto p3 = p2 * a + s2 * inverseG;
            const auto y1 = u * a + p1;
            const auto y2 = u * term (termA2) + p2;
            const auto y3 = u * term (termA3) + p3;
            const auto y4 = u * h + S;
            const auto n0 = u * term (termCarry0) + (two * p1 - s0) * leakLanes;
            const auto n1 = u * term (termCarry1) + (two * p2 - s1) * leakLanes;
            const auto n2 = u * term (termCarry2) + (two * p3 - s2) * leakLanes;
            const auto n3 = u * term (termCarry3) + (two * S - s3) * leakLanes;

            const auto sum = tapX * input + tapU * u + tapY1 * y1 + tapY2 * y2 + tapY3 * y3 + tapY4 * y4;
            const auto outLeft = (float) stereo_lanes::left (sum);
            const auto outRight = (float) stereo_lanes::right (sum);
            left[n] = std::isfinite (outLeft) ? outLeft : 0.0f;
            right[n] = std::isfinite (outRight) ? outRight : 0.0f;
            s0 = n0;
            s1 = n1;
            s2 = n2;
            s3 = n3;
        };

        for (int n = 0; n < numSamples; ++n)
        {
            if (knobs != nullptr && knobs->set[n])
            {
                if (sharing && n < stretchEnd)
                {
                    // Both lanes play the stretch's terms; the models take them once the stretch or
                    // the run ends.
                    heldTerms = n;
                }
                else
                {
                    settleTerms();

                    if (sampleRate > 0.0 && knobs->resonance[n] == knobResonance && knobs->drive[n] == knobDrive && knobs->order[n] == knobOrder)
                    {
                        if (n >= stretchEnd || feedback != stretchFeedback)
                            fillStretch (n);

                        const auto terms = stretchTermsAt (n);
                        setCutoffTerms (knobs->cutoff[n], terms);

                        if (rightShares)
                            other.setCutoffTerms (knobs->cutoff[n], terms);
                    }
                    else
                    {
                        setParameters (knobs->cutoff[n], knobs->resonance[n], knobs->drive[n], knobs->order[n]);
                        rightShares = false;
                    }

                    if (! rightShares && ! (rightShares = other.takeParametersFrom (*this)))
                        other.setParameters (knobs->cutoff[n], knobs->resonance[n], knobs->drive[n], knobs->order[n]);

                    loadCoefficients();
                    sharing = rightShares && feedback == stretchFeedback;
                }
            }

            if (heldTerms >= 0)
            {
                const auto* column = stretchTerms[0] + (heldTerms - stretchStart);
                playSample (n, [column] (int t) { return both (column[t * stretch]); });
            }
            else
            {
                playSample (n, [&] (int t) { return modelTerms[t]; });
            }
        }

        settleTerms();
        poleState = { stereo_lanes::left (s0), stereo_lanes::left (s1), stereo_lanes::left (s2), stereo_lanes::left (s3) };
        other.poleState = { stereo_lanes::right (s0), stereo_lanes::right (s1), stereo_lanes::right (s2), stereo_lanes::right (s3) };
    };

    if (avxAvailable)
        runWithAvx (run);
    else
        run (std::false_type {});
}

template void TransistorLadder::processLadderStereo<false> (TransistorLadder&, float*, float*, int, const KnobRun*) noexcept;
template void TransistorLadder::processLadderStereo<true> (TransistorLadder&, float*, float*, int, const KnobRun*) noexcept;

// The small-signal response of the same structure: the input stage's gain, the ladder with
// its feedback, and the taps in use.
float TransistorLadder::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;

    using Complex = std::complex<double>;
    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, 0.48f * rate);
    const auto f = juce::jlimit (0.0f, 0.499f * rate, frequency);
    const auto e = std::tan (juce::MathConstants<double>::pi * (double) f / (double) rate) / (double) FilterMath::warp (fc / rate);
    const auto k = (double) getFeedbackGain();

    const Complex p (1.0, e);
    const auto p4 = p * p * p * p;

    if (std::norm (p4) < 1.0e-10)
        return 1.0f;

    const auto den = 1.0 + k / p4;

    if (std::norm (den) < 1.0e-10)
        return 1.0f;

    const auto u = 1.0 / den;
    const auto y1 = u / p, y2 = y1 / p, y3 = y2 / p, y4 = y3 / p;
    const auto highPass = u - 4.0 * y1 + 6.0 * y2 - 4.0 * y3 + y4;
    const auto bandPass = 4.0 * y2 - 8.0 * y3 + 4.0 * y4;

    const auto ladderGain = inputLevel * (double) driveGain;
    const auto& t = taps;
    const auto h = t.x + ladderGain * (t.y1 * y1 + t.y2 * y2 + t.y3 * y3 + t.y4 * y4 + t.highPass * highPass + t.bandPass * bandPass);
    const auto m = (float) std::abs (h);
    return std::isfinite (m) ? juce::jmin (m, responseLimit) : 0.0f;
}
