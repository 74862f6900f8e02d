/*
 * Checks a scope view in two halves: how painting moves samples from an effect's output queue into
 * a ring, and how traceFor turns a ring into a path. The first test feeds the queue, paints, then
 * reads the ring, in that order, because the paint is what empties the queue. The scaling and
 * non-finite tests call traceFor directly on a sine and compare the result with a fixed drawing
 * area.
 */
#include "PanelTestSupport.h"

#include "effects/drive/OverdriveProcessor.h"
#include "parameters/ChannelStripParams.h"
#include "ui/effects/OscScope.h"

#include <gtest/gtest.h>

namespace osc_scope_tests
{
namespace
{
using namespace panel_testing;

constexpr int ringLength = OscScope::ringLength;

juce::Rectangle<float> area() { return { 0.0f, 15.0f, 600.0f, 270.0f }; } // 5 % .. 95 % of 300

// Collects only lineTo targets, so the point that opens the subpath is left out: a trace of
// ringLength samples is expected to give ringLength - 1 points.
std::vector<juce::Point<float>> pointsOf (const juce::Path& p)
{
    std::vector<juce::Point<float>> points;
    juce::Path::Iterator it (p);

    while (it.next())
        if (it.elementType == juce::Path::Iterator::lineTo)
            points.emplace_back (it.x1, it.y1);

    return points;
}
} // namespace

TEST (OscScope, OnePaintTakesOnlyTheNewest1000Samples)
{
    ScopedDefaultStyleSheet sheet;
    auto effect = makeEffect (OverdriveProcessor::effectTypeId);
    auto queue = effect->getOutputStrip().getLeftQueue();
    ASSERT_NE (queue, nullptr);
    queue->setSize (8192);

    OscScope scope (effect.get());
    scope.setSize (600, 300);

    std::vector<float> waiting;

    for (int i = 0; i < 5000; ++i)
        waiting.push_back ((float) i / 5000.0f);

    feedQueue (*queue, waiting);
    paintOf (scope);

    EXPECT_EQ (queue->getNumReady(), 0);
    const auto& ring = scope.getRing();

    // The write index marks the oldest sample, so walking from it reads the ring in time order: k
    // = 0 must be waiting[4000], k = 1 waiting[4001].
    for (int k = 0; k < ringLength; ++k)
        ASSERT_FLOAT_EQ (ring[(size_t) ((scope.getWriteIndex() + k) % ringLength)], waiting[(size_t) (4000 + k)]) << k;

    // A second, smaller batch continues the ring where the first ended.
    feedQueue (*queue, { 7.0f, 8.0f, 9.0f });
    paintOf (scope);
    EXPECT_FLOAT_EQ (ring[(size_t) ((scope.getWriteIndex() + ringLength - 1) % ringLength)], 9.0f);
    // Three new samples replace the three oldest, so the oldest one left is waiting[4000 + 3].
    EXPECT_FLOAT_EQ (ring[(size_t) scope.getWriteIndex()], waiting[4003]);
}

TEST (OscScope, TheTraceKeepsItsScaleForSilenceAndShrinksForLoudPeaks)
{
    struct Case
    {
        const char* name;
        float amplitude;
        // With the area's centre at y = 150 and a half height of 135, amplitude 1.0 reaches 135 /
        // 1.4 = 96.4 either way, about 53.6 to 246.4, while 3.0 fills 15 to 285.
        float top, bottom; // expected bounds of the fitted trace
    };

    const auto a = area();

    for (const auto& c : { Case { "silence", 0.0f, a.getCentreY(), a.getCentreY() },
                           Case { "full scale", 1.0f, a.getCentreY() - a.getHeight() * 0.5f / 1.4f, a.getCentreY() + a.getHeight() * 0.5f / 1.4f },
                           Case { "peaks of 3.0", 3.0f, a.getY(), a.getBottom() } })
    {
        const auto ring = sine (ringLength, c.amplitude, 100.0f);
        const auto trace = OscScope::traceFor (ring.data(), ringLength, 0, a);
        const auto points = pointsOf (trace);
        ASSERT_EQ (points.size(), (size_t) ringLength - 1) << c.name;

        float top = 1.0e9f, bottom = -1.0e9f;

        for (const auto& p : points)
        {
            top = juce::jmin (top, p.y);
            bottom = juce::jmax (bottom, p.y);
        }

        EXPECT_NEAR (top, c.top, 0.5f) << c.name;
        EXPECT_NEAR (bottom, c.bottom, 0.5f) << c.name;
        EXPECT_GE (top, a.getY() - 0.01f) << c.name;
        EXPECT_LE (bottom, a.getBottom() + 0.01f) << c.name;
    }
}

TEST (OscScope, ValuesThatAreNotFiniteAreNotDrawnAndHugeOnesStayFinite)
{
    const auto a = area();

    for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        auto ring = sine (ringLength, 0.5f, 100.0f);
        ring[500] = bad;
        EXPECT_TRUE (OscScope::traceFor (ring.data(), ringLength, 0, a).isEmpty());
    }

    auto ring = sine (ringLength, 0.5f, 100.0f);
    ring[10] = 3.0e38f;
    // The span between these two, 6.0e38, exceeds the largest float (about 3.4e38), so a plain
    // maximum minus minimum would overflow to infinity.
    ring[20] = -3.0e38f;
    const auto bounds = OscScope::traceFor (ring.data(), ringLength, 0, a).getBounds();
    EXPECT_TRUE (bounds.isEmpty() || (std::isfinite (bounds.getY()) && std::isfinite (bounds.getBottom())));

    // Painting such values, at any size, leaves the component drawable.
    ScopedDefaultStyleSheet sheet;
    auto effect = makeEffect (OverdriveProcessor::effectTypeId);
    OscScope scope (effect.get());

    for (const auto& [w, h] : { std::pair { 0, 0 }, std::pair { 1, 1 }, std::pair { 600, 300 } })
    {
        scope.setSize (w, h);
        feedQueue (*effect->getOutputStrip().getLeftQueue(), { std::numeric_limits<float>::quiet_NaN(), 1.0e30f, -1.0e30f });
        // The image stays 600 x 300 even when the component is 0 x 0. No pixel is checked: the
        // loop only needs paint to return.
        juce::Image image (juce::Image::ARGB, 600, 300, true);
        juce::Graphics g (image);
        scope.paint (g);
    }
}

} // namespace osc_scope_tests
