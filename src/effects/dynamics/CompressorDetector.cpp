#include "CompressorDetector.h"

#include <cmath>

namespace
{
float hardReduction (int mode, float x, float t, float r) noexcept
{
    switch (mode)
    {
        case CompressorMode::compressDown: return x > t ? (x - t) * r : 0.0f;
        case CompressorMode::compressUp:   return x < t ? (x - t) * r : 0.0f;
        case CompressorMode::expandDown:   return x < t ? (t - x) * r : 0.0f;
        case CompressorMode::expandUp:     return x > t ? (t - x) * r : 0.0f;
        default:                           return 0.0f;
    }
}

// 2^(-reduction x 0.1660964) is 10^(-reduction / 20).
inline float gainOf (float reductionDb) noexcept { return std::exp2 (-reductionDb * 0.1660964f); }

inline float levelDb (float linear) noexcept { return linear > 1.0e-5f ? 20.0f * std::log10 (linear) : -100.0f; }

constexpr int chunkLength = 16;
} // namespace

float computeCompressorReduction (int mode, float x, float t, float r, float w, float y0, float y2) noexcept
{
    if (w > 0.0f && w - 0.1f > std::abs (x - t))
    {
        const float l = juce::jlimit (0.0f, 1.0f, (x - (t - w)) / (2.0f * w));
        const float b = ((1.0f - l) * y0 + l * t) * (1.0f - l) + ((1.0f - l) * t + l * y2) * l;
        return b - x;
    }

    return hardReduction (mode, x, t, r);
}

CompressorKnee compressorKnee (int mode, float threshold, float ratio, float knee) noexcept
{
    if (knee == 0.0f)
        return {};

    const float w = knee * 24.0f;
    return { w, (threshold - w) + hardReduction (mode, threshold - w, threshold, ratio),
             (threshold + w) + hardReduction (mode, threshold + w, threshold, ratio) };
}

double timeCoefficient (double milliseconds, double rate) noexcept
{
    if (! (milliseconds > 0.0) || ! (rate > 0.0))
        return 0.0;

    return std::exp (-1000.0 / (milliseconds * rate));
}

//==============================================================================
CompressorDetector::CompressorDetector()
    : gainHistoryQueue (new LockFreeQueue()), detectorQueue (new LockFreeQueue()), curveOutQueue (new LockFreeQueue())
{
    for (auto* q : { gainHistoryQueue.get(), detectorQueue.get(), curveOutQueue.get() })
        q->setSize (1000);

    for (auto& w : windows)
        w.setWindowLength (1024);

    for (auto& g : gains)
        g.assign (512, 1.0f);
}

void CompressorDetector::prepare (double rate, int maxBlock)
{
    const int length = juce::jmax (1, (int) (rate / 1000.0));

    for (auto& w : windows)
        if (w.getWindowLength() != length)
            w.setWindowLength (length);

    for (auto& g : gains)
        if ((int) g.size() < maxBlock)
            g.resize ((size_t) maxBlock, 1.0f);
}

