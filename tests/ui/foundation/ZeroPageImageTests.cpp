/*
 * Holds zero_page_image::create to the behaviour of JUCE's software image: the same operation is
 * applied to one of each, and the bytes are compared for the images themselves, for a copy and for
 * a rescaled version. A second test registers a listener on the pixel data and counts the change
 * notices around reading, opening a graphics context and opening the pixels for writing.
 */
#include "ui/foundation/ZeroPageImage.h"

#include "support/ImageBytes.h"

#include <gtest/gtest.h>

#include <functional>

namespace zero_page_image_tests
{
// Every use a graph makes of its pictures gives the framework's software image's bytes.
TEST (ZeroPageImage, StartsClearAndDrawsReadsCopiesAndRescalesAsTheFrameworksImage)
{
    struct Case
    {
        const char* name;
        std::function<void (juce::Image&)> use;
    };

    const Case cases[] = {
        { "untouched", [] (juce::Image&) {} },
        { "graphics context", [] (juce::Image& i)
          {
              juce::Graphics g (i);
              g.setColour (juce::Colours::red.withAlpha (0.7f));
              g.fillEllipse (10.0f, 20.0f, 300.0f, 90.0f);
          } },
        { "pixel data, last row", [] (juce::Image& i)
          {
              // The BitmapData covers the last row alone and counts from there, so its (332, 0) is
              // pixel (332, 126) of the image.
              juce::Image::BitmapData d (i, 0, i.getHeight() - 1, i.getWidth(), 1, juce::Image::BitmapData::readWrite);
              d.setPixelColour (d.width - 1, 0, juce::Colour (0x80336699));
          } },
        { "cleared to a colour", [] (juce::Image& i) { i.clear ({ 5, 5, 100, 50 }, juce::Colour (0x40ff8000)); } },
        { "desaturated", [] (juce::Image& i)
          {
              i.clear (i.getBounds(), juce::Colours::orange);
              i.desaturate();
          } },
    };

    for (const auto& c : cases)
    {
        auto ours = zero_page_image::create (333, 127);
        juce::Image theirs (juce::Image::ARGB, 333, 127, true, juce::SoftwareImageType());
        ASSERT_TRUE (ours.isValid()) << c.name;
        ASSERT_EQ (ours.getFormat(), juce::Image::ARGB) << c.name;

        c.use (ours);
        // Both images go through the same function, so a difference in bytes can come from the
        // kind of image but not from the operation.
        c.use (theirs);

        EXPECT_EQ (testing_support::largestByteDifference (ours, theirs), 0) << c.name;
        EXPECT_EQ (testing_support::largestByteDifference (ours.createCopy(), theirs), 0) << c.name;
        EXPECT_EQ (testing_support::largestByteDifference (ours.rescaled (640, 300, juce::Graphics::mediumResamplingQuality),
                                                           theirs.rescaled (640, 300, juce::Graphics::mediumResamplingQuality)),
                   0)
            << c.name;

        // A copy is its own picture.
        auto copy = ours.createCopy();
        // If the two shared their pixels, painting the copy white would change ours as well.
        copy.clear (copy.getBounds(), juce::Colours::white);
        EXPECT_EQ (testing_support::largestByteDifference (ours, theirs), 0) << c.name;
    }
}

// A graph replaces a picture nobody wrote to without resampling; that needs the write told.
TEST (ZeroPageImage, TellsItsListenersOfEveryWrite)
{
    struct Counter : juce::ImagePixelData::Listener
    {
        void imageDataChanged (juce::ImagePixelData*) override { ++changes; }
        void imageDataBeingDeleted (juce::ImagePixelData*) override {}
        int changes = 0;
    };

    auto image = zero_page_image::create (64, 64);
    Counter counter;
    image.getPixelData()->listeners.add (&counter);

    {
        // The accessor gets a scope of its own, so that a notice sent on closing it would be
        // counted too.
        const juce::Image::BitmapData read (image, juce::Image::BitmapData::readOnly);
    }
    EXPECT_EQ (counter.changes, 0);

    {
        // Nothing is drawn here: opening a context on the image already has to count as a write.
        juce::Graphics g (image);
    }
    EXPECT_GT (counter.changes, 0);

    const auto afterDrawing = counter.changes;
    {
        const juce::Image::BitmapData write (image, juce::Image::BitmapData::writeOnly);
    }
    EXPECT_GT (counter.changes, afterDrawing);
    // The counter is declared after the image and is destroyed first. Left registered, it would
    // still be called when the pixel data is deleted.
    image.getPixelData()->listeners.remove (&counter);
}

} // namespace zero_page_image_tests
