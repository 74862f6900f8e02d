#pragma once

#include "base/LockFreeQueue.h"
#include "DetectorWindow.h"

#include <array>
#include <vector>

/** The four ways the compressor moves the level: 0 compress down, 1 compress up,
    2 expand down, 3 expand up. */
namespace CompressorMode
{
enum : int
{
    compressDown = 0,
    compressUp = 1,
    expandDown = 2,
    expandUp = 3
};
}

/** The soft knee of the static curve: half-width in dB and the curve's levels at its two ends. */
struct CompressorKnee
{
    float halfWidth = 0.0f, startLevel = 0.0f, endLevel = 0.0f;
};

/** The gain change in dB for a level x in dB: positive cuts, negative boosts. Ratio
    is the fraction of the level beyond the threshold that is taken away; inside the
    knee (but its last 0.1 dB) a quadratic curve joins the two sides. Modes other
    than 0..3 change nothing. */
float computeCompressorReduction (int mode, float x, float threshold, float ratio, float kneeHalfWidth,
                                  float kneeStartLevel, float kneeEndLevel) noexcept;

/** The gains (linear) of the static curve for n envelope levels (linear): the gain
    computeCompressorReduction gives for each level in dB (levels at or below 1e-5 read
    as -100 dB), within a few millionths, computed without branches so that the
    compiler vectorises it. */
void compressorCurveGains (int mode, const float* envelopes, float* gains, int n, float threshold, float ratio,
                           const CompressorKnee& knee) noexcept;

/** The knee for a "Knee" of 0..1 (half-width knee x 24 dB); none for 0. */
CompressorKnee compressorKnee (int mode, float threshold, float ratio, float knee) noexcept;

/** exp (-1000 / (ms x rate)): the one-pole coefficient of a time in ms; 0 for a time or rate of 0 or less. */
double timeCoefficient (double milliseconds, double rate) noexcept;

/** The compressor's level detector: turns up to two detector channels into one
    gain per sample each, through a sliding level window read every 16 samples,
    an attack/release envelope and the static curve, and feeds the displays.

    prepare() allocates; process() does not (blocks up to the prepared length). */
class CompressorDetector
{
public:
    struct Settings
    {
        int mode = CompressorMode::compressDown;
        float threshold = -15.0f, ratio = 0.5f, knee = 0.5f; // dB, 0.1..1, 0..1
        double attackMs = 1.0, releaseMs = 50.0;
        bool usePeak = false, autoRelease = false, midSide = false, playing = false;
        float link = 0.0f;              // stereo link 0..1
        double sharedRate = 48000.0;    // the time constants follow the shared rate
        float displayRate = 100.0f;     // display updates per second
    };

    CompressorDetector();

    static constexpr int chunkLength = 16; // samples per reading of the level window
    using Powers = std::array<float, chunkLength>;

    /** Sizes the windows (1 ms of rate) and the gain arrays (maxBlock). */
    void prepare (double rate, int maxBlock);

    /** Fills the gains of the first one or two channels of detector for n samples. */
    void process (const float* const* detector, int numChannels, int n, const Settings& settings) noexcept;

    const float* getGains (int channel) const noexcept { return gains[(size_t) channel].data(); }
    float getEnvelope (int channel) const noexcept { return envelopes[(size_t) channel]; }
    int getCapacity() const noexcept { return (int) gains[0].size(); }

    // Display queues (gain history in dB, detector level, curve output), read by one panel each.
    LockFreeQueue::Ptr gainHistoryQueue, detectorQueue, curveOutQueue;

private:
    void sizeScratch();
    template <int Mode>
    void shapeGains (int channel, int n, int firstPiece, const CompressorKnee& knee, const Settings& s) noexcept;
    void updateDisplay (const float* levels, const float* gain, const float* env, int n, int firstPiece,
                        const Settings& s) noexcept;

    std::array<DetectorWindow, 2> windows;
    std::array<float, 2> envelopes { 0.0f, 0.0f };
    std::array<std::vector<float>, 2> gains;
    std::vector<float> envelopeTrack, chunkLevels; // one channel's envelope per sample and level per chunk

    /** The chunk under way: its level, the envelope's distance from it at its start, the
        coefficient's powers it runs on, and the release last read from the signal. */
    struct Chunk
    {
        float level = 0.0f, distance = 0.0f, autoRelease = 0.0f;
        Powers powers {};
    };

    std::array<Chunk, 2> chunks;
    int chunkPhase = 0; // samples of the current chunk already taken

    int displayCounter = 0;
    // Room in the detector and curve queues as the block began: a queue that nobody
    // reads stays full, and is then not asked again on every point.
    int detectorRoom = 0, curveRoom = 0;
    float heldLevel = 0.0f, heldGain = 0.0f;
};
