#include "StateVariableCascade.h"

#include "CutoffRuns.h"
#include "FilterMath.h"

#include <complex>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <typeinfo>

#if defined (__x86_64__) || defined (__i386__)
 #include <immintrin.h>
#endif

StateVariableCascade::StateVariableCascade() = default;

void StateVariableCascade::prepareCascade (const juce::dsp::ProcessSpec& spec) noexcept
{
    sampleRate = (float) spec.sampleRate;
    maxCutoff = 0.49f * sampleRate;
    invSampleRate = 1.0f / sampleRate;
    setFilterMode (filterMode);
}

void StateVariableCascade::reset() noexcept
{
    clearStates();
    stretchPhase = 0;
    stretchSilent = true;
}

bool StateVariableCascade::isClear() const noexcept
{
    // Every stage, running or not: a stage added later starts from what it holds.
    for (size_t i = 0; i < (size_t) maxStages; ++i)
        if (s1[i] != 0.0f || s2[i] != 0.0f)
            return false;

    return true;
}

void StateVariableCascade::passSilence (int numSamples) noexcept
{
    // Only the stretch count moves: flushing clear states changes nothing, and a stretch
    // that ends on the way starts the next one silent.
    const int reached = stretchPhase + numSamples;

    if (reached >= flushInterval)
        stretchSilent = true;

    stretchPhase = reached % flushInterval;
}

void StateVariableCascade::takeKnobsQuietly (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept
{
    // Every model of this family stores the two knobs, rebuilds its structure where
    // needsStructureUpdate says so, and computes its coefficients from its members alone.
    if (needsStructureUpdate (newResonance, newDrive, newOrder))
    {
        setParameters (newCutoff, newResonance, newDrive, newOrder);
        coefficientsBehind = false;
        return;
    }

    cutoff = newCutoff;
    resonance = newResonance;
    advanceUpdateCounter();
    coefficientsBehind = true;
}

int StateVariableCascade::quietKnobCallsBeforeRebuild (float newResonance, float newDrive, float newOrder) const noexcept
{
    // After the count reaches the interval it restarts at 0, and the call at 0 rebuilds.
    return needsStructureUpdate (newResonance, newDrive, newOrder) ? 0 : (int) (updateInterval - updateCounter);
}

void StateVariableCascade::takeKnobsQuietlyRepeated (int count, float newCutoff, float newResonance) noexcept
{
    if (count <= 0)
        return;

    jassert (count <= updateInterval - updateCounter);
    cutoff = newCutoff;
    resonance = newResonance;
    updateCounter += count;

    if (updateCounter >= updateInterval)
        updateCounter = 0;

    coefficientsBehind = true;
}

void StateVariableCascade::setParametersMovingCutoff (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept
{
    const auto factor = cutoffOnlyFactor();

    if (factor <= 0.0f || ! takesCutoffOnly (newResonance, newDrive, newOrder))
    {
        setParameters (newCutoff, newResonance, newDrive, newOrder);
        return;
    }

    // The count's own structure update, building what is there.
    if (updateCounter == 0)
        fadeIdleStages();

    cutoff = newCutoff;
    auto fc = newCutoff * factor;
    fc = fc < 20.0f ? 20.0f : juce::jmin (fc, maxCutoff);
    const auto g = FilterMath::warp (fc * invSampleRate);

    for (int i = 0; i < numStages; ++i)
        setStageCoefficients (i, g, stageR[(size_t) i]);

    advanceUpdateCounter();
}

void StateVariableCascade::finishQuietKnobs() noexcept
{
    if (coefficientsBehind)
        updateCoefficients();

    coefficientsBehind = false;
}

float StateVariableCascade::processSample (float input) noexcept
{
    stretchSilent = stretchSilent && FilterMath::isSilent (input);
    auto x = input;

    for (size_t i = 0; i < (size_t) numStages; ++i)
    {
        const auto hp = (x - s2[i] - s1[i] * stageK[i]) * stageH[i];
        const auto bp = stageG[i] * hp + s1[i];
        s1[i] = 2.0f * bp - s1[i];
        const auto lp = stageG[i] * bp + s2[i];
        s2[i] = (2.0f * lp - s2[i]) * 0.999999f;

        x = blendedInput[i] * x + blendedLowPass[i] * lp + blendedBandPass[i] * bp + blendedHighPass[i] * hp;
    }

    // A non-finite input would otherwise stay in the integrators for good.
    if (! std::isfinite (x))
    {
        clearStates();
        x = 0.0f;
    }

    if (++stretchPhase == flushInterval)
    {
        if (stretchSilent)
        {
            FilterMath::flushTinyStates (s1);
            FilterMath::flushTinyStates (s2);
        }

        stretchPhase = 0;
        stretchSilent = true;
    }

    return x;
}

namespace
{
/** Whether every one of n samples is silent, without a branch per sample. */
bool allSilent (const float* x, int n) noexcept
{
    int loud = 0;

    for (int i = 0; i < n; ++i)
        loud += ! (std::abs (x[i]) < 1.0e-15f);

    return loud == 0;
}
} // namespace

namespace
{
using Lanes = float __attribute__ ((vector_size (16))); // left, right (the upper two idle)

Lanes pair (float l, float r) noexcept { return Lanes { l, r, 0.0f, 0.0f }; }
Lanes splat (float v) noexcept { return Lanes { v, v, v, v }; }

/** Lanes { p[0], p[1], 0, 0 } from two adjacent floats, in one load. */
Lanes loadPair (const float* p) noexcept
{
    return (Lanes) _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p)));
}

