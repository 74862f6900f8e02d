#pragma once

// The one-pass round trip of StereoHalfBandOversampler (process) and the per-section
// arithmetic its passes share: only the code that runs a round trip needs it.

#include "StereoHalfBandOversampler.h"

#include <cstring>
#include <tuple>

namespace half_band
{
inline Floats load (const float* p) noexcept
{
    Floats v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline void store (float* p, Floats v) noexcept { std::memcpy (p, &v, sizeof (v)); }

/** x through the sections of both branches at once: each section is the first-order
    allpass out = a x + s, s = x - a out, in this order of operations. With pad, the
    delayed branch (lanes 2 and 3) has one section fewer and passes the last one by. */
template <int sections, bool pad>
inline __attribute__ ((always_inline)) Floats runSections (Floats x, const Floats (&a)[(std::size_t) sections], Floats (&s)[(std::size_t) sections]) noexcept
{
    for (int k = 0; k < sections; ++k)
    {
        const Floats y = a[k] * x + s[k];
        s[k] = x - a[k] * y;
        x = (pad && k == sections - 1) ? __builtin_shufflevector (y, x, 0, 1, 6, 7) : y;
    }

    return x;
}
} // namespace half_band

/** One stage's coefficients and states, held in locals for the length of a block. */
template <int upSections, bool upPad, int downSections, bool downPad>
struct StereoHalfBandOversampler::Held
{
    Floats ua[(std::size_t) upSections], us[(std::size_t) upSections];
    Floats da[(std::size_t) downSections], ds[(std::size_t) downSections];
    Floats last;

    static bool fits (const Stage& st) noexcept
    {
        return st.upDirect == upSections && (st.upDirect != st.upDelayed) == upPad && st.downDirect == downSections
               && (st.downDirect != st.downDelayed) == downPad;
    }

    void take (const Stage& st) noexcept
    {
        for (int k = 0; k < upSections; ++k)
        {
            ua[k] = st.upCoefficients[(std::size_t) k];
            us[k] = st.upStates[(std::size_t) k];
        }

        for (int k = 0; k < downSections; ++k)
        {
            da[k] = st.downCoefficients[(std::size_t) k];
            ds[k] = st.downStates[(std::size_t) k];
        }

        last = st.delayedDown;
    }

    void give (Stage& st) const noexcept
    {
        for (int k = 0; k < upSections; ++k)
            st.upStates[(std::size_t) k] = us[k];

        for (int k = 0; k < downSections; ++k)
            st.downStates[(std::size_t) k] = ds[k];

        st.delayedDown = last;
    }

    /** One frame (left, right, left, right) up to two. */
    __attribute__ ((always_inline)) Floats up (Floats frame) noexcept { return half_band::runSections<upSections, upPad> (frame, ua, us); }

    /** Two frames down to one, in lanes 0 and 1. */
    __attribute__ ((always_inline)) Floats down (Floats frames) noexcept
    {
        const Floats x = half_band::runSections<downSections, downPad> (frames, da, ds);
        const Floats y = (__builtin_shufflevector (last, last, 2, 3, 2, 3) + x) * 0.5f;
        last = x;
        return y;
    }
};

/** The one-pass round trip as a pipeline of tasks: each stage's way up, the shape, and each
    stage's way down. In step t, the way up of stage k works on base-rate sample t - k, the
    shape on t - order and the way down of stage k on t - 2 order + k, each from what the
    task before it left in the previous step; so the tasks of one step do not wait for each
    other and their chains of dependent operations overlap. Every stage still sees its frames
    in their order, so its states run through the same values as in separate passes. The
    pipeline fills at the start of a block and drains at its end, so nothing is delayed. */
template <typename Shape, typename... Kinds>
struct StereoHalfBandOversampler::Pipeline
{
    static constexpr int order = (int) sizeof...(Kinds);
    static constexpr int depth = 2 * order;
    // Stage k's way up leaves 2^k vectors (two raised frames each) at upOut + 2^k - 1; its
    // way down takes 2^k vectors at downIn + 2^k - 1.
    static constexpr int buffered = (1 << order) - 1;

    std::tuple<Kinds...> held;
    Floats upOut[(std::size_t) buffered] {}, downIn[(std::size_t) buffered] {};

