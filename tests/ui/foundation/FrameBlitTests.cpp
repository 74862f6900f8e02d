/*
 * Compares the direct drawing of a kept picture with the framework's own image drawing, and
 * demands identical bytes. The blend reports whether it took the job; where it declines, the
 * target must be unchanged, and the drawing function built on the same job must still give the
 * framework's result. Other tests draw into a part of a larger image, work out which device pixels
 * a logical area covers, and place an image at a device position under a scaled context. Each
 * comparison starts from copies of one backdrop, so only the drawing can make them differ.
 */
#include "ui/foundation/FrameBlit.h"

#include "support/ImageBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace frame_blit_tests
{
namespace
{
/** Random pixels with a faded border, an opaque middle and a translucent band, like a kept
    graph frame. */
juce::Image framePicture (int w, int h, unsigned seed)
{
    // The fixed seed repeats the generator's numbers, but the order in which the colour's
    // arguments draw them is up to the compiler. The tests therefore compare only images made from
    // the same picture in the same run.
    std::mt19937 rng (seed);
    juce::Image image (juce::Image::ARGB, w, h, true);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Distance to the nearest side, 0 on the outermost pixels.
            const auto edge = juce::jmin (juce::jmin (x, w - 1 - x), juce::jmin (y, h - 1 - y));
            // The border is decided first: alpha climbs 0, 40, 80 up to 200 over the six outer
            // pixels. Further in, every tenth row gets random alpha and the rest is opaque, so a
            // row holds long opaque runs as well as partial pixels.
            const auto alpha = edge < 6 ? (juce::uint8) (edge * 40) : y % 10 == 0 ? (juce::uint8) (rng() % 256u) : (juce::uint8) 255;
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) rng(), (juce::uint8) rng(), (juce::uint8) rng(), alpha));
        }

    return image;
}

// One way of setting up a context, and whether the direct blend is expected to accept it.
struct Case
{
    const char* name;
    juce::Image::PixelFormat targetFormat;
    std::function<void (juce::Graphics&)> prepare; // clip, origin or opacity set before the draw
    juce::Point<int> position;
    // The value blendOver must return. It also picks what its target is compared with: the
    // framework's drawing if true, the unchanged backdrop if false.
    bool handled;
    // Set when prepare opens a transparency layer. The test must then end the layer itself, as the
    // drawing reaches the target only at that point.
    bool inLayer = false;
};
} // namespace

TEST (FrameBlit, DrawsTheSameBytesAsTheFrameworkOrLeavesTheContextToIt)
{
    const auto picture = framePicture (57, 43, 3);
    const auto backdrop = framePicture (90, 70, 5);

    // The accepted cases have whole-pixel origins and rectangular clips, even several or none that
    // meet the picture. A path clip, a scale, a reduced opacity and a target without alpha are to
    // be declined.
    const Case cases[] = {
        { "at the origin", juce::Image::ARGB, [] (juce::Graphics&) {}, { 0, 0 }, true },
        { "past the top left", juce::Image::ARGB, [] (juce::Graphics&) {}, { -9, -5 }, true },
        { "past the bottom right", juce::Image::ARGB, [] (juce::Graphics&) {}, { 61, 50 }, true },
        { "moved origin and a clip", juce::Image::ARGB, [] (juce::Graphics& g) { g.setOrigin (7, 3); g.reduceClipRegion (2, 4, 40, 31); }, { 5, 2 }, true },
        { "clip of several rectangles", juce::Image::ARGB, [] (juce::Graphics& g) { g.excludeClipRegion ({ 20, 10, 15, 22 }); g.excludeClipRegion ({ 3, 30, 50, 3 }); }, { 1, 2 }, true },
        { "inside a transparency layer", juce::Image::ARGB, [] (juce::Graphics& g) { g.reduceClipRegion (4, 6, 60, 50); g.beginTransparencyLayer (1.0f); }, { 2, 3 }, true, true },
        { "clip outside the picture", juce::Image::ARGB, [] (juce::Graphics& g) { g.reduceClipRegion (70, 60, 10, 10); }, { 0, 0 }, true },
        { "clipped to a path", juce::Image::ARGB, [] (juce::Graphics& g) { juce::Path p; p.addEllipse (5.0f, 5.0f, 50.0f, 40.0f); g.reduceClipRegion (p); }, { 3, 3 }, false },
        { "scaled", juce::Image::ARGB, [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::scale (1.5f)); }, { 3, 3 }, false },
        { "half opacity", juce::Image::ARGB, [] (juce::Graphics& g) { g.setOpacity (0.5f); }, { 3, 3 }, false },
        { "opaque target", juce::Image::RGB, [] (juce::Graphics&) {}, { 3, 3 }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto target = backdrop.convertedToFormat (c.targetFormat);
        // Three separate copies, since assigning an image would share its pixels and let one
        // drawing show in the others.
        auto expected = target.createCopy(), ours = target.createCopy(), fallback = target.createCopy();

        {
            // Each context lives in its own block, so it is finished before the pixels are
            // compared.
            juce::Graphics g (expected);
            c.prepare (g);
            g.drawImageAt (picture, c.position.x, c.position.y);

            if (c.inLayer)
                g.endTransparencyLayer();
        }

        {
            juce::Graphics g (ours);
            c.prepare (g);
            EXPECT_EQ (frame_blit::blendOver (g, picture, c.position), c.handled);

            if (c.inLayer)
                g.endTransparencyLayer();
        }

        {
            juce::Graphics g (fallback);
            c.prepare (g);
            frame_blit::drawAt (g, picture, c.position);

            if (c.inLayer)
                g.endTransparencyLayer();
        }

        // What it does not handle it leaves untouched, for the framework to draw.
        EXPECT_EQ (testing_support::largestByteDifference (ours, c.handled ? expected : target), 0);
        // This holds for every case, handled or not: a caller of drawAt need not know which route
        // was taken.
        EXPECT_EQ (testing_support::largestByteDifference (fallback, expected), 0);
    }
}

