#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// x86-64 with GCC: the one-pass round trip also builds for AVX-512's 32 vector registers,
// which hold all four stages' states where the baseline's 16 spill them every sample.
// Multiplies and adds must stay separate operations there (no fused multiply-add), so that
// both builds give the same floats.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
 #define BRINDLEX_HALF_BAND_WIDE_KERNEL 1
 #define BRINDLEX_HALF_BAND_WIDE __attribute__ ((target ("avx512f,avx512vl"), optimize ("fp-contract=off")))
#else
 #define BRINDLEX_HALF_BAND_WIDE_KERNEL 0
#endif

namespace half_band
{
#if BRINDLEX_HALF_BAND_WIDE_KERNEL
/** Whether this processor runs the wide build (checked once at start-up).
    BRINDLEX_NO_WIDE_VECTORS keeps to the baseline build, so that the tests reach it anywhere. */
extern const bool wideRegisters;
#endif

using Floats = float __attribute__ ((vector_size (16)));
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
        three steps. shape (Frames) -> Frames must treat each float alone. The stages run
        side by side as a pipeline, a few base-rate samples apart (see Pipeline), so that
        their chains of dependent operations overlap instead of running one pass after
        the other. Defined in StereoHalfBandRoundTrip.h, which its callers include. */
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

    template <typename Shape, typename... Kinds>
    struct Pipeline;

    template <typename Shape, typename... Kinds>
    bool tryInOnePass (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n, Shape& shape) noexcept;

    template <typename Shape, typename... Kinds, std::size_t... index>
    static void onePass (Stage* st, const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n, Shape& shape,
                         std::index_sequence<index...>) noexcept;

    template <typename Shape, typename... Kinds>
    static void onePassNarrow (Stage* st, const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n, Shape& shape) noexcept;

#if BRINDLEX_HALF_BAND_WIDE_KERNEL
    template <typename Shape, typename... Kinds>
    static void onePassWide (Stage* st, const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n, Shape& shape) noexcept;
#endif

    std::vector<Stage> stages;
    int order = 0;
    int preparedBlock = 0;
};