/** The longest run of moving cutoffs handed to the stages at once. */
constexpr int cutoffSegment = 64;

/** A stage's k = 2 r + g and h = 1 / (k g + 1) for each g of a run, left and right side by
    side (k[2n], k[2n + 1] for sample n): the per-sample operations of a cutoff step, four
    samples to a vector instead of two lanes of a vector each. `leftG` and `rightG` have
    room for n rounded up to four. */
void stageCoefficientRun (float leftR, float rightR, const float* leftG, const float* rightG, bool sameSides, int n,
                          float* k, float* h) noexcept
{
    const Lanes two = splat (2.0f), one = splat (1.0f), rl = splat (leftR), rr = splat (rightR);

    for (int i = 0; i < n; i += 4)
    {
        Lanes gl, gr;
        std::memcpy (&gl, leftG + i, sizeof (gl));
        const Lanes kl = two * rl + gl, hl = one / (kl * gl + one);
        Lanes kr = kl, hr = hl;

        if (! sameSides)
        {
            std::memcpy (&gr, rightG + i, sizeof (gr));
            kr = two * rr + gr;
            hr = one / (kr * gr + one);
        }

        const Lanes k0 = __builtin_shufflevector (kl, kr, 0, 4, 1, 5), k1 = __builtin_shufflevector (kl, kr, 2, 6, 3, 7);
        const Lanes h0 = __builtin_shufflevector (hl, hr, 0, 4, 1, 5), h1 = __builtin_shufflevector (hl, hr, 2, 6, 3, 7);
        std::memcpy (k + 2 * i, &k0, sizeof (k0));
        std::memcpy (k + 2 * i + 4, &k1, sizeof (k1));
        std::memcpy (h + 2 * i, &h0, sizeof (h0));
        std::memcpy (h + 2 * i + 4, &h1, sizeof (h1));
    }
}
} // namespace

void StateVariableCascade::processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept
{
    if (typeid (rightModel) != typeid (*this) || static_cast<StateVariableCascade&> (rightModel).numStages != numStages)
    {
        FilterTopology::processStereo (rightModel, left, right, numSamples);
        return;
    }

    runPair<false> (static_cast<StateVariableCascade&> (rightModel), left, right, numSamples, {});
}

void StateVariableCascade::processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept
{
    if (typeid (rightModel) != typeid (*this) || &rightModel == this || cutoffOnlyFactor() <= 0.0f)
    {
        FilterTopology::processStereoRun (rightModel, knobs, left, right, numSamples);
        return;
    }

    auto& other = static_cast<StateVariableCascade&> (rightModel);
    constexpr int segment = cutoffSegment;
    alignas (16) float leftCutoffs[segment + 4], rightCutoffs[segment + 4], leftG[segment + 4], rightG[segment + 4];
    bool moved[segment];

    for (int n = 0; n < numSamples;)
    {
        if (other.numStages != numStages)
        {
            FilterTopology::processStereoRun (rightModel, { knobs.cutoff + n, knobs.resonance + n, knobs.drive + n, knobs.order + n, knobs.set + n },
                                              left + n, right + n, numSamples - n);
            return;
        }

        // A change of more than the cutoff, or one that rebuilds a structure, goes through
        // setParameters() as the sample's own step.
        if (knobs.set[n] && ! (takesCutoffOnly (knobs.resonance[n], knobs.drive[n], knobs.order[n])
                               && other.takesCutoffOnly (knobs.resonance[n], knobs.drive[n], knobs.order[n])))
        {
            FilterTopology::processStereoRun (rightModel, { knobs.cutoff + n, knobs.resonance + n, knobs.drive + n, knobs.order + n, knobs.set + n },
                                              left + n, right + n, 1);
            ++n;
            continue;
        }

        // Then the samples whose knobs move the cutoff alone: each model takes the knob as
        // setParameters() would and its stages the new frequency coefficient, worked out
        // for the stretch at once.
        const float leftFactor = cutoffOnlyFactor(), rightFactor = other.cutoffOnlyFactor();
        int length = 0, taken = 0;
        // Whether the models take a sample's knobs as a cutoff alone depends on the other three
        // and on what the run leaves as it was (not the update count, not the cutoff): knobs
        // like the last ones checked need no new check. A set sample at n passed it above.
        bool checked = knobs.set[n];
        float checkedResonance = knobs.resonance[n], checkedDrive = knobs.drive[n], checkedOrder = knobs.order[n];

        for (; length < segment && n + length < numSamples; ++length)
        {
            const int i = n + length;
            moved[length] = knobs.set[i];

            // Unset places hold values nobody reads.
            if (! knobs.set[i])
            {
                leftCutoffs[length] = rightCutoffs[length] = 20.0f;
                continue;
            }

            if (! checked || knobs.resonance[i] != checkedResonance || knobs.drive[i] != checkedDrive || knobs.order[i] != checkedOrder)
            {
                if (! (takesCutoffOnly (knobs.resonance[i], knobs.drive[i], knobs.order[i])
                       && other.takesCutoffOnly (knobs.resonance[i], knobs.drive[i], knobs.order[i])))
                    break;

                checked = true;
                checkedResonance = knobs.resonance[i];
                checkedDrive = knobs.drive[i];
                checkedOrder = knobs.order[i];
            }

            ++taken;
            leftCutoffs[length] = knobs.cutoff[i] * leftFactor;
            rightCutoffs[length] = knobs.cutoff[i] * rightFactor;
        }

        // Each model takes the run's cutoffs as setParameters() would, one after another: the
        // last one stays, and the update count moves on once for each.
        if (taken > 0)
        {
            int last = length - 1;

            while (! moved[last])
                --last;

            for (auto* m : { this, &other })
            {
                m->cutoff = knobs.cutoff[n + last];

                // The count's own structure update at each return to 0, building what is there.
                for (int remaining = taken; remaining > 0;)
                {
                    if (m->updateCounter == 0)
                        m->fadeIdleStages();

                    const int step = juce::jlimit (1, remaining, m->updateInterval - m->updateCounter);
                    m->updateCounter += step;
                    remaining -= step;

                    if (m->updateCounter >= m->updateInterval)
                        m->updateCounter = 0;
                }
            }
        }

        // Without a spread both models warp the same cutoffs alike.
        using cutoff_runs::Scale;
        const bool alike = leftFactor == rightFactor && maxCutoff == other.maxCutoff && invSampleRate == other.invSampleRate;
        cutoff_runs::warpCutoffs<Scale::timesInverseRate> (leftCutoffs, length, maxCutoff, invSampleRate, leftG);

        if (! alike)
            cutoff_runs::warpCutoffs<Scale::timesInverseRate> (rightCutoffs, length, other.maxCutoff, other.invSampleRate, rightG);

        runPair<true> (other, left + n, right + n, length, { moved, leftG, alike ? leftG : rightG });
        n += length;
    }
}

