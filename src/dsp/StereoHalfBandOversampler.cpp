/*
 * Raises a stereo block to 2, 4, 8 or 16 times its rate and brings it back, through a chain of
 * half-band stages that each double or halve it. prepare designs the filters and sizes the
 * buffers, and must run first. up then works from the first stage to the last and hands out the
 * last stage's buffer; the caller changes that in place, and down reads it from the last stage
 * back to the first. Left and right of both filter branches share one four-lane vector, and filter
 * states carry over from block to block.
 */
#include "StereoHalfBandOversampler.h"
#include "StereoHalfBandRoundTrip.h"

#include <juce_dsp/juce_dsp.h>

#include <cstdlib>
#include <cstring>

#if BRINDLEX_HALF_BAND_WIDE_KERNEL
// Settled once, during static initialisation. Setting the environment variable to any value, even
// an empty one, turns the wide path off.
const bool half_band::wideRegisters = []
{
    // Needed before the feature queries, since a static initialiser may run before the runtime has
    // filled in the CPU data.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") != 0 && __builtin_cpu_supports ("avx512vl") != 0 && std::getenv ("BRINDLEX_NO_WIDE_VECTORS") == nullptr;
}();
#endif

namespace
{
using half_band::Floats;
using half_band::load;
using half_band::runSections;
using half_band::store;

/** Both branches of a stage share one input frame: out[0..3] is the raised pair of frames. */
template <int sections, bool pad, bool planarIn>
void upKernel (const float* l, const float* r, const float* in, float* out, int n, const Floats* coefficients, Floats* states) noexcept
{
    // Working on local copies leaves the compiler free to hold them in registers across the loop;
    // the states have to be written back afterwards.
    Floats a[(std::size_t) sections], s[(std::size_t) sections];

    for (int k = 0; k < sections; ++k)
    {
        a[k] = coefficients[k];
        s[k] = states[k];
    }

    for (int i = 0; i < n; ++i)
    {
        const float xl = planarIn ? l[i] : in[2 * i];
        const float xr = planarIn ? r[i] : in[2 * i + 1];
        // Lanes 0 and 1 are left and right of the direct branch, lanes 2 and 3 those of the
        // delayed branch. Storing all four yields the even frame and then the odd one: input frame
        // 3 fills out[12] to out[15].
        store (out + 4 * i, runSections<sections, pad> (Floats { xl, xr, xl, xr }, a, s));
    }

    for (int k = 0; k < sections; ++k)
        states[k] = s[k];
}

/** The direct branch takes the even frame, the delayed one the odd frame; the output is
    half the direct branch's sum with the delayed branch's previous output. */
template <int sections, bool pad, bool planarOut>
void downKernel (const float* in, float* out, float* l, float* r, int n, const Floats* coefficients, Floats* states, Floats& delayed) noexcept
{
    Floats a[(std::size_t) sections], s[(std::size_t) sections];

    for (int k = 0; k < sections; ++k)
    {
        a[k] = coefficients[k];
        s[k] = states[k];
    }

    Floats last = delayed;

    for (int i = 0; i < n; ++i)
    {
        const Floats x = runSections<sections, pad> (load (in + 4 * i), a, s);
        // The shuffle brings the previous delayed lanes down beside the current direct ones. With
        // last holding 0.2 in lane 2 and x holding 0.6 in lane 0, left becomes 0.4. Lanes 2 and 3
        // of the result are not used.
        const Floats y = (__builtin_shufflevector (last, last, 2, 3, 2, 3) + x) * 0.5f;
        last = x;

        if constexpr (planarOut)
        {
            l[i] = y[0];
            r[i] = y[1];
        }
        else
        {
            out[2 * i] = y[0];
            out[2 * i + 1] = y[1];
        }
    }

    // Kept for the next block's first frame, so that splitting the signal into blocks leaves the
    // output unchanged.
    delayed = last;

    for (int k = 0; k < sections; ++k)
        states[k] = s[k];
}

// Bounds the kernels instantiated. A stage with more direct sections would match none of them and
// no kernel would run.
constexpr int maxSections = 12;

// Picks the kernel by both flags before the loop starts, so that the flags cost nothing per frame.
template <int sections>
void upDispatch (bool pad, bool planarIn, const float* l, const float* r, const float* in, float* out, int n, const Floats* a, Floats* s) noexcept
{
    if constexpr (sections <= maxSections)
    {
        if (pad)
            (planarIn ? upKernel<sections, true, true> : upKernel<sections, true, false>) (l, r, in, out, n, a, s);
        else
            (planarIn ? upKernel<sections, false, true> : upKernel<sections, false, false>) (l, r, in, out, n, a, s);
    }
}

template <int sections>
void downDispatch (bool pad, bool planarOut, const float* in, float* out, float* l, float* r, int n, const Floats* a, Floats* s, Floats& d) noexcept
{
    if constexpr (sections <= maxSections)
    {
        if (pad)
            (planarOut ? downKernel<sections, true, true> : downKernel<sections, true, false>) (in, out, l, r, n, a, s, d);
        else
            (planarOut ? downKernel<sections, false, true> : downKernel<sections, false, false>) (in, out, l, r, n, a, s, d);
    }
}

// Turns the runtime section count into a template argument. counts runs from 0 to 11, so 5
// sections match counts == 4 and run upDispatch<5>; the other terms do nothing.
template <int... counts>
void runUp (int sections, std::integer_sequence<int, counts...>, bool pad, bool planarIn, const float* l, const float* r, const float* in, float* out, int n,
            const Floats* a, Floats* s) noexcept
{
    ((sections == counts + 1 ? upDispatch<counts + 1> (pad, planarIn, l, r, in, out, n, a, s) : void()), ...);
}

template <int... counts>
void runDown (int sections, std::integer_sequence<int, counts...>, bool pad, bool planarOut, const float* in, float* out, float* l, float* r, int n,
              const Floats* a, Floats* s, Floats& d) noexcept
{
    ((sections == counts + 1 ? downDispatch<counts + 1> (pad, planarOut, in, out, l, r, n, a, s, d) : void()), ...);
}

} // namespace

