/*
 * Keeps an editable list of breakpoints and turns it into values, a drawable path and a published
 * copy for the audio thread. Changes to the points take effect through sortAndRebuildPath, which
 * sorts them under pointLock, publishes the copy, traces the path from it and then notifies
 * listeners. Both the path and valueAt use evaluate, which needs sorted points and takes no lock
 * itself.
 */
#include "Curve.h"

#include <algorithm>

Curve::Curve()
{
    for (auto [x, y] : { std::pair { 0.0f, 0.0f }, std::pair { 1.0f, 1.0f } })
    {
        auto* p = points.add (new CurvePoint());
        p->x = x;
        p->y = y;
    }

    sortAndRebuildPath (0.0f, 1.0f);
}

float Curve::evaluate (const CurvePoint* pts, int n, float x) noexcept
{
    if (n <= 0 || pts == nullptr)
        return 0.0f;

    if (! (x > pts[0].x))
        return pts[0].y; // also for a position that is not a number

    // Together with the test above, this leaves only positions strictly between the first and last
    // points, so the search below always finds a neighbour on both sides. A single point is fully
    // handled by these two returns.
    if (x >= pts[n - 1].x)
        return pts[n - 1].y;

    // The last point not above x, and the one after it.
    const auto* right = std::upper_bound (pts, pts + n, x, [] (float v, const CurvePoint& p)
                                          { return v < p.x; });
    // Where points share a position, the later one becomes p0: with points at 0, 0.5, 0.5 and 1, a
    // position of 0.5 gives the value of the second point at 0.5.
    const auto& p1 = *right;
    const auto& p0 = *(right - 1);
    const float width = p1.x - p0.x;
    const float t = width > 0.0f ? (x - p0.x) / width : 0.0f;

    switch (p0.curveType)
    {
        case 0:
            return p0.y + (p1.y - p0.y) * t;

        case 1:
        {
            const float h = juce::jlimit (0.0f, 1.0f, t);
            const float e = p0.curve_y;
            // A quadratic bend that starts at p0.y and ends at p1.y, with curve_y as its pull.
            // Halfway, at h = 0.5, a curve_y of 0.5 gives a factor of 0.5, the straight line; 1
            // gives 0.75 and 0 gives 0.25.
            return p0.y + (p1.y - p0.y) * (2.0f * e * (h - h * h) + h * h);
        }

        default:
            return 1.0f;
    }
}

float Curve::valueAt (float position, bool remember)
{
    const juce::ScopedLock sl (pointLock);

    if (remember)
        lastPosition = position;

    // The editor may have moved points without sorting yet, so evaluate a sorted copy.
    std::vector<CurvePoint> copy;
    copy.reserve ((size_t) points.size());

    for (auto* p : points)
        copy.push_back (*p);

    std::stable_sort (copy.begin(), copy.end(), [] (const CurvePoint& a, const CurvePoint& b)
                      { return a.x < b.x; });
    return evaluate (copy.data(), (int) copy.size(), position);
}

void Curve::publishPoints()
{
    Snapshot::Ptr snapshot (new Snapshot());
    snapshot->points.reserve ((size_t) points.size());

    // The points are copied by value, so later edits do not reach a snapshot the audio thread is
    // reading.
    for (auto* p : points)
        snapshot->points.push_back (*p);

    publisher.publish (snapshot);
}

void Curve::sortAndRebuildPath (float from, float to)
{
    {
        const juce::ScopedLock sl (pointLock);
        ++revision;
        path.clear();

        // Only the pointers are reordered, so each point stays at its address. The stable sort
        // keeps points at equal positions in their order, which decides the value at a step.
        std::stable_sort (points.begin(), points.end(), [] (const CurvePoint* a, const CurvePoint* b)
                          { return a->x < b->x; });
        publishPoints();

        if (! points.isEmpty())
        {
            const auto snapshot = publisher.getLatest();
            const auto* pts = snapshot->points.data();
            const int n = (int) snapshot->points.size();

            for (int k = 0; k < pathResolution; ++k)
            {
                const float d = from + (float) k / (float) pathResolution * (to - from);
                // Path y runs downwards, so the value is flipped: on a straight 0 to 1 curve, k =
                // 125 gives d = 0.25 and the point (0.25, 0.75).
                const juce::Point<float> pt (d, 1.0f - evaluate (pts, n, d));

                if (k == 0)
                    path.startNewSubPath (pt);
                else
                    path.lineTo (pt);
            }
        }
    }

    // Sent after the lock is released, so it is not held during the notification.
    sendChangeMessage();
}

juce::Path Curve::getPath() const
{
    const juce::ScopedLock sl (pointLock);
    return path;
}

int Curve::getNumPoints() const
{
    const juce::ScopedLock sl (pointLock);
    return points.size();
}

void Curve::loadState (juce::ValueTree tree)
{
    {
        const juce::ScopedLock sl (pointLock);
        ++revision; // before the points go: no editor may use its old ones from here on

        const auto storedWindow = (float) (double) tree.getProperty ("windowLength", 1.0);
        windowLength = std::isfinite (storedWindow) ? storedWindow : 1.0f;

        // A downloaded preset may name any count: none, or at most maxPoints.
        const auto stored = (double) tree.getProperty ("numPts", points.size());
        // The limit is applied to the double before the cast: -3 becomes 0 and 5000 becomes 1024.
        // A missing or non-finite count keeps the current number of points.
        const int count = std::isfinite (stored) ? (int) juce::jlimit (0.0, (double) maxPoints, stored) : points.size();

        while (points.size() < count)
            points.add (new CurvePoint());

        while (points.size() > count)
            points.removeLast();

        for (int i = 0; i < count; ++i)
            points[i]->loadState (tree.getChildWithName ("pt" + juce::String (i)));
    }

    // Takes the lock again for itself and raises the revision a second time, so one load counts as
    // two changes.
    sortAndRebuildPath (0.0f, 1.0f);
}

void Curve::saveState (juce::ValueTree tree) const
{
    const juce::ScopedLock sl (pointLock);
    // The tree is a shared handle, so the caller's tree is changed. Old children go first, because
    // loading looks points up by name and would find a stale "pt0" before the new one.
    tree.removeAllChildren (nullptr);
    tree.setProperty ("numPts", points.size(), nullptr);
    tree.setProperty ("windowLength", windowLength, nullptr);

    for (int i = 0; i < points.size(); ++i)
    {
        juce::ValueTree child ("pt" + juce::String (i));
        points[i]->saveState (child);
        tree.appendChild (child, nullptr);
    }
}
