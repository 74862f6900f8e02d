#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

namespace half_band
{
using Floats = float __attribute__ ((vector_size (16)));
using Ints = std::int32_t __attribute__ ((vector_size (16)));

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
inline Floats runSections (Floats x, const Floats (&a)[(std::size_t) sections], Floats (&s)[(std::size_t) sections]) noexcept
{
    for (int k = 0; k < sections; ++k)
    {
        const Floats y = a[k] * x + s[k];
        s[k] = x - a[k] * y;
        x = (pad && k == sections - 1) ? __builtin_shuffle (y, x, Ints { 0, 1, 6, 7 }) : y;
    }

    return x;
}
} // namespace half_band

/** A stereo oversampler by 2^order through cascaded polyphase half-band IIR stages,
    designed as juce::dsp::Oversampling designs its half-band IIR stages at maximum
    quality without integer latency, and with the same results to the bit.

    Both channels and both allpass branches of a stage run in one four-float vector
    (left and right of the direct branch, then of the delayed one), with each branch's
    states held in registers; the raised signal is stored as interleaved frames
    (left, right), so a nonlinearity that treats the channels alike runs over one array.

    Threads: prepare allocates and runs while no block is processed; up, down and reset
    run on the audio thread without allocating or locking. */
class StereoHalfBandOversampler
{
public:
    /** Designs the stages and sizes the buffers for blocks up to maxBlock (allocates). */
    void prepare (int order, int maxBlock);

    void reset() noexcept;

    int getFactor() const noexcept { return 1 << order; }

    /** Raises n samples of each channel (n up to the prepared block); returns the
        interleaved frames at the raised rate, n * getFactor() of them, which stay valid
        until the next call and may be changed in place before down. */
    float* up (const float* left, const float* right, int n) noexcept;

    /** Brings the frames returned by the last up back down to n samples of each channel. */
    void down (float* left, float* right, int n) noexcept;

    /** Two interleaved frames at the raised rate: left, right, left, right. */
    using Frames = half_band::Floats;

    /** up, then shape on every pair of raised frames, then down, from inLeft/inRight into
        outLeft/outRight (which may be the same arrays), with the same results as those
        three steps. shape (Frames) -> Frames must treat each float alone. Each base-rate
        sample goes through all stages up, the shape and all stages down before the next,
        so that the stages' chains of dependent operations overlap instead of running
        one pass after the other. */
    template <typename Shape>
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n, Shape&& shape) noexcept;

private:
    using Floats = half_band::Floats;

    struct Stage
    {
        std::vector<Floats> upCoefficients, downCoefficients; // one vector per section
        std::vector<Floats> upStates, downStates;
        int upDirect = 0, upDelayed = 0, downDirect = 0, downDelayed = 0;
        Floats delayedDown {}; // the delayed branch's last output, lanes 2 and 3
        std::vector<float> frames; // this stage's raised output, interleaved
    };

    void upStages (int count, const float* left, const float* right, int n) noexcept;
    void downStages (int count, float* left, float* right, int n) noexcept;
    void upStage (int k, const float* left, const float* right, int n) noexcept;
    void downStage (int k, float* left, float* right, int n) noexcept;
    static void snapToZero (std::vector<Floats>& states) noexcept;

    template <int upSections, bool upPad, int downSections, bool downPad>
    struct Held;

    template <typename Shape, typename First, typename... Rest>
    static Floats roundTrip (Floats frame, Shape& shape, First& first, Rest&... rest) noexcept;

    template <typename Shape, typename... Kinds>
    bool tryInOnePass (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n, Shape& shape) noexcept;

    std::vector<Stage> stages;
    int order = 0;
    int preparedBlock = 0;
};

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
    Floats up (Floats frame) noexcept { return half_band::runSections<upSections, upPad> (frame, ua, us); }

    /** Two frames down to one, in lanes 0 and 1. */
    Floats down (Floats frames) noexcept
    {
        const Floats x = half_band::runSections<downSections, downPad> (frames, da, ds);
        const Floats y = (__builtin_shuffle (last, half_band::Ints { 2, 3, 2, 3 }) + x) * 0.5f;
        last = x;
        return y;
    }
};

/** A frame through the stages up, shape, and back down: each stage still sees its frames in
    their order, so its states run through the same values as in separate passes. */
template <typename Shape, typename First, typename... Rest>
inline __attribute__ ((always_inline)) StereoHalfBandOversampler::Floats StereoHalfBandOversampler::roundTrip (Floats frame, Shape& shape, First& first,
                                                                                                               Rest&... rest) noexcept
{
    Floats two = first.up (frame);

    if constexpr (sizeof...(Rest) == 0)
    {
        two = shape (two);
    }
    else
    {
        const Floats a = roundTrip (__builtin_shuffle (two, half_band::Ints { 0, 1, 0, 1 }), shape, rest...);
        const Floats b = roundTrip (__builtin_shuffle (two, half_band::Ints { 2, 3, 2, 3 }), shape, rest...);
        two = __builtin_shuffle (a, b, half_band::Ints { 0, 1, 4, 5 });
    }

    return first.down (two);
}

template <typename Shape, typename... Kinds>
bool StereoHalfBandOversampler::tryInOnePass (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n, Shape& shape) noexcept
{
    if ((int) sizeof...(Kinds) != order)
        return false;

    int k = 0;

    if (! (Kinds::fits (stages[(std::size_t) k++]) && ...))
        return false;

    std::tuple<Kinds...> held;
    k = 0;
    std::apply ([&] (auto&... h) { (h.take (stages[(std::size_t) k++]), ...); }, held);

    std::apply (
        [&] (auto&... h)
        {
            for (int i = 0; i < n; ++i)
            {
                const Floats y = roundTrip (Floats { inLeft[i], inRight[i], inLeft[i], inRight[i] }, shape, h...);
                outLeft[i] = y[0];
                outRight[i] = y[1];
            }
        },
        held);

    k = 0;
    std::apply ([&] (auto&... h) { (h.give (stages[(std::size_t) k++]), ...); }, held);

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