TEST (FrameBlit, DrawsIntoAPartOfALargerImage)
{
    const auto picture = framePicture (40, 30, 7);
    const auto backdrop = framePicture (100, 80, 9);
    auto expected = backdrop.createCopy(), ours = backdrop.createCopy();

    for (auto* image : { &expected, &ours })
    {
        // A clipped image shares the pixels of the image it came from, so drawing here writes into
        // the larger one. The 40 by 30 picture at (25, 20) would reach (65, 50) in a part of 60 by
        // 45, so it is cut by 5 pixels on the right and at the bottom.
        auto part = image->getClippedImage ({ 11, 13, 60, 45 });
        juce::Graphics g (part);

        if (image == &ours)
            ASSERT_TRUE (frame_blit::blendOver (g, picture, { 25, 20 }));
        else
            g.drawImageAt (picture, 25, 20);
    }

    // The whole images are compared, not just the part, so a write past the part's edges or with
    // the wrong row stride fails too.
    EXPECT_EQ (testing_support::largestByteDifference (ours, expected), 0);
}

TEST (FrameBlit, FindsTheDevicePixelsAnAreaLandsOnThroughScalesButNotTurns)
{
    struct AreaCase
    {
        const char* name;
        juce::AffineTransform transform;
        juce::Rectangle<int> expected;
    };

    // For the 2.5x case the left edge is 10 * 2.5 + 3.3 = 28.3, giving 28, and the top is 4 * 2.5
    // + 1.7 = 11.7, giving 12; 20 by 8 becomes 50 by 20. A turn or a mirroring must give an empty
    // rectangle.
    const AreaCase cases[] = {
        { "moved", juce::AffineTransform::translation (7.0f, -3.0f), { 17, 1, 20, 8 } },
        { "2.5x, a fraction of a pixel in", juce::AffineTransform::scale (2.5f).translated (3.3f, 1.7f), { 28, 12, 50, 20 } },
        { "stretched unevenly", juce::AffineTransform::scale (1.5f, 2.0f), { 15, 8, 30, 16 } },
        { "turned", juce::AffineTransform::rotation (0.3f), {} },
        { "mirrored", juce::AffineTransform::scale (-1.0f, 1.0f).translated (90.0f, 0.0f), {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Image target (juce::Image::ARGB, 90, 70, true);
        juce::Graphics g (target);
        g.addTransform (c.transform);
        EXPECT_EQ (frame_blit::deviceAreaOf (g, { 10, 4, 20, 8 }), c.expected);
    }
}

TEST (FrameBlit, DrawsAnImageOfDevicePixelsOneToOneThroughAnyScale)
{
    const auto picture = framePicture (37, 29, 11);
    const auto backdrop = framePicture (90, 70, 13);

    // Position is in the target's own pixels, so the transform must have no effect on the result.
    struct DeviceCase
    {
        const char* name;
        juce::Image::PixelFormat targetFormat;
        std::function<void (juce::Graphics&)> prepare; // clip and opacity, in the target's pixels
        juce::AffineTransform transform;               // then drawn through this
        juce::Point<int> position;
    };

    const auto none = [] (juce::Graphics&) {};
    const DeviceCase cases[] = {
        { "unscaled, moved", juce::Image::ARGB, none, juce::AffineTransform::translation (7.0f, 3.0f), { 5, 9 } },
        { "2.5x, a fraction of a pixel in", juce::Image::ARGB, none, juce::AffineTransform::scale (2.5f).translated (3.3f, 1.7f), { 31, 17 } },
        { "shrunk, past the bottom right", juce::Image::ARGB, none, juce::AffineTransform::scale (0.8f), { 70, 52 } },
        { "2x, clip of several rectangles", juce::Image::ARGB, [] (juce::Graphics& g) { g.excludeClipRegion ({ 20, 10, 15, 22 }); g.excludeClipRegion ({ 3, 30, 50, 3 }); },
          juce::AffineTransform::scale (2.0f), { 12, 8 } },
        { "1.5x, clipped to a path", juce::Image::ARGB, [] (juce::Graphics& g) { juce::Path p; p.addEllipse (5.0f, 5.0f, 50.0f, 40.0f); g.reduceClipRegion (p); },
          juce::AffineTransform::scale (1.5f).translated (0.4f, 0.6f), { 9, 7 } },
        { "2x, half opacity", juce::Image::ARGB, [] (juce::Graphics& g) { g.setOpacity (0.5f); }, juce::AffineTransform::scale (2.0f), { 3, 3 } },
        { "2x, opaque target", juce::Image::RGB, none, juce::AffineTransform::scale (2.0f), { 3, 3 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto target = backdrop.convertedToFormat (c.targetFormat);
        auto expected = target.createCopy(), ours = target.createCopy();

        {
            // The reference is drawn with no transform at all, at the device position itself.
            juce::Graphics g (expected);
            c.prepare (g);
            g.drawImageAt (picture, c.position.x, c.position.y);
        }

        {
            juce::Graphics g (ours);
            // The clip and opacity are set before the transform is added, so both contexts get
            // them in the same unscaled pixels.
            c.prepare (g);
            g.addTransform (c.transform);
            frame_blit::drawAtDevicePosition (g, picture, c.position);
        }

        EXPECT_EQ (testing_support::largestByteDifference (ours, expected), 0);
    }
}

} // namespace frame_blit_tests