template <bool moving>
void StateVariableCascade::runPair (StateVariableCascade& other, float* left, float* right, int numSamples, MovingCutoff cutoffs) noexcept
{
    const auto stageCount = (size_t) juce::jlimit (0, maxStages, (int) numStages);
    std::array<Lanes, maxStages> k, h, g, in, lo, band, hi, s1v, s2v;

    for (size_t i = 0; i < stageCount; ++i)
    {
        k[i] = pair (stageK[i], other.stageK[i]);
        h[i] = pair (stageH[i], other.stageH[i]);
        g[i] = pair (stageG[i], other.stageG[i]);
        in[i] = pair (blendedInput[i], other.blendedInput[i]);
        lo[i] = pair (blendedLowPass[i], other.blendedLowPass[i]);
        band[i] = pair (blendedBandPass[i], other.blendedBandPass[i]);
        hi[i] = pair (blendedHighPass[i], other.blendedHighPass[i]);
        s1v[i] = pair (s1[i], other.s1[i]);
        s2v[i] = pair (s2[i], other.s2[i]);
    }

    const Lanes two = splat (2.0f), leak = splat (0.999999f);

    // A sample whose knobs moved the cutoff: setStageCoefficients()'s operations on the new
    // frequency coefficient, with the damping the stages hold. They do not depend on the
    // signal, so they are worked out for the whole run first, four samples to a vector.
    constexpr size_t stagesRoom = (size_t) maxStages, room = moving ? 2 * (size_t) (cutoffSegment + 4) : 1;
    alignas (16) float runK[stagesRoom][room], runH[stagesRoom][room];

    if constexpr (moving)
    {
        jassert (numSamples <= cutoffSegment);

        for (size_t i = 0; i < stageCount; ++i)
            stageCoefficientRun (stageR[i], other.stageR[i], cutoffs.leftG, cutoffs.rightG,
                                 cutoffs.leftG == cutoffs.rightG && stageR[i] == other.stageR[i], numSamples, runK[i], runH[i]);
    }

    auto takeCutoff = [&] (int n) noexcept
    {
        if constexpr (moving)
        {
            if (! cutoffs.set[n])
                return;

            const Lanes gv = pair (cutoffs.leftG[n], cutoffs.rightG[n]);

            for (size_t i = 0; i < stageCount; ++i)
            {
                g[i] = gv;
                k[i] = loadPair (runK[i] + 2 * n);
                h[i] = loadPair (runH[i] + 2 * n);
            }
        }
        else
        {
            juce::ignoreUnused (n);
        }
    };

    // The coefficients the run ended with, as the models' own.
    auto storeCoefficients = [&]
    {
        if constexpr (moving)
        {
            for (size_t i = 0; i < stageCount; ++i)
            {
                stageG[i] = g[i][0];
                stageK[i] = k[i][0];
                stageH[i] = h[i][0];
                other.stageG[i] = g[i][1];
                other.stageK[i] = k[i][1];
                other.stageH[i] = h[i][1];
            }
        }
    };

    auto storeStates = [&]
    {
        for (size_t i = 0; i < stageCount; ++i)
        {
            s1[i] = s1v[i][0];
            s2[i] = s2v[i][0];
            other.s1[i] = s1v[i][1];
            other.s2[i] = s2v[i][1];
        }
    };

    auto loadStates = [&]
    {
        for (size_t i = 0; i < stageCount; ++i)
        {
            s1v[i] = pair (s1[i], other.s1[i]);
            s2v[i] = pair (s2[i], other.s2[i]);
        }
    };

    // Each model's input runs in stretches as in processSample: one check of a stretch's
    // input before it runs, and the rare flush at its end clears every stage of that
    // model, running or not (through memory).
    int leftPhase = stretchPhase, rightPhase = other.stretchPhase;
    bool leftSilent = stretchSilent, rightSilent = other.stretchSilent;

    auto beginStretch = [&] (int n) noexcept
    {
        const int m = juce::jmin (numSamples - n, flushInterval - leftPhase, flushInterval - rightPhase);
        leftSilent = leftSilent && allSilent (left + n, m);
        rightSilent = rightSilent && allSilent (right + n, m);
        return m;
    };

    auto endStretch = [&] (int m)
    {
        leftPhase += m;
        rightPhase += m;
        const bool flushLeft = leftPhase == flushInterval && leftSilent, flushRight = rightPhase == flushInterval && rightSilent;

        if (flushLeft || flushRight)
        {
            storeStates();

            for (auto [model, due] : { std::pair { this, flushLeft }, std::pair { &other, flushRight } })
            {
                if (due)
                {
                    FilterMath::flushTinyStates (model->s1);
                    FilterMath::flushTinyStates (model->s2);
                }
            }

            loadStates();
        }

        if (leftPhase == flushInterval)
        {
            leftPhase = 0;
            leftSilent = true;
        }

        if (rightPhase == flushInterval)
        {
            rightPhase = 0;
            rightSilent = true;
        }
    };

    auto storePhases = [&]
    {
        stretchPhase = leftPhase;
        stretchSilent = leftSilent;
        other.stretchPhase = rightPhase;
        other.stretchSilent = rightSilent;
    };

    // A non-finite result clears that model and gives 0, as processSample does.
    auto clearBrokenSides = [&] (int n, Lanes y)
    {
        storeStates();
        left[n] = y[0];
        right[n] = y[1];

        if (! std::isfinite (y[0]))
        {
            clearStates();
            left[n] = 0.0f;
        }

        if (! std::isfinite (y[1]))
        {
            other.clearStates();
            right[n] = 0.0f;
        }

        loadStates();
    };

    auto stage = [&] (Lanes x, Lanes& a, Lanes& b, size_t i) noexcept
    {
        const Lanes hp = (x - b - a * k[i]) * h[i];
        const Lanes bp = g[i] * hp + a;
        a = two * bp - a;
        const Lanes lp = g[i] * bp + b;
        b = (two * lp - b) * leak;
        return in[i] * x + lo[i] * lp + band[i] * bp + hi[i] * hp;
    };

    if (stageCount == 1)
    {
        // One stage (the gain modes' peak): the state stays in registers.
        Lanes a = s1v[0], b = s2v[0];

        for (int n = 0; n < numSamples;)
        {
            const int m = beginStretch (n);

            for (const int end = n + m; n < end; ++n)
            {
                takeCutoff (n);
                const Lanes y = stage (pair (left[n], right[n]), a, b, 0);

                if (! std::isfinite (y[0]) || ! std::isfinite (y[1]))
                {
                    s1v[0] = a;
                    s2v[0] = b;
                    clearBrokenSides (n, y);
                    a = s1v[0];
                    b = s2v[0];
                    continue;
                }

                left[n] = y[0];
                right[n] = y[1];
            }

            s1v[0] = a;
            s2v[0] = b;
            endStretch (m);
            a = s1v[0];
            b = s2v[0];
        }

        s1v[0] = a;
        s2v[0] = b;
        storeStates();
        storePhases();
        storeCoefficients();
        return;
    }

    for (int n = 0; n < numSamples;)
    {
        const int m = beginStretch (n);

        for (const int end = n + m; n < end; ++n)
        {
            takeCutoff (n);
            Lanes x = pair (left[n], right[n]);

            for (size_t i = 0; i < stageCount; ++i)
                x = stage (x, s1v[i], s2v[i], i);

            if (! std::isfinite (x[0]) || ! std::isfinite (x[1]))
            {
                clearBrokenSides (n, x);
                continue;
            }

            left[n] = x[0];
            right[n] = x[1];
        }

        endStretch (m);
    }

    storeStates();
    storePhases();
    storeCoefficients();
}

