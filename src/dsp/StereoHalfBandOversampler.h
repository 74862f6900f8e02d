#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

private:
    using Floats = float __attribute__ ((vector_size (16)));

    struct Stage
    {
        std::vector<Floats> upCoefficients, downCoefficients; // one vector per section
        std::vector<Floats> upStates, downStates;
        int upDirect = 0, upDelayed = 0, downDirect = 0, downDelayed = 0;
        Floats delayedDown {}; // the delayed branch's last output, lanes 2 and 3
        std::vector<float> frames; // this stage's raised output, interleaved
    };

    std::vector<Stage> stages;
    int order = 0;
    int preparedBlock = 0;
};