    template <int k>
    __attribute__ ((always_inline)) void upTask (const float* inLeft, const float* inRight, int i) noexcept
    {
        auto& h = std::get<k> (held);

        if constexpr (k == 0)
        {
            upOut[0] = h.up (Floats { inLeft[i], inRight[i], inLeft[i], inRight[i] });
        }
        else
        {
            const Floats* in = upOut + (1 << (k - 1)) - 1;
            Floats* out = upOut + (1 << k) - 1;

#pragma GCC unroll 8
            for (int v = 0; v < (1 << (k - 1)); ++v)
            {
                out[2 * v] = h.up (__builtin_shufflevector (in[v], in[v], 0, 1, 0, 1));
                out[2 * v + 1] = h.up (__builtin_shufflevector (in[v], in[v], 2, 3, 2, 3));
            }
        }
    }

    __attribute__ ((always_inline)) void shapeTask (Shape& shape) noexcept
    {
        constexpr int first = (1 << (order - 1)) - 1;

#pragma GCC unroll 8
        for (int v = 0; v < (1 << (order - 1)); ++v)
            downIn[first + v] = shape (upOut[first + v]);
    }

    template <int k>
    __attribute__ ((always_inline)) void downTask (float* outLeft, float* outRight, int i) noexcept
    {
        auto& h = std::get<k> (held);
        const Floats* in = downIn + (1 << k) - 1;

        if constexpr (k == 0)
        {
            const Floats y = h.down (in[0]);
            outLeft[i] = y[0];
            outRight[i] = y[1];
        }
        else
        {
            Floats* out = downIn + (1 << (k - 1)) - 1;

#pragma GCC unroll 8
            for (int v = 0; v < (1 << (k - 1)); ++v)
            {
                const Floats a = h.down (in[2 * v]);
                const Floats b = h.down (in[2 * v + 1]);
                out[v] = __builtin_shufflevector (a, b, 0, 1, 4, 5);
            }
        }
    }

    /** Stage k's part of a step, depth first: its way down for the pair of vectors that
        becomes vector v of the stage before, then the same for the two vectors this pair came
        up as in the stage after (or the shape, in the last stage), then its way up from
        vector v of the stage before. The stages' chains of dependent operations then sit
        side by side in the instruction stream and overlap, where task after task they would
        not fit the processor's window together. Every stage still takes its vectors in their
        order, and each vector is read before it is overwritten, so the results are those of
        the tasks in turn. */
    template <int k>
    __attribute__ ((always_inline)) void treeTask (int v, Shape& shape) noexcept
    {
        auto& h = std::get<k> (held);
        Floats* raised = upOut + (1 << k) - 1 + 2 * v;
        Floats* shaped = downIn + (1 << k) - 1 + 2 * v;
        const Floats a = h.down (shaped[0]);
        const Floats b = h.down (shaped[1]);
        downIn[(1 << (k - 1)) - 1 + v] = __builtin_shufflevector (a, b, 0, 1, 4, 5);

        if constexpr (k == order - 1)
        {
            shaped[0] = shape (raised[0]);
            shaped[1] = shape (raised[1]);
        }
        else
        {
            treeTask<k + 1> (2 * v, shape);
            treeTask<k + 1> (2 * v + 1, shape);
        }

        const Floats in = upOut[(1 << (k - 1)) - 1 + v];
        raised[0] = h.up (__builtin_shufflevector (in, in, 0, 1, 0, 1));
        raised[1] = h.up (__builtin_shufflevector (in, in, 2, 3, 2, 3));
    }

