#pragma once

#include <juce_events/juce_events.h>

#include "WavetableGrid.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

/** The process-wide renderer of the oscillator's wavetables. Tables of the basic
    waveforms (0 sine, 1 falling saw, 2 rising saw, 3 triangle, 4 square, 5 noise;
    other algorithms render silence) are built on request on the thread
    "WavetableRenderThread", with 65 phase-distortion frames and 11 band-limit
    levels, and kept by the name "ALG_<n>". Until a table exists, readers get a
    plain sine table.

    requestTable() and getTableForAlgorithm() are for the audio thread too: they
    only touch atomics. A stored table is never replaced or freed while the
    manager lives, so a pointer taken from it stays valid.
*/
class WavetableManager : public juce::Thread, public juce::ChangeBroadcaster
{
public:
    /** Algorithms 0 .. maxAlgorithms - 1 can be requested; others read the default table. */
    static constexpr int maxAlgorithms = 16;
    static constexpr int renderedFrameLength = 2048;
    static constexpr int renderedFrames = 65;

    ~WavetableManager() override;

    /** The process-wide manager, created with its render thread on first use; the
        thread is stopped when JUCE shuts down. */
    static std::shared_ptr<WavetableManager> getInstance();

    /** Any thread, audio included: queues "ALG_<algorithm>" unless it is stored or
        already queued. Never allocates or waits. */
    void requestTable (int algorithm) noexcept;

    /** The table of that name, or the default table when none exists. */
    std::shared_ptr<WavetableGrid> getTable (const juce::String& name) const;

    /** Any thread, audio included: the rendered table of the algorithm, or the default table. */
    const WavetableGrid& getTableForAlgorithm (int algorithm) const noexcept;

    bool hasTable (int algorithm) const noexcept;
    const WavetableGrid& getDefaultTable() const noexcept { return *defaultTable; }

    /** How often the algorithm's table has been asked for, stored or not. */
    uint32_t getNumRequests (int algorithm) const noexcept;

    /** How many tables the render thread has stored so far. */
    int getNumRendered() const noexcept { return numRendered.load(); }

    static juce::String nameFor (int algorithm) { return "ALG_" + juce::String (algorithm); }

    /** Renders one algorithm into a grid: 2048 samples, 65 frames, 11 levels.
        Stops between frames once shouldStop returns true. */
    static void renderAlgorithm (int algorithm, WavetableGrid& grid, const std::function<bool()>& shouldStop);

    /** Guards the tables map; the render thread holds it for writing only to store a finished grid. */
    juce::ReadWriteLock tablesLock;

private:
    WavetableManager();
    void run() override;
    int takeNextRequest() noexcept;

    enum RequestState
    {
        none,
        queued,
        rendering,
        stored
    };

    std::map<juce::String, std::shared_ptr<WavetableGrid>> tables;
    std::shared_ptr<WavetableGrid> defaultTable;

    // The request queue: each algorithm is queued at most once, in order of its stamp.
    std::array<std::atomic<int>, maxAlgorithms> requestStates {};
    std::array<std::atomic<uint64_t>, maxAlgorithms> requestStamps {};
    std::atomic<uint64_t> nextStamp { 1 };
    std::array<std::atomic<uint32_t>, maxAlgorithms> requestCounts {};
    std::array<std::atomic<const WavetableGrid*>, maxAlgorithms> storedTables {};
    std::atomic<int> numRendered { 0 };

    JUCE_DECLARE_NON_COPYABLE (WavetableManager)
};