// Works lane by lane: 3e-9 becomes zero while 2e-8 stays. A NaN fails both comparisons, so it is
// zeroed as well.
void StereoHalfBandOversampler::snapToZero (std::vector<Floats>& states) noexcept
{
    // As juce::dsp::Oversampling does after every block, so that quiet tails end in zeros.
    for (auto& s : states)
        s = ((s < -1.0e-8f) | (s > 1.0e-8f)) ? s : Floats {};
}

namespace
{
/** The design's sections as juce::dsp::Oversampling orders them: the direct path, then the
    delayed path past its delay; the first half (rounded up) runs in the direct branch. */
void layOut (const juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure& design, std::vector<Floats>& coefficients, int& direct, int& delayed)
{
    std::vector<float> all;

    for (int i = 0; i < design.directPath.size(); ++i)
        all.push_back (design.directPath.getObjectPointer (i)->coefficients[0]);

    // Starts at 1 because entry 0 is the pure delay, which the kernels supply through the order of
    // frames and the kept previous output.
    for (int i = 1; i < design.delayedPath.size(); ++i)
        all.push_back (design.delayedPath.getObjectPointer (i)->coefficients[0]);

    // With 7 sections in all, the direct branch gets the first 4 and the delayed one the last 3.
    const int total = (int) all.size();
    delayed = total / 2;
    direct = total - delayed;
    coefficients.assign ((size_t) direct, Floats {});

    for (int k = 0; k < direct; ++k)
    {
        const float d = all[(size_t) k];
        // With an odd total the delayed branch is one section short; a zero coefficient fills its
        // lanes, and the unequal counts make the stages pass pad as true.
        const float e = k < delayed ? all[(size_t) (direct + k)] : 0.0f;
        coefficients[(size_t) k] = Floats { d, d, e, e };
    }
}
} // namespace

