/*
 * Checks the fading feedback step by running each case through two functions, the direct step and
 * a version that goes through the renderer, and comparing their results byte by byte. The helpers
 * build a source picture and a transform; each target starts as an older picture, so a pixel the
 * step fails to write shows up as a difference. The cases vary the transform, the sizes and the
 * 16-bit fade, and each runs once with a noisy source and once with an opaque one.
 */
#include "ui/foundation/FeedbackStep.h"
#include "support/ImageBytes.h"

#include <gtest/gtest.h>

namespace feedback_step_tests
{
namespace
{
/** A last picture as a feedback display leaves it: noise of every colour and opacity, so that
    every filtering step shows, under strokes of full and partial opacity. */
juce::Image noisyPicture (int w, int h, int seed)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Random random (seed);

    // About one pixel in three is skipped and stays fully clear, so empty, translucent and
    // near-opaque pixels lie side by side.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (random.nextInt (3) != 0)
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256)));

    juce::Graphics g (image);

    // Ten outlines, each 5 pixels further in than the last, alternate between full opacity and
    // 0.4.
    for (int i = 0; i < 10; ++i)
    {
        g.setColour (juce::Colour::fromHSV ((float) i / 10.0f, 0.8f, 1.0f, i % 2 == 0 ? 1.0f : 0.4f));
        g.drawEllipse (juce::Rectangle<float> ((float) w, (float) h).reduced (5.0f * (float) i + 1.0f), 2.0f);
    }

    return image;
}

/** Opaque to its last pixel, so that the moved picture's edges show at full strength. */
juce::Image opaquePicture (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colours::orange, 0.0f, 0.0f, juce::Colours::teal, (float) w, (float) h, false));
    g.fillAll();
    return image;
}

/** The pad's transform: a turn and a zoom about a pivot given as fractions of the side. */
juce::AffineTransform turnAndZoom (float angle, float zoom, float px, float py, float side)
{
    // Both the turn and the zoom use the same pivot, so that point stays where it is: with
    // fractions of 0.5 and a side of 552 it is (276, 276).
    return juce::AffineTransform::rotation (angle, px * side, py * side).scaled (zoom, zoom, px * side, py * side);
}
} // namespace

TEST (FeedbackStep, LaysTheMovedPictureFadedAsTheRenderersDrawAndFadeDo)
{
    const struct
    {
        const char* name;
        int sourceSide, targetWidth, targetHeight;
        juce::AffineTransform transform;
        // Full scale is 65535, which the "no fade" case uses; 45875 keeps about 0.7 of the
        // picture.
        uint32_t fade16;
    } cases[] {
        { "zooming in about the middle", 552, 552, 552, turnAndZoom (0.02f, 1.05f, 0.5f, 0.5f, 552.0f), 45875 },
        { "zooming out, its edges inside", 552, 552, 552, turnAndZoom (-0.047f, 0.93f, 0.5f, 0.5f, 552.0f), 65469 },
        { "off-centre pivot, the widest turn", 552, 552, 552, turnAndZoom (0.047f, 0.94f, 0.2f, 0.8f, 552.0f), 58982 },
        { "twice the size", 1104, 1104, 1104, turnAndZoom (-0.03f, 0.97f, 0.7f, 0.3f, 1104.0f), 62259 },
        { "a steep turn to half size", 200, 200, 200, turnAndZoom (0.7f, 0.5f, 0.5f, 0.5f, 200.0f), 60000 },
        { "shrunk below half, spans shorter than a lane", 200, 200, 200, turnAndZoom (0.3f, 0.08f, 0.5f, 0.5f, 200.0f), 60000 },
        { "mirrored", 120, 120, 120, juce::AffineTransform::scale (-0.98f, 0.96f).translated (118.0f, 2.0f), 60000 },
        { "into a target of another size", 100, 130, 90, turnAndZoom (0.1f, 1.2f, 0.3f, 0.6f, 100.0f), 50000 },
        { "half out of the target", 120, 120, 120, turnAndZoom (0.05f, 0.9f, 0.5f, 0.5f, 120.0f).translated (70.0f, -30.0f), 60000 },
        { "wholly out of the target", 120, 120, 120, juce::AffineTransform::translation (300.5f, 10.0f).rotated (0.01f), 60000 },
        { "all but a shift", 120, 120, 120, juce::AffineTransform::translation (3.6f, -2.3f).scaled (1.001f), 60000 },
        { "no fade", 120, 120, 120, turnAndZoom (0.05f, 0.95f, 0.4f, 0.5f, 120.0f), 65535 },
        { "faded out at once", 120, 120, 120, turnAndZoom (0.05f, 0.95f, 0.4f, 0.5f, 120.0f), 0 },
    };

    for (const auto& c : cases)
    {
        for (const bool opaque : { false, true })
        {
            SCOPED_TRACE (juce::String (c.name) + (opaque ? ", opaque picture" : ", noisy picture"));
            // The source's seed is its side and the target's is 3, so what is left of the old
            // picture cannot pass for the new one.
            const auto source = opaque ? opaquePicture (c.sourceSide, c.sourceSide) : noisyPicture (c.sourceSide, c.sourceSide, c.sourceSide);

            // Both targets hold an older picture that the step must replace everywhere.
            auto ours = noisyPicture (c.targetWidth, c.targetHeight, 3), theirs = ours.createCopy();
            // An image variable is only a handle to shared pixels. The copy made above gives the
            // two calls separate targets with the same starting bytes.
            feedback_step::layFaded (ours, source, c.transform, c.fade16);
            feedback_step::layFadedThroughRenderer (theirs, source, c.transform, c.fade16);

            // Rounding may differ between the two routes, so a byte may be off by up to 2 levels.
            EXPECT_LE (testing_support::largestByteDifference (ours, theirs), 2);
        }
    }
}

} // namespace feedback_step_tests
