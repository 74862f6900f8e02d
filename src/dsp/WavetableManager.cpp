/*
 * Renders band-limited wavetables on a background thread and lets readers pick them up by
 * algorithm number without a lock. A request marks its algorithm as queued and wakes the thread,
 * which takes the oldest one, fills a grid of its own, puts it in the map and then publishes a raw
 * pointer to it through an atomic. Readers get a sine table built in the constructor until that
 * pointer appears; lookups by name go through the map and its lock instead. A request state moves
 * from none through queued and rendering to stored and never back, so a manager renders each
 * algorithm at most once.
 */
#include "WavetableManager.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;
// 2^11 = 2048 must equal renderedFrameLength, as the transform works on one whole frame.
constexpr int fftOrder = 11;
// Capacity of the correction lists in renderAlgorithm(); crossings beyond it are dropped rather
// than written past the arrays.
constexpr int maxCorrections = 16;

struct Correction
{
    float x = 0.0f;
    float c = 0.0f;
};

float wrapPhase (float q) noexcept
{
    // std::fmod keeps the sign of its argument, so a negative phase needs one more turn: -1
    // becomes about 5.28.
    q = std::fmod (q, twoPi);
    return q < 0.0f ? q + twoPi : q;
}

float shapeValue (int algorithm, float q) noexcept
{
    switch (algorithm)
    {
        case 0:
            return std::sin (q);
        // Both saws are shifted by half a cycle, so they pass through 0 at q = 0 and jump at q =
        // pi. The rising one gives 0.5 at q = pi / 2 and -1 at q = pi.
        case 1:
            return -(std::fmod (q + pi, twoPi) / pi - 1.0f);
        case 2:
            return std::fmod (q + pi, twoPi) / pi - 1.0f;

        case 3:
        {
            // The quarter-cycle shift makes the triangle start at 0 and rise, like the sine: q = 0
            // gives u = 0.25 and value 0, q = pi / 2 gives u = 0.5 and value 1.
            const float u = std::fmod (q + pi * 0.5f, twoPi) / twoPi;
            return u < 0.5f ? (2.0f * u - 0.5f) * 2.0f : (1.0f - 2.0f * (u - 0.5f) - 0.5f) * 2.0f;
        }

        case 4:
            return q >= pi ? -1.0f : 1.0f;
        case 5:
        {
            // The shared system generator is not safe from this render thread.
            thread_local juce::Random random;
            return random.nextFloat() * 2.0f - 1.0f;
        }
        default:
            return 0.0f;
    }
}

/** Polynomial band-limited step around a jump of height c at fractional sample x. */
void addStepCorrection (float* frame, int length, const Correction& k) noexcept
{
    const int i = (int) std::floor (k.x);
    const float f = k.x - (float) i;

    if (i >= 0 && i < length)
        frame[i] += k.c * ((f - 1.0f) * (f - 1.0f) * 0.5f + (f - 1.0f) + 0.5f);

    // A crossing found at the last sample has i + 1 == length, so this check keeps the write
    // inside the frame.
    if (i + 1 >= 0 && i + 1 < length)
        frame[i + 1] += k.c * (f - f * f * 0.5f - 0.5f);
}

/** Polynomial band-limited ramp around a change of slope c at fractional sample x. */
void addSlopeCorrection (float* frame, int length, const Correction& k) noexcept
{
    const int i = (int) std::floor (k.x);
    const float f = k.x - (float) i;
    const float g = f + 1.0f;

    if (i - 1 >= 0 && i - 1 < length)
        frame[i - 1] += k.c * (f - 1.0f) * (f - 1.0f) * (f - 1.0f) / 6.0f;

    if (i >= 0 && i < length)
        frame[i] += k.c * (f * f * 0.5f - f * f * f / 3.0f + f * 0.5f + 1.0f / 6.0f);

    if (i + 1 >= 0 && i + 1 < length)
        frame[i + 1] += k.c * (g * g * g / 6.0f - g * g + g + 1.0f / 3.0f);
}
} // namespace

