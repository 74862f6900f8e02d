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
    std::mt19937 rng (seed);
    juce::Image image (juce::Image::ARGB, w, h, true);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto edge = juce::jmin (juce::jmin (x, w - 1 - x), juce::jmin (y, h - 1 - y));
            const auto alpha = edge < 6 ? (juce::uint8) (edge * 40) : y % 10 == 0 ? (juce::uint8) (rng() % 256u) : (juce::uint8) 255;
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) rng(), (juce::uint8) rng(), (juce::uint8) rng(), alpha));
        }

    return image;
}

struct Case
{
    const char* name;
    juce::Image::PixelFormat targetFormat;
    std::function<void (juce::Graphics&)> prepare; // clip, origin or opacity set before the draw
    juce::Point<int> position;
    bool handled;
    bool inLayer = false;
};
} // namespace

TEST (FrameBlit, DrawsTheSameBytesAsTheFrameworkOrLeavesTheContextToIt)
{
    const auto picture = framePicture (57, 43, 3);
    const auto backdrop = framePicture (90, 70, 5);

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
        auto expected = target.createCopy(), ours = target.createCopy(), fallback = target.createCopy();

        {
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
        auto part = image->getClippedImage ({ 11, 13, 60, 45 });
        juce::Graphics g (part);

        if (image == &ours)
            ASSERT_TRUE (frame_blit::blendOver (g, picture, { 25, 20 }));
        else
            g.drawImageAt (picture, 25, 20);
    }

    EXPECT_EQ (testing_support::largestByteDifference (ours, expected), 0);
}

} // namespace frame_blit_tests