template void StateVariableCascade::runPair<false> (StateVariableCascade&, float*, float*, int, MovingCutoff) noexcept;
template void StateVariableCascade::runPair<true> (StateVariableCascade&, float*, float*, int, MovingCutoff) noexcept;

namespace
{
using Quad = float __attribute__ ((vector_size (16)));
using QuadMask = std::int32_t __attribute__ ((vector_size (16)));

bool anyLane (QuadMask a, QuadMask b) noexcept
{
    const QuadMask m = a | b;
    std::uint64_t words[2];
    std::memcpy (words, &m, sizeof (words));
    return (words[0] | words[1]) != 0;
}

/** A group's eight lanes (two Quads each) in the matrix form, for the steps of a run
    in which every lane is busy and no step checks. */
struct MatrixLanes
{
    const Quad *aa, *ab, *ax, *ba, *bb, *bx, *ya, *yb, *yx;
    const QuadMask* used;
    Quad *a, *b, *y;
    QuadMask* silentSoFar;
};

#if defined (__x86_64__) || defined (__i386__)
/** Whether the steps may run eight lanes in one AVX vector (read once). */
bool wideStepsAvailable() noexcept
{
    static const bool has = __builtin_cpu_supports ("avx2") != 0;
    return has;
}

/** Steps t .. t + run - 1 of a run with every lane busy, all eight lanes in one vector:
    lane for lane the operations of the two-Quad step, in its order and without fused
    multiply-adds (AVX2 alone), so the results are the same bits. The nine coefficient
    vectors stay in registers instead of eighteen spilling. Stops before committing a
    step that gives a non-finite result and returns how many steps it took (run when
    none did); the states and outputs are those of the steps taken. */
__attribute__ ((target ("avx2"))) int runMatrixStepsWide (const MatrixLanes& m, float* left, float* right, int t, int run,
                                                         int last) noexcept
{
    using Oct = float __attribute__ ((vector_size (32)));
    using OctMask = std::int32_t __attribute__ ((vector_size (32)));

    // Each pair of Quads is eight floats in a row; copies rather than calls, so that
    // nothing here runs outside this function's instruction set.
    Oct aa, ab, ax, ba, bb, bx, ya, yb, yx, a, b, y;
    OctMask used, silentSoFar;
    std::memcpy (&aa, m.aa, sizeof (Oct));
    std::memcpy (&ab, m.ab, sizeof (Oct));
    std::memcpy (&ax, m.ax, sizeof (Oct));
    std::memcpy (&ba, m.ba, sizeof (Oct));
    std::memcpy (&bb, m.bb, sizeof (Oct));
    std::memcpy (&bx, m.bx, sizeof (Oct));
    std::memcpy (&ya, m.ya, sizeof (Oct));
    std::memcpy (&yb, m.yb, sizeof (Oct));
    std::memcpy (&yx, m.yx, sizeof (Oct));
    std::memcpy (&a, m.a, sizeof (Oct));
    std::memcpy (&b, m.b, sizeof (Oct));
    std::memcpy (&y, m.y, sizeof (Oct));
    std::memcpy (&used, m.used, sizeof (OctMask));
    std::memcpy (&silentSoFar, m.silentSoFar, sizeof (OctMask));
    const OctMask idle = ~used;
    const Oct tiny = Oct {} + 1.0e-15f, zero {};
    const int outLane = 2 * last;
    int i = t;

    for (; i < t + run; ++i)
    {
        // Model 0 takes the input; model m the output model m - 1 gave a step before.
        const Oct input { left[i], right[i] };
        const Oct x = __builtin_shufflevector (input, y, 0, 1, 8, 9, 10, 11, 12, 13);
        const OctMask silent = (Oct) ((OctMask) x & 0x7fffffff) < tiny;

        // The states' share first: x, the latest to arrive, is added last.
        const Oct next = (ya * a + yb * b) + yx * x;
        const Oct newA = (aa * a + ab * b) + ax * x;
        const Oct newB = (ba * a + bb * b) + bx * x;
        const OctMask broken = (next - next != zero) & used;

        if (_mm256_movemask_ps ((__m256) broken) != 0)
            break;

        silentSoFar &= silent | idle;
        a = newA;
        b = newB;
        y = next;
        left[i - last] = y[outLane];
        right[i - last] = y[outLane + 1];
    }

    std::memcpy (m.a, &a, sizeof (a));
    std::memcpy (m.b, &b, sizeof (b));
    std::memcpy (m.y, &y, sizeof (y));
    std::memcpy (m.silentSoFar, &silentSoFar, sizeof (silentSoFar));
    return i - t;
}
#else
bool wideStepsAvailable() noexcept { return false; }
int runMatrixStepsWide (const MatrixLanes&, float*, float*, int, int run, int) noexcept { return run; }
#endif
} // namespace