    /** Step t: the tasks run from the last to the first, so that each takes what the task
        before it left in the previous step before that task overwrites it. With checked,
        only the tasks whose sample lies in 0..n-1 run (while filling and draining); without,
        the stages after the first run depth first (treeTask). */
    template <bool checked, std::size_t... index>
    __attribute__ ((always_inline)) void step (int t, int n, const float* inLeft, const float* inRight, float* outLeft, float* outRight, Shape& shape,
                                               std::index_sequence<index...>) noexcept
    {
        if constexpr (! checked && order > 1)
        {
            downTask<0> (outLeft, outRight, t - depth);
            treeTask<1> (0, shape);
            upTask<0> (inLeft, inRight, t);
            return;
        }

        const auto runs = [t, n] (int delay) { return ! checked || (unsigned) (t - delay) < (unsigned) n; };

        ((runs (depth - (int) index) ? downTask<(int) index> (outLeft, outRight, t - (depth - (int) index)) : void()), ...);

        if (runs (order))
            shapeTask (shape);

        ((runs (order - 1 - (int) index) ? upTask<order - 1 - (int) index> (inLeft, inRight, t - (order - 1 - (int) index)) : void()), ...);
    }
};

/** Takes the stages' coefficients and states into locals, runs every sample through all of
    them and gives the states back. Always inlined, so that each caller's instruction set
    builds the whole loop. */
template <typename Shape, typename... Kinds, std::size_t... index>
inline __attribute__ ((always_inline)) void StereoHalfBandOversampler::onePass (Stage* st, const float* inLeft, const float* inRight, float* outLeft,
                                                                                float* outRight, int n, Shape& shape,
                                                                                std::index_sequence<index...>) noexcept
{
    using Steps = Pipeline<Shape, Kinds...>;
    Steps p;
    (std::get<index> (p.held).take (st[index]), ...);
    constexpr auto all = std::index_sequence<index...> {};
    int t = 0;

    for (; t < Steps::depth; ++t)
        p.template step<true> (t, n, inLeft, inRight, outLeft, outRight, shape, all);

    for (; t < n; ++t)
        p.template step<false> (t, n, inLeft, inRight, outLeft, outRight, shape, all);

    for (; t < n + Steps::depth; ++t)
        p.template step<true> (t, n, inLeft, inRight, outLeft, outRight, shape, all);

    (std::get<index> (p.held).give (st[index]), ...);
}

template <typename Shape, typename... Kinds>
void StereoHalfBandOversampler::onePassNarrow (Stage* st, const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                                               Shape& shape) noexcept
{
    onePass<Shape, Kinds...> (st, inLeft, inRight, outLeft, outRight, n, shape, std::index_sequence_for<Kinds...> {});
}

#if BRINDLEX_HALF_BAND_WIDE_KERNEL
template <typename Shape, typename... Kinds>
BRINDLEX_HALF_BAND_WIDE void StereoHalfBandOversampler::onePassWide (Stage* st, const float* inLeft, const float* inRight, float* outLeft,
                                                                     float* outRight, int n, Shape& shape) noexcept
{
    onePass<Shape, Kinds...> (st, inLeft, inRight, outLeft, outRight, n, shape, std::index_sequence_for<Kinds...> {});
}
#endif

template <typename Shape, typename... Kinds>
bool StereoHalfBandOversampler::tryInOnePass (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n, Shape& shape) noexcept
{
    if ((int) sizeof...(Kinds) != order)
        return false;

    int k = 0;

    if (! (Kinds::fits (stages[(std::size_t) k++]) && ...))
        return false;

#if BRINDLEX_HALF_BAND_WIDE_KERNEL
    if (half_band::wideRegisters)
        onePassWide<Shape, Kinds...> (stages.data(), inLeft, inRight, outLeft, outRight, n, shape);
    else
#endif
        onePassNarrow<Shape, Kinds...> (stages.data(), inLeft, inRight, outLeft, outRight, n, shape);

    for (auto& st : stages)
    {
        snapToZero (st.upStates);
        snapToZero (st.downStates);
    }

    return true;
}

template <typename Shape>
void StereoHalfBandOversampler::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n, Shape&& shape) noexcept
{
    if (stages.empty())
        return;

    // The designs of the first, second and later stages; any other runs in three passes.
    using First = Held<4, true, 3, false>;
    using Second = Held<3, true, 2, false>;
    using Later = Held<2, false, 2, true>;

    if (tryInOnePass<Shape, First> (inLeft, inRight, outLeft, outRight, n, shape)
        || tryInOnePass<Shape, First, Second> (inLeft, inRight, outLeft, outRight, n, shape)
        || tryInOnePass<Shape, First, Second, Later> (inLeft, inRight, outLeft, outRight, n, shape)
        || tryInOnePass<Shape, First, Second, Later, Later> (inLeft, inRight, outLeft, outRight, n, shape))
        return;

    float* frames = up (inLeft, inRight, n);

    for (int j = 0; j < 2 * (n << order); j += 4)
        half_band::store (frames + j, shape (half_band::load (frames + j)));

    down (outLeft, outRight, n);
}