//==============================================================================
WavetableManager::WavetableManager()
    : juce::Thread ("WavetableRenderThread")
    , defaultTable (std::make_shared<WavetableGrid>())
{
    auto& d = *defaultTable;
    d.frameLength = renderedFrameLength;
    // One frame only, so readers must take the frame count from the grid and not assume
    // renderedFrames. Every level holds the same row, since a sine has a single harmonic and
    // nothing to band-limit.
    d.numFrames = 1;
    d.data.resize ((size_t) WavetableGrid::numLevels * (size_t) renderedFrameLength);

    for (int level = 0; level < WavetableGrid::numLevels; ++level)
    {
        auto* row = d.getRow (level, 0);

        for (int s = 0; s < renderedFrameLength; ++s)
            row[s] = std::sin (twoPi * (float) s / (float) renderedFrameLength);
    }

    d.ready = true;

    // Comes last because run() may start at once and uses the members.
    startThread (juce::Thread::Priority::background);
}

WavetableManager::~WavetableManager()
{
    // run() works on this object's members, so it has to end before they are destroyed. Stopping
    // also wakes the thread from its wait.
    stopThread (1000);
}

namespace
{
/** Holds the process-wide manager until JUCE shuts down, and stops its render thread
    then: a render still running when static objects go would outlive the library it
    runs in, and its FFT would be reported as leaked. */
struct WavetableManagerOwner : public juce::DeletedAtShutdown
{
    ~WavetableManagerOwner() override
    {
        // Other holders of the shared pointer may keep the manager alive past this point, so the
        // thread is stopped explicitly instead of relying on the manager's destructor.
        manager->stopThread (1000);
        clearSingletonInstance();
    }

    std::shared_ptr<WavetableManager> manager;

    // This variant of the singleton takes no lock of its own; the lock in
    // WavetableManager::getInstance() is what serialises creation.
    JUCE_DECLARE_SINGLETON_SINGLETHREADED (WavetableManagerOwner, false)
};

JUCE_IMPLEMENT_SINGLETON (WavetableManagerOwner)
} // namespace

std::shared_ptr<WavetableManager> WavetableManager::getInstance()
{
    static juce::CriticalSection creation;
    const juce::ScopedLock sl (creation);
    auto* owner = WavetableManagerOwner::getInstance();

    // The constructor is private, so std::make_shared could not call it.
    if (owner->manager == nullptr)
        owner->manager.reset (new WavetableManager());

    return owner->manager;
}

//==============================================================================
void WavetableManager::requestTable (int algorithm) noexcept
{
    if (algorithm < 0 || algorithm >= maxAlgorithms)
        return;

    requestCounts[(size_t) algorithm].fetch_add (1, std::memory_order_relaxed);
    auto& state = requestStates[(size_t) algorithm];
    int expected = none;

    // The plain load settles the usual repeated request cheaply. If two threads both see none, the
    // exchange lets just one of them go on to stamp and notify.
    if (state.load (std::memory_order_acquire) != none || ! state.compare_exchange_strong (expected, queued))
        return;

    requestStamps[(size_t) algorithm].store (nextStamp.fetch_add (1));
    // Happens once per algorithm and process; the event's mutex is only held for a signal.
    notify();
}

uint32_t WavetableManager::getNumRequests (int algorithm) const noexcept
{
    if (algorithm < 0 || algorithm >= maxAlgorithms)
        return 0;

    return requestCounts[(size_t) algorithm].load (std::memory_order_relaxed);
}

