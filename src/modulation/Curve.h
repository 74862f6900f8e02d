#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include "CurvePoint.h"
#include "base/RealtimePublisher.h"

#include <atomic>
#include <vector>

/** A breakpoint curve over positions 0..1 with values 0..1, with a 500-point path
    for drawing.

    The points are edited under pointLock (by this class and by the curve editor);
    every edit ends with sortAndRebuildPath(), which sorts them, rebuilds the path
    and publishes an immutable sorted copy. The audio thread takes that copy once per
    block (acquirePoints()) and never takes the lock. A curve without points has the
    value 0.
*/
class Curve : public juce::ChangeBroadcaster
{
public:
    /** An immutable sorted copy of the points, as the audio thread reads it. */
    struct Snapshot : public RealtimeVersion
    {
        using Ptr = juce::ReferenceCountedObjectPtr<Snapshot>;
        std::vector<CurvePoint> points;
    };

    static constexpr int maxPoints = 1024;
    static constexpr int pathResolution = 500;

    /** Two points, (0, 0) and (1, 1), joined by a straight bend. */
    Curve();

    /** The value at a position, under the point lock; with remember, lastPosition follows. */
    float valueAt (float position, bool remember);

    /** The value of sorted points at a position; 0 without points. */
    static float evaluate (const CurvePoint* points, int numPoints, float position) noexcept;

    /** Sorts the points, rebuilds the path over from..to and publishes the points. */
    void sortAndRebuildPath (float from, float to);

    /** Audio thread, once per block: the latest published points. */
    const Snapshot* acquirePoints() noexcept { return publisher.acquire(); }

    void loadState (juce::ValueTree tree);
    void saveState (juce::ValueTree tree) const;

    juce::Path getPath() const;
    int getNumPoints() const;

    /** Counts the rebuilds and loads: an editor holding points compares it, under
        pointLock, with the count after its own last edit to see that someone else
        changed (or replaced) the points since. */
    uint32_t getRevision() const noexcept { return revision.load(); }

    juce::CriticalSection pointLock;
    juce::OwnedArray<CurvePoint> points;
    std::atomic<float> lastPosition { 0.0f };
    float windowLength = 1.0f;

private:
    void publishPoints(); // with pointLock held

    juce::Path path;
    RealtimePublisher<Snapshot> publisher;
    std::atomic<uint32_t> revision { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Curve)
};
