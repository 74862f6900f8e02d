#pragma once

#include <array>
#include <cstdint>
#include <vector>

/** One band-limited step residual: starts at 1 and falls towards 0. */
struct BandLimitedStep
{
    std::vector<float> table;
    int32_t length = 0;
};

/** The eleven band-limited step residuals an oscillator adds at a jump, each
    stretched for half the cutoff of the one before, so higher indices give longer,
    smoother steps. Their last tenth fades out so a step ends without a click.

    One set exists per process. Build it off the audio thread (getInstance() from
    the message thread or a worker); afterwards it is read-only and lock-free.
*/
class BandLimitedStepSet
{
public:
    static constexpr int numSteps = 11;
    static constexpr std::array<float, numSteps> cutoffs { 0.9f, 0.45f, 0.225f, 0.112f, 0.056f, 0.028f, 0.014f, 0.007f, 0.0035f, 0.00175f, 0.000875f };

    BandLimitedStepSet();

    /** The process-wide set, built on first use. */
    static const BandLimitedStepSet& getInstance();

    /** Entry index (0..10); nullptr outside that range. */
    const BandLimitedStep* getStep (int index) const noexcept;

private:
    std::array<BandLimitedStep, numSteps> steps;
};
