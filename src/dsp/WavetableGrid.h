#pragma once

#include <cstddef>
#include <vector>

/** One wavetable: levels of band-limiting, each holding frames of one waveform
    cycle. Level-major: sample s of frame f of level l is at
    ((l * numFrames) + f) * frameLength + s. Level 0 is the full band; level l
    keeps harmonics up to 1024 / 2^l. A published grid is never changed again.
*/
struct WavetableGrid
{
    static constexpr int numLevels = 11;

    std::vector<float> data;
    int frameLength = 2048;
    int numFrames = 256;
    bool ready = false;

    /** True once it holds every level and frame and the renderer is done with it. */
    bool isValid() const noexcept
    {
        return ready && frameLength > 0 && numFrames > 0
               && data.size() >= (size_t) numLevels * (size_t) numFrames * (size_t) frameLength;
    }

    const float* getRow (int level, int frame) const noexcept
    {
        return data.data() + ((size_t) level * (size_t) numFrames + (size_t) frame) * (size_t) frameLength;
    }

    float* getRow (int level, int frame) noexcept
    {
        return data.data() + ((size_t) level * (size_t) numFrames + (size_t) frame) * (size_t) frameLength;
    }
};