std::array<float, 9> StateVariableCascade::stateSpaceStage (const StateVariableCascade& m) noexcept
{
    // processSample's first stage written out; computed in double so that each entry is
    // off by at most its own rounding.
    const double k = m.stageK[0], h = m.stageH[0], g = m.stageG[0], leak = 0.999999f;
    const double in = m.blendedInput[0], lo = m.blendedLowPass[0], band = m.blendedBandPass[0], hi = m.blendedHighPass[0];
    const double u = g * h, v = 1.0 - u * k; // bp = u x - u b + v a
    // hp = h x - h b - h k a, lp = g bp + b.
    const std::array<double, 9> c { 2.0 * v - 1.0, -2.0 * u, 2.0 * u,
                                    leak * 2.0 * g * v, leak * (1.0 - 2.0 * g * u), leak * 2.0 * g * u,
                                    lo * g * v + band * v - hi * h * k, lo * (1.0 - g * u) - band * u - hi * h,
                                    in + lo * g * u + band * u + hi * h };
    std::array<float, 9> f {};

    for (size_t i = 0; i < c.size(); ++i)
        f[i] = (float) c[i];

    return f;
}

bool StateVariableCascade::processSingleStagesInSeries (FilterTopology* const* leftModels, FilterTopology* const* rightModels,
                                                        int count, float* left, float* right, int numSamples, bool mayRound) noexcept
{
    return mayRound ? runSingleStagesInSeries<true> (leftModels, rightModels, count, left, right, numSamples)
                    : runSingleStagesInSeries<false> (leftModels, rightModels, count, left, right, numSamples);
}