// Scans for the queued algorithm with the smallest stamp and marks it as rendering, or returns -1
// if none is queued. Only the render thread calls it, and only it moves a state on from queued, so
// a plain store is enough to claim the request.
int WavetableManager::takeNextRequest() noexcept
{
    int best = -1;
    uint64_t bestStamp = 0;

    for (int a = 0; a < maxAlgorithms; ++a)
    {
        if (requestStates[(size_t) a].load (std::memory_order_acquire) != queued)
            continue;

        const auto stamp = requestStamps[(size_t) a].load();

        if (best < 0 || stamp < bestStamp)
        {
            best = a;
            bestStamp = stamp;
        }
    }

    if (best >= 0)
        requestStates[(size_t) best].store (rendering);

    return best;
}

void WavetableManager::run()
{
    while (! threadShouldExit())
    {
        const int algorithm = takeNextRequest();

        if (algorithm < 0)
        {
            // A notify() that arrives just before this wait leaves the event signalled, so the
            // request is picked up at once; the timeout only bounds the idle sleep.
            wait (500);
            continue;
        }

        auto grid = std::make_shared<WavetableGrid>();
        renderAlgorithm (algorithm, *grid, [this]
                         { return threadShouldExit(); });
        grid->ready = true;

        const WavetableGrid* published = nullptr;

        {
            const juce::ScopedWriteLock sl (tablesLock);
            // Readers may hold pointers into a stored grid, so the first one stays.
            auto& slot = tables[nameFor (algorithm)];

            if (slot == nullptr)
                slot = grid;

            published = slot.get();
        }

        // The map already owns the grid here and its entries are never removed, which keeps the
        // raw pointer valid. The release store pairs with the acquire loads in
        // getTableForAlgorithm() and hasTable(), so a reader that sees the pointer also sees the
        // samples.
        storedTables[(size_t) algorithm].store (published, std::memory_order_release);
        requestStates[(size_t) algorithm].store (stored, std::memory_order_release);
        ++numRendered;
        // Sent after publishing, so that a listener looking the table up finds it.
        sendChangeMessage();
    }
}

//==============================================================================
std::shared_ptr<WavetableGrid> WavetableManager::getTable (const juce::String& name) const
{
    const juce::ScopedReadLock sl (tablesLock);
    const auto it = tables.find (name);
    // Uses find() so that an unknown name adds no empty entry to the map. The returned pointer
    // shares ownership of the grid.
    return it != tables.end() ? it->second : defaultTable;
}

const WavetableGrid& WavetableManager::getTableForAlgorithm (int algorithm) const noexcept
{
    if (algorithm >= 0 && algorithm < maxAlgorithms)
        if (const auto* t = storedTables[(size_t) algorithm].load (std::memory_order_acquire))
            return *t;

    return *defaultTable;
}

bool WavetableManager::hasTable (int algorithm) const noexcept
{
    return algorithm >= 0 && algorithm < maxAlgorithms
           && storedTables[(size_t) algorithm].load (std::memory_order_acquire) != nullptr;
}