void CompressorDetector::process (const float* const* detector, int numChannels, int n, const Settings& s) noexcept
{
    n = juce::jmin (n, getCapacity());

    const float attack = (float) timeCoefficient (s.attackMs, s.sharedRate);
    float release = (float) timeCoefficient (s.releaseMs, s.sharedRate);
    const auto knee = compressorKnee (s.mode, s.threshold, s.ratio, s.knee);
    const bool linked = s.link > 0.0f && numChannels >= 2 && ! s.midSide;

    for (int c = 0; c < juce::jmin (2, numChannels); ++c)
    {
        float* g = gains[(size_t) c].data();
        const float* x = detector[c];

        for (int start = 0; start < n; start += chunkLength)
        {
            const int m = juce::jmin (chunkLength, n - start);

            // The linked input goes into the gain array, which is scratch until the gains replace it.
            if (linked)
            {
                const float* d0 = detector[0] + start;
                const float* d1 = detector[1] + start;

                for (int i = 0; i < m; ++i)
                    g[start + i] = s.link * juce::jmax (std::abs (d0[i]), std::abs (d1[i])) + (1.0f - s.link) * x[start + i];
            }
            else
            {
                std::copy (x + start, x + start + m, g + start);
            }

            auto& window = windows[(size_t) c];
            window.pushSamples (g + start, m);
            const float rms = window.getRms(), peak = window.getPeak();
            float level = s.usePeak ? peak : rms;

            if (! std::isfinite (level))
                level = 0.0f;

            if (s.autoRelease && rms > 0.0f && std::isfinite (peak / rms))
            {
                const float v = juce::jlimit (0.005f, 5000.0f, 20.0f * peak / rms);
                release = std::exp (-1000.0f / (v * (float) s.sharedRate));
            }

            switch (s.mode)
            {
                case CompressorMode::compressDown: runChunk<CompressorMode::compressDown> (c, start, m, level, attack, release, knee, s); break;
                case CompressorMode::compressUp:   runChunk<CompressorMode::compressUp> (c, start, m, level, attack, release, knee, s); break;
                case CompressorMode::expandDown:   runChunk<CompressorMode::expandDown> (c, start, m, level, attack, release, knee, s); break;
                case CompressorMode::expandUp:     runChunk<CompressorMode::expandUp> (c, start, m, level, attack, release, knee, s); break;
                default:                           runChunk<-1> (c, start, m, level, attack, release, knee, s); break;
            }
        }
    }
}

template <int Mode>
void CompressorDetector::runChunk (int c, int start, int m, float level, float attack, float release,
                                   const CompressorKnee& knee, const Settings& s) noexcept
{
    float env = envelopes[(size_t) c];

    if (! std::isfinite (env))
        env = 0.0f;

    float* g = gains[(size_t) c].data() + start;
    const bool display = c == 0;

    for (int i = 0; i < m; ++i)
    {
        // Downward compression and upward expansion attack on a rising level, the other
        // two on a falling one; an unknown mode follows the level at once.
        float coefficient = 0.0f;

        if constexpr (Mode == CompressorMode::compressDown || Mode == CompressorMode::expandUp)
            coefficient = level > env ? attack : release;
        else if constexpr (Mode == CompressorMode::compressUp || Mode == CompressorMode::expandDown)
            coefficient = level < env ? attack : release;

        env = level + coefficient * (env - level);
        const float reduction = Mode < 0 ? 0.0f
                                         : computeCompressorReduction (Mode, levelDb (env), s.threshold, s.ratio, knee.halfWidth,
                                                                       knee.startLevel, knee.endLevel);
        g[i] = gainOf (reduction);

        if (display)
            updateDisplay (level, g[i], env, s);
    }

    envelopes[(size_t) c] = env;
}

void CompressorDetector::updateDisplay (float level, float gain, float env, const Settings& s) noexcept
{
    const float z = (float) s.sharedRate / s.displayRate;
    const int interval = juce::jmax (1, (int) z);
    displayCounter = (displayCounter + 1) % interval;

    if (level > heldLevel)
        heldLevel = env;
    else
        heldLevel = (level + heldLevel * (z - 1.0f)) / z;

    if (heldGain > gain)
        heldGain = gain;
    else
        heldGain = (heldGain * (z - 1.0f) + gain) / z;

    if (displayCounter == 0 && s.playing)
    {
        const float db = heldGain > 0.0f ? juce::jlimit (-60.0f, 60.0f, juce::jmax (-100.0f, 20.0f * std::log10 (heldGain))) : -60.0f;
        gainHistoryQueue->pushSingle (db);
    }

    if (displayCounter % 20 == 0)
    {
        detectorQueue->pushSingle (heldLevel);
        curveOutQueue->pushSingle (gain * env);
    }
}