template <bool stateSpace>
bool StateVariableCascade::runSingleStagesInSeries (FilterTopology* const* leftModels, FilterTopology* const* rightModels,
                                                    int count, float* left, float* right, int numSamples) noexcept
{
    auto cascadeOf = [] (FilterTopology* m) noexcept { return dynamic_cast<StateVariableCascade*> (m); };

    for (int i = 0; i < count; ++i)
    {
        auto* l = cascadeOf (leftModels[i]);
        auto* r = cascadeOf (rightModels[i]);

        if (l == nullptr || r == nullptr || typeid (*l) != typeid (*r) || l->numStages != 1 || r->numStages != 1)
            return false;
    }

    if (numSamples <= 0)
        return true;

    // Lane 2m + c holds model m of a group, channel c: in half m / 2, element 2 (m % 2) + c.
    constexpr int maxGroup = 4;

    for (int first = 0; first < count; first += maxGroup)
    {
        const int group = juce::jmin (maxGroup, count - first);

        if (group == 1)
        {
            leftModels[first]->processStereo (*rightModels[first], left, right, numSamples);
            continue;
        }

        std::array<StateVariableCascade*, 2 * maxGroup> lane {};
        // Idle lanes keep zero coefficients; nothing flows from them into the models' lanes.
        Quad k[2] {}, h[2] {}, g[2] {}, in[2] {}, lo[2] {}, band[2] {}, hi[2] {}, a[2] {}, b[2] {}, y[2] {};
        // The same stage as one matrix: new a = aa a + ab b + ax x, new b likewise, and the
        // output ya a + yb b + yx x (see stateSpaceStage).
        Quad aa[2] {}, ab[2] {}, ax[2] {}, ba[2] {}, bb[2] {}, bx[2] {}, ya[2] {}, yb[2] {}, yx[2] {};
        QuadMask used[2] {};

        for (int j = 0; j < 2 * group; ++j)
        {
            // Every model was found a cascade above.
            auto& m = *static_cast<StateVariableCascade*> ((j & 1) == 0 ? leftModels[first + j / 2] : rightModels[first + j / 2]);
            lane[(size_t) j] = &m;
            const int q = j >> 2, e = j & 3;
            k[q][e] = m.stageK[0];
            h[q][e] = m.stageH[0];
            g[q][e] = m.stageG[0];
            in[q][e] = m.blendedInput[0];
            lo[q][e] = m.blendedLowPass[0];
            band[q][e] = m.blendedBandPass[0];
            hi[q][e] = m.blendedHighPass[0];
            used[q][e] = -1;

            if constexpr (stateSpace)
            {
                const auto s = stateSpaceStage (m);
                aa[q][e] = s[0], ab[q][e] = s[1], ax[q][e] = s[2];
                ba[q][e] = s[3], bb[q][e] = s[4], bx[q][e] = s[5];
                ya[q][e] = s[6], yb[q][e] = s[7], yx[q][e] = s[8];
            }
        }

        auto loadStates = [&]
        {
            for (int j = 0; j < 2 * group; ++j)
            {
                a[j >> 2][j & 3] = lane[(size_t) j]->s1[0];
                b[j >> 2][j & 3] = lane[(size_t) j]->s2[0];
            }
        };

        // Each lane's place in its model's stretch and whether the stretch was silent so far,
        // as its model's processSample keeps them.
        QuadMask phases[2] {}, silentSoFar[2] {};

        for (int j = 0; j < 2 * group; ++j)
        {
            phases[j >> 2][j & 3] = lane[(size_t) j]->stretchPhase;
            silentSoFar[j >> 2][j & 3] = lane[(size_t) j]->stretchSilent ? -1 : 0;
        }

        auto storeStates = [&]
        {
            for (int j = 0; j < 2 * group; ++j)
            {
                lane[(size_t) j]->s1[0] = a[j >> 2][j & 3];
                lane[(size_t) j]->s2[0] = b[j >> 2][j & 3];
            }
        };

        loadStates();
        const Quad two { 2.0f, 2.0f, 2.0f, 2.0f }, leak { 0.999999f, 0.999999f, 0.999999f, 0.999999f };
        const Quad tiny { 1.0e-15f, 1.0e-15f, 1.0e-15f, 1.0e-15f }, zero {};
        const int last = group - 1; // its output leaves the group
        const int outHalf = last >> 1, outLane = 2 * (last & 1);

        // A stretch ends: a silent one flushes that model's states (all its stages).
        auto endStretches = [&]
        {
            const QuadMask ends[2] { phases[0] == flushInterval, phases[1] == flushInterval };

            if (anyLane (ends[0], ends[1]))
            {
                storeStates();

                for (int j = 0; j < 2 * group; ++j)
                {
                    if ((ends[j >> 2][j & 3] & silentSoFar[j >> 2][j & 3]) != 0)
                    {
                        FilterMath::flushTinyStates (lane[(size_t) j]->s1);
                        FilterMath::flushTinyStates (lane[(size_t) j]->s2);
                    }
                }

                loadStates();

                for (int q = 0; q < 2; ++q)
                {
                    phases[q] &= ~ends[q];
                    silentSoFar[q] |= ends[q];
                }
            }
        };

        // Non-finite results seen in a run of steps that skip the per-step checks.
        QuadMask brokenInRun[2] {};

        // Step t: model m takes sample t - m, the output model m - 1 gave for it a step before.
        // A step that does not check leaves the non-finite results in brokenInRun and the
        // stretch count to its caller.
        auto step = [&] (int t, auto whole, auto check) noexcept
        {
            const Quad input { t < numSamples ? left[t] : 0.0f, t < numSamples ? right[t] : 0.0f, 0.0f, 0.0f };
            const Quad x[2] { __builtin_shufflevector (input, y[0], 0, 1, 4, 5), __builtin_shufflevector (y[0], y[1], 2, 3, 4, 5) };
            QuadMask active[2] { used[0], used[1] };

            if constexpr (! decltype (whole)::value)
                for (int j = 0; j < 2 * group; ++j)
                    active[j >> 2][j & 3] = t - j / 2 >= 0 && t - j / 2 < numSamples ? -1 : 0;

            // Silent input keeps a lane's stretch silent; lanes that take no sample this step
            // stay where they are.
            // Unrolled, so that the halves stay in registers rather than indexed memory.
#pragma GCC unroll 2
            for (int q = 0; q < 2; ++q)
            {
                const QuadMask silent = (Quad) ((QuadMask) x[q] & 0x7fffffff) < tiny;
                silentSoFar[q] &= silent | ~active[q];

                if constexpr (decltype (check)::value)
                    phases[q] -= active[q]; // true lanes are -1
            }

            Quad next[2];

#pragma GCC unroll 2
            for (int q = 0; q < 2; ++q)
            {
                Quad newA, newB;

                if constexpr (stateSpace)
                {
                    // The states' share first: x, the latest to arrive, is added last.
                    next[q] = (ya[q] * a[q] + yb[q] * b[q]) + yx[q] * x[q];
                    newA = (aa[q] * a[q] + ab[q] * b[q]) + ax[q] * x[q];
                    newB = (ba[q] * a[q] + bb[q] * b[q]) + bx[q] * x[q];
                }
                else
                {
                    const Quad hp = (x[q] - b[q] - a[q] * k[q]) * h[q];
                    const Quad bp = g[q] * hp + a[q];
                    newA = two * bp - a[q];
                    const Quad lp = g[q] * bp + b[q];
                    newB = (two * lp - b[q]) * leak;
                    next[q] = in[q] * x[q] + lo[q] * lp + band[q] * bp + hi[q] * hp;
                }

                if constexpr (decltype (whole)::value)
                {
                    a[q] = newA;
                    b[q] = newB;
                }
                else
                {
                    a[q] = active[q] != 0 ? newA : a[q];
                    b[q] = active[q] != 0 ? newB : b[q];
                }
            }

            // A non-finite result clears that model and gives 0.
            const QuadMask broken[2] { (next[0] - next[0] != zero) & active[0], (next[1] - next[1] != zero) & active[1] };

            if constexpr (decltype (check)::value)
            {
                if (anyLane (broken[0], broken[1]))
                {
                    storeStates();

                    for (int j = 0; j < 2 * group; ++j)
                    {
                        if (broken[j >> 2][j & 3] != 0)
                        {
                            lane[(size_t) j]->clearStates();
                            next[j >> 2][j & 3] = 0.0f;
                        }
                    }

                    loadStates();
                }

                endStretches();
            }
            else
            {
                brokenInRun[0] |= broken[0];
                brokenInRun[1] |= broken[1];
            }

            y[0] = next[0];
            y[1] = next[1];

            if (const int out = t - last; out >= 0 && out < numSamples)
            {
                left[out] = y[outHalf][outLane];
                right[out] = y[outHalf][outLane + 1];
            }
        };

        const int steps = numSamples + last;
        int t = 0;

        for (; t < juce::jmin (last, steps); ++t)
            step (t, std::false_type {}, std::true_type {});

        // With every lane busy, runs up to the next stretch end go without per-step checks. A
        // run that gave a non-finite result anywhere is taken back and done again step by
        // step, so that the model is cleared from that very sample on.
        while (t < numSamples)
        {
            int run = numSamples - t;

            for (int j = 0; j < 2 * group; ++j)
                run = juce::jmin (run, flushInterval - phases[j >> 2][j & 3]);

            // Steps taken without checks before the first that gave a non-finite result (all
            // of the run when none did).
            int clean = run;

            if (stateSpace && wideStepsAvailable())
            {
                // The wide steps stop before committing such a step, so nothing needs saving.
                clean = runMatrixStepsWide ({ aa, ab, ax, ba, bb, bx, ya, yb, yx, used, a, b, y, silentSoFar }, left, right, t, run, last);
            }
            else
            {
                float savedLeft[flushInterval], savedRight[flushInterval];
                std::memcpy (savedLeft, left + t, (size_t) run * sizeof (float));
                std::memcpy (savedRight, right + t, (size_t) run * sizeof (float));
                const Quad savedA[2] { a[0], a[1] }, savedB[2] { b[0], b[1] }, savedY[2] { y[0], y[1] };
                const QuadMask savedSilent[2] { silentSoFar[0], silentSoFar[1] };
                brokenInRun[0] = brokenInRun[1] = QuadMask {};

                for (int i = 0; i < run; ++i)
                    step (t + i, std::true_type {}, std::false_type {});

                if (anyLane (brokenInRun[0], brokenInRun[1]))
                {
                    std::memcpy (left + t, savedLeft, (size_t) run * sizeof (float));
                    std::memcpy (right + t, savedRight, (size_t) run * sizeof (float));
                    a[0] = savedA[0], a[1] = savedA[1], b[0] = savedB[0], b[1] = savedB[1];
                    y[0] = savedY[0], y[1] = savedY[1];
                    silentSoFar[0] = savedSilent[0], silentSoFar[1] = savedSilent[1];
                    clean = 0;
                }
            }

            for (int q = 0; q < 2; ++q)
                phases[q] -= used[q] & QuadMask { -clean, -clean, -clean, -clean };

            // The rest of the run step by step, so that a model is cleared from that very sample on.
            for (int i = clean; i < run; ++i)
                step (t + i, std::true_type {}, std::true_type {});

            if (clean == run)
                endStretches();

            t += run;
        }

        for (; t < steps; ++t)
            step (t, std::false_type {}, std::true_type {});

        storeStates();

        for (int j = 0; j < 2 * group; ++j)
        {
            lane[(size_t) j]->stretchPhase = phases[j >> 2][j & 3];
            lane[(size_t) j]->stretchSilent = silentSoFar[j >> 2][j & 3] != 0;
        }
    }

    return true;
}