//==============================================================================
void WavetableManager::renderAlgorithm (int algorithm, WavetableGrid& grid, const std::function<bool()>& shouldStop)
{
    constexpr int m = renderedFrameLength;
    constexpr int frames = renderedFrames;
    constexpr int half = m / 2;

    grid.frameLength = m;
    grid.numFrames = frames;
    // Sized and zeroed up front, so a render stopped early still leaves valid rows, silent where
    // nothing was written. That is 11 x 65 x 2048 floats, nearly 6 MB.
    grid.data.assign ((size_t) WavetableGrid::numLevels * frames * m, 0.0f);

    juce::dsp::FFT fft (fftOrder);
    // The real-only transforms work in place and need twice the frame length: bin b lies at 2b
    // (real) and 2b + 1 (imaginary).
    std::vector<float> scratch ((size_t) (2 * m), 0.0f);
    std::array<Correction, maxCorrections> steps, slopes;

    for (int j = 0; j < frames; ++j)
    {
        // Leaves only this loop; the level loop below asks shouldStop() again before its first
        // frame.
        if (shouldStop())
            break;

        // Distortion depth, from -1 in frame 0 through 0 in frame 32 to 1 in frame 64.
        const float g = 2.0f * (float) j / (float) (frames - 1) - 1.0f;
        auto* frame = grid.getRow (0, j);
        int numSteps = 0, numSlopes = 0;
        float previousQ = 0.0f;

        for (int k = 0; k < m; ++k)
        {
            const float p = twoPi * (float) k / (float) m;
            const float q = wrapPhase (g == 0.0f ? p : p + g * std::cos (p));
            frame[k] = shapeValue (algorithm, q);

            // Sample 0 has no predecessor: at g = -1 it starts at q = 5.28, which against the
            // initial 0 would pass for a crossing. The wrap from 2 pi to 0 goes downwards and does
            // not match.
            if (k >= 1 && previousQ < pi && pi <= q)
            {
                // Linear interpolation between the two samples; the divisor is positive because
                // previousQ < pi <= q.
                const float x = (float) (k - 1) + (pi - previousQ) / (q - previousQ);

                if (algorithm == 4 && numSteps < maxCorrections)
                    steps[(size_t) numSteps++] = { x, -2.0f };
                else if (algorithm == 3 && numSlopes < maxCorrections)
                    slopes[(size_t) numSlopes++] = { x, -1.0f / 256.0f };
            }

            previousQ = q;
        }

        for (int i = 0; i < numSteps; ++i)
            addStepCorrection (frame, m, steps[(size_t) i]);

        for (int i = 0; i < numSlopes; ++i)
            addSlopeCorrection (frame, m, slopes[(size_t) i]);

        // Clean the spectrum: no DC, no Nyquist, a raised-cosine taper over the top octave.
        std::copy (frame, frame + m, scratch.begin());
        std::fill (scratch.begin() + m, scratch.end(), 0.0f);
        fft.performRealOnlyForwardTransform (scratch.data(), true);

        scratch[0] = scratch[1] = 0.0f;
        scratch[(size_t) (2 * half)] = scratch[(size_t) (2 * half + 1)] = 0.0f;

        for (int b = m / 4; b < half; ++b)
        {
            // Falls from 1 at bin 512 through 0.5 at bin 768 to nearly 0 at bin 1023.
            const float w = (1.0f + std::cos (pi * (float) (b - m / 4) / (float) (m / 4))) * 0.5f;
            scratch[(size_t) (2 * b)] *= w;
            scratch[(size_t) (2 * b + 1)] *= w;
        }

        fft.performRealOnlyInverseTransform (scratch.data());
        std::copy (scratch.begin(), scratch.begin() + m, frame);
    }

    for (int level = 1; level < WavetableGrid::numLevels; ++level)
    {
        // The highest harmonic kept at full strength, 512 at level 1 down to 1 at level 10. The
        // fade above it spans w bins, 64 at level 1 and 4 at level 10, where bins 2, 3 and 4 get
        // about 0.85, 0.5 and 0.15.
        const int v = half >> level;
        const int w = juce::jlimit (4, 64, v / 2);

        for (int f = 0; f < frames; ++f)
        {
            if (shouldStop())
                return;

            // Each level starts from the finished level 0 and not from the level before, so the
            // fades do not pile up.
            const auto* source = grid.getRow (0, f);
            std::copy (source, source + m, scratch.begin());
            std::fill (scratch.begin() + m, scratch.end(), 0.0f);
            fft.performRealOnlyForwardTransform (scratch.data(), true);

            for (int b = v + 1; b <= half; ++b)
            {
                const float gain = (b < v + w && b < half) ? (1.0f + std::cos (pi * (float) (b - v) / (float) w)) * 0.5f : 0.0f;
                scratch[(size_t) (2 * b)] *= gain;
                scratch[(size_t) (2 * b + 1)] *= gain;
            }

            fft.performRealOnlyInverseTransform (scratch.data());
            std::copy (scratch.begin(), scratch.begin() + m, grid.getRow (level, f));
        }
    }
}
