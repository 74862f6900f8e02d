#include "ui/foundation/SheenLight.h"

#include "support/ImageBytes.h"

#include <gtest/gtest.h>

namespace sheen_light_tests
{
namespace
{
juce::Image radialSheen (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::ColourGradient gradient (juce::Colours::white.withAlpha (0.01f), (float) w * 0.3f, (float) h * 0.2f,
                                   juce::Colour (0xff203040).withAlpha (0.5f), (float) w, (float) h, true);
    gradient.addColour (0.5, juce::Colour (0xff304050).withAlpha (0.025f));
    gradient.addColour (0.8, juce::Colour (0xff804020).withAlpha (0.33f));
    juce::Graphics g (image);
    g.setGradientFill (gradient);
    g.fillAll();
    // A hard edge shows a misplaced or mirrored stretch where a smooth gradient would not.
    g.setColour (juce::Colours::red.withAlpha (0.8f));
    g.fillRect (0, 0, w / 3, h / 4);
    return image;
}

juce::Image noise (int size)
{
    juce::Image image (juce::Image::SingleChannel, size, size, true);
    juce::Random random (7);

    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) 0, 0, 0, (juce::uint8) random.nextInt (256)));

    return image;
}
} // namespace

// The light of an editor of the given size drawn at the given pixel scale, against the
// framework stretching the same sheen over it and tiling the same grain.
TEST (SheenLight, LooksAsTheFrameworksStretchAndTiledGrain)
{
    struct Case
    {
        const char* name;
        int width, height;
        float scale, sheenFactor, grainOpacity;
        bool grained;
    };

    const Case cases[] = {
        { "natural size", 808, 591, 1.0f, 0.5f, 0.004f, true },
        { "odd size", 501, 333, 1.0f, 0.5f, 0.004f, true },
        { "no grain", 640, 480, 1.0f, 0.5f, 0.004f, false },
        { "twice the pixels", 400, 300, 2.0f, 0.25f, 0.002f, true },
        { "one and a half", 420, 310, 1.5f, 0.5f, 0.004f, true },
    };

    const auto grain = noise (256);

    for (const auto& c : cases)
    {
        const auto sheen = radialSheen (juce::jmax (1, (int) ((float) c.width * c.sheenFactor)), juce::jmax (1, (int) ((float) c.height * c.sheenFactor)));
        const int deviceW = juce::roundToInt ((float) c.width * c.scale), deviceH = juce::roundToInt ((float) c.height * c.scale);
        const auto toDevice = juce::AffineTransform::scale ((float) deviceW / (float) c.width, (float) deviceH / (float) c.height);

        juce::Image expected (juce::Image::ARGB, deviceW, deviceH, true);
        {
            juce::Graphics g (expected);
            g.addTransform (toDevice);
            g.drawImageWithin (sheen, 0, 0, c.width, c.height, juce::RectanglePlacement (0));

            if (c.grained)
            {
                g.setTiledImageFill (grain, 0, 0, c.grainOpacity);
                g.fillAll();
            }
        }

        juce::Image actual (juce::Image::ARGB, deviceW, deviceH, false);
        const auto placed = juce::RectanglePlacement (0).appliedTo (sheen.getBounds().toFloat(), juce::Rectangle<float> ((float) c.width, (float) c.height));
        sheen_light::compose (sheen, placed.transformedBy (toDevice), c.grained ? grain : juce::Image(), (float) deviceW / (float) c.width,
                              c.grainOpacity, actual);

        // The framework softens the outermost pixels by their coverage; inside them, within a level or two.
        const auto inner = actual.getBounds().reduced (2);
        EXPECT_LE (testing_support::largestByteDifference (actual.getClippedImage (inner), expected.getClippedImage (inner)), 2) << c.name;
    }
}

// The sheen picture drawn by our pass against the framework's gradient fill of the same
// gradient: the same bytes, whatever the image's size (odd widths leave a last lone pixel)
// and wherever the centre and the edge fall.
TEST (SheenLight, RadialFillIsTheFrameworksBitForBit)
{
    struct Case
    {
        const char* name;
        int width, height;
        juce::Point<float> centre, edge;
    };

    const Case cases[] = {
        { "editor-like", 404, 295, { 242.3f, 118.1f }, { 444.6f, 265.7f } },
        { "centre outside, odd width", 333, 211, { -30.0f, -20.5f }, { 300.0f, 190.0f } },
        { "tiny radius, most pixels past the edge", 97, 61, { 40.25f, 20.75f }, { 41.0f, 22.0f } },
        { "centre on a pixel centre", 64, 48, { 32.5f, 24.5f }, { 0.5f, 0.5f } },
    };

    for (const auto& c : cases)
    {
        juce::ColourGradient gradient (juce::Colours::white.withAlpha (0.01f), c.centre, juce::Colour (0xff203040).withAlpha (0.37f), c.edge, true);
        gradient.addColour (0.5, juce::Colour (0xff304050).withAlpha (0.025f));
        gradient.addColour (0.8, juce::Colour (0xff804020).withAlpha (0.25f));

        juce::Image expected (juce::Image::ARGB, c.width, c.height, true);
        {
            juce::Graphics g (expected);
            g.setGradientFill (gradient);
            g.fillAll();
        }

        // Not cleared: every pixel must be written.
        juce::Image actual (juce::Image::ARGB, c.width, c.height, false);
        actual.clear (actual.getBounds(), juce::Colours::red);
        sheen_light::fillRadial (gradient, actual);

        EXPECT_EQ (testing_support::largestByteDifference (actual, expected), 0) << c.name;
    }
}

} // namespace sheen_light_tests
