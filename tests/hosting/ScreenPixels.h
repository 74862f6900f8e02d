#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>

// What a test that reads the screen back asks of the pictures it grabs.
namespace screen_pixels
{
/** The mean difference of two pictures of one size, 0 (the same) to 1 (black against white). */
inline double difference (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return 1.0;

    double sum = 0.0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            sum += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue());
        }

    return sum / (3.0 * 255.0 * a.getWidth() * a.getHeight());
}

/** How many colours a picture shows, counting every third pixel of every third row. */
inline int numColours (const juce::Image& image)
{
    std::set<juce::uint32> seen;

    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            seen.insert (image.getPixelAt (x, y).getARGB());

    return (int) seen.size();
}

/** The mean grey of a picture, 0 (black) to 1 (white). */
inline double meanBrightness (const juce::Image& image)
{
    double sum = 0.0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            sum += p.getRed() + p.getGreen() + p.getBlue();
        }

    return sum / (3.0 * 255.0 * juce::jmax (1, image.getWidth() * image.getHeight()));
}

/** Keeps a picture for people to look at, as name.png in the hosting tests' snapshot folder. */
inline void save (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File (BRINDLEX_SNAPSHOT_DIR).getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace screen_pixels