void StateVariableCascade::updateStages() noexcept
{
    const auto a = juce::jmax (stages, 0.001f);
    invStages = 1.0f / a;
    const auto whole = (int) a;
    const auto frac = a - (float) whole;

    numStages = frac > 0.001f ? juce::jmin (whole + 1, maxStages) : juce::jlimit (1, maxStages, whole);
    fadeIdleStages();

    spreadFactor = std::exp2 ((2.0f * channelPosition - 1.0f) * spread * 0.5f);

    const auto f = FilterMath::pow10 (gainDb * 0.05f * invStages);

    const auto lp = (float) outputWeights[lowPassWeightIndex];
    const auto bp = (float) outputWeights[bandPassWeightIndex];
    const auto hp = (float) outputWeights[highPassWeightIndex];
    const auto lpGain = (float) outputWeights[lowPassGainWeight];
    const auto bpGain = (float) outputWeights[bandPassGainWeight];
    const auto hpGain = (float) outputWeights[highPassGainWeight];
    inputMix = (float) outputWeights[inputWeight];

    for (int i = 0; i < maxStages; ++i)
    {
        const auto s = (size_t) i;
        stageGainFactor[s] = f;
        stageBlend[s] = juce::jlimit (0.0f, 1.0f, a - (float) i);

        stageQ[s] = interpolatedButterworthQ (a, i);

        lowPassWeight[s] = (f - 1.0f) * lpGain + lp;
        highPassWeight[s] = (f - 1.0f) * hpGain + hp;
        bandPassMix[s] = (f - 1.0f) * bpGain + bp;

        const auto blend = stageBlend[s];
        blendedInput[s] = blend * inputMix + 1.0f - blend;
        blendedLowPass[s] = blend * lowPassWeight[s];
        blendedHighPass[s] = blend * highPassWeight[s];
        blendedBandPass[s] = blend * bandPassWeight[s];
    }
}

