#pragma once

#include "base/LevelMetering.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

/** Brute-force references for the level meters' sliding windows. */
namespace testing_support
{
/** Everything a meter's sample queue has handed out so far, and the levels its last
    window of samples must show. */
struct LevelHistory
{
    std::vector<float> samples;

    /** Appends what the queue holds now. */
    template <typename QueuePointer>
    void take (const QueuePointer& queue)
    {
        const auto old = samples.size();
        const auto ready = queue->getNumReady();
        samples.resize (old + (size_t) ready);
        queue->read (samples.data() + old, ready);
    }

    /** A window of silence: what meters opened again show of the blocks nobody measured. */
    void addSilence (int length) { samples.insert (samples.end(), (size_t) length, 0.0f); }

    /** RMS (summed in double, over the whole window length) and peak of the last `length` samples. */
    double rms (int length) const
    {
        double sum = 0.0;

        for (auto i = firstOfLast (length); i < samples.size(); ++i)
            sum += (double) samples[i] * samples[i];

        return std::sqrt (sum / length);
    }

    float peak (int length) const
    {
        float p = 0.0f;

        for (auto i = firstOfLast (length); i < samples.size(); ++i)
            p = std::max (p, std::abs (samples[i]));

        return p;
    }

private:
    size_t firstOfLast (int length) const { return samples.size() > (size_t) length ? samples.size() - (size_t) length : 0; }
};

/** Opens a meter when open asks for one and none is open (returning true: the strips then
    show silence for the blocks before), or closes it when open is false. */
inline bool openMeterIf (std::optional<LevelMetering::Reader>& meter, bool open)
{
    if (! open)
    {
        meter.reset();
        return false;
    }

    if (meter.has_value())
        return false;

    meter.emplace();
    return true;
}

/** One period of a rising ramp (1/length … 1): every whole window of `length` samples
    holds one period, so every consistent read of such a window gives the same levels. */
struct RampPeriod
{
    std::vector<float> samples;
    float rms = 0.0f;

    explicit RampPeriod (int length) : samples ((size_t) length)
    {
        double sum = 0.0;

        for (int i = 0; i < length; ++i)
        {
            samples[(size_t) i] = (float) (i + 1) / (float) length;
            sum += (double) samples[(size_t) i] * samples[(size_t) i];
        }

        rms = (float) std::sqrt (sum / length);
    }
};
} // namespace testing_support