// Allocates and clears all filter memory, so it must not run while a block is being processed.
void StereoHalfBandOversampler::prepare (int newOrder, int maxBlock)
{
    order = juce::jlimit (1, 4, newOrder);
    preparedBlock = juce::jmax (1, maxBlock);
    stages.assign ((size_t) order, Stage {});

    for (int n = 0; n < order; ++n)
    {
        // juce::dsp::Oversampling's half-band IIR design at maximum quality.
        const auto twUp = 0.10f * (n == 0 ? 0.5f : 1.0f);
        const auto twDown = 0.12f * (n == 0 ? 0.5f : 1.0f);
        // The first stage has the narrowest transition and the deepest stopband. Later ones run at
        // higher rates, where the signal fills less of the band, and can be looser: -90, -80, -70
        // and -60 dB going up.
        const auto dbUp = -90.0f + 10.0f * (float) n;
        const auto dbDown = -75.0f + 10.0f * (float) n;

        auto& st = stages[(size_t) n];
        using Design = juce::dsp::FilterDesign<float>;
        layOut (Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (twUp, dbUp), st.upCoefficients, st.upDirect, st.upDelayed);
        layOut (Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (twDown, dbDown), st.downCoefficients, st.downDirect, st.downDelayed);
        jassert (st.upDirect <= maxSections && st.downDirect <= maxSections);
        // The direct count suffices for both branches, as it is never the smaller.
        st.upStates.assign ((size_t) st.upDirect, Floats {});
        st.downStates.assign ((size_t) st.downDirect, Floats {});
        // Stage n puts out preparedBlock << (n + 1) frames of two floats: a block of 512 needs
        // 2048 floats in stage 0 and 4096 in stage 1.
        st.frames.assign ((size_t) (2 * (preparedBlock << (n + 1))), 0.0f);
    }

    reset();
}

// Forgets the signal but keeps coefficients and sizes, without allocating.
void StereoHalfBandOversampler::reset() noexcept
{
    for (auto& st : stages)
    {
        std::fill (st.upStates.begin(), st.upStates.end(), Floats {});
        std::fill (st.downStates.begin(), st.downStates.end(), Floats {});
        st.delayedDown = Floats {};
        std::fill (st.frames.begin(), st.frames.end(), 0.0f);
    }
}

// Returns n << order interleaved frames, which the next up overwrites and prepare invalidates;
// null when there are no stages.
float* StereoHalfBandOversampler::up (const float* left, const float* right, int n) noexcept
{
    jassert (n <= preparedBlock);

    if (stages.empty())
        return nullptr;

    upStages (order, left, right, n);
    return stages.back().frames.data();
}

// Takes the same n as the up before it, counted in frames at the base rate.
void StereoHalfBandOversampler::down (float* left, float* right, int n) noexcept
{
    jassert (n <= preparedBlock);
    downStages (order, left, right, n);
}

void StereoHalfBandOversampler::upStages (int count, const float* left, const float* right, int n) noexcept
{
    for (int k = 0; k < count; ++k)
        upStage (k, left, right, n);
}

void StereoHalfBandOversampler::downStages (int count, float* left, float* right, int n) noexcept
{
    // Highest stage first, since each writes the frames that the one below reads.
    for (int k = count - 1; k >= 0; --k)
        downStage (k, left, right, n);
}

void StereoHalfBandOversampler::upStage (int k, const float* left, const float* right, int n) noexcept
{
    auto& st = stages[(size_t) k];
    // Stage 0 reads the planar left and right instead, so its null is never dereferenced.
    const float* in = k > 0 ? stages[(size_t) k - 1].frames.data() : nullptr;
    // Stage k takes n << k frames and puts out twice as many: with n = 256, stage 2 reads 1024 and
    // writes 2048.
    runUp (st.upDirect, std::make_integer_sequence<int, maxSections> {}, st.upDirect != st.upDelayed, k == 0, left, right, in, st.frames.data(),
           n << k, st.upCoefficients.data(), st.upStates.data());
    snapToZero (st.upStates);
}

void StereoHalfBandOversampler::downStage (int k, float* left, float* right, int n) noexcept
{
    auto& st = stages[(size_t) k];
    // Overwrites what up left in the lower stage's buffer, which is no longer needed by then;
    // stage 0 writes to left and right.
    float* out = k > 0 ? stages[(size_t) k - 1].frames.data() : nullptr;
    runDown (st.downDirect, std::make_integer_sequence<int, maxSections> {}, st.downDirect != st.downDelayed, k == 0, st.frames.data(), out, left,
             right, n << k, st.downCoefficients.data(), st.downStates.data(), st.delayedDown);
    snapToZero (st.downStates);
}