void StateVariableCascade::fillPlainModeWeights (std::array<double, numOutputWeights>& w, int mode) noexcept
{
    // The three combined modes have no single response: their weights start at zero.
    if (mode == FilterMode::lowBandHigh || mode == FilterMode::lowNotchHigh || mode == FilterMode::shelfPeakShelf)
        w.fill (0.0);
    else
        fillSingleResponseWeights (w, mode);
}

void StateVariableCascade::setStagesForSlope (float newResonance, float newOrder) noexcept
{
    const auto st = newOrder * slopeToStages;

    if (FilterMode::isGainMode (filterMode))
    {
        gainDb = newResonance;
        stages = (1.0f - st * 0.125f) * 7.0f + 1.0f;
    }
    else
    {
        gainDb = 0.0f;
        stages = st;
    }
}

bool StateVariableCascade::needsStructureUpdate (float newResonance, float newDrive, float newOrder) const noexcept
{
    return updateCounter == 0
           || structureDirty
           || newDrive != appliedDrive
           || newOrder != appliedOrder
           || channelPosition != appliedPosition
           || (FilterMode::isGainMode (filterMode) && newResonance != appliedResonance);
}

void StateVariableCascade::structureUpdated (float newResonance, float newDrive, float newOrder) noexcept
{
    appliedResonance = newResonance;
    appliedDrive = newDrive;
    appliedOrder = newOrder;
    appliedPosition = channelPosition;
    structureDirty = false;
}

void StateVariableCascade::advanceUpdateCounter() noexcept
{
    if (++updateCounter >= updateInterval)
        updateCounter = 0;
}

float StateVariableCascade::getStageWeightedMagnitude (float frequency, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;

    using Complex = std::complex<float>;
    const auto wq = FilterMath::warpForResponse (frequency, rate);
    auto result = 1.0f;

    for (size_t i = 0; i < (size_t) numStages; ++i)
    {
        const auto bl = stageBlend[i];

        if (bl < 0.001f)
            continue;

        // One stage at s = j omega: lp = 1 / D, bp = s / D, hp = s^2 / D with D = s^2 + 2Rs + 1.
        const auto omega = wq / stageG[i];
        const Complex s (0.0f, omega);
        const auto d = s * s + 2.0f * stageR[i] * s + 1.0f;
        const auto y = inputMix + (lowPassWeight[i] + bandPassWeight[i] * s + highPassWeight[i] * s * s) / d;
        result *= std::abs (1.0f + bl * (y - 1.0f));
    }

    return result;
}
