#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdlib>

namespace testing_support
{
/** The largest difference of any stored byte of two images of the same size and format
    (premultiplied, as the renderer keeps them). */
inline int largestByteDifference (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    int worst = 0;

    for (int y = 0; y < da.height; ++y)
        for (int x = 0; x < da.width * da.pixelStride; ++x)
            worst = juce::jmax (worst, std::abs ((int) da.getLinePointer (y)[x] - (int) db.getLinePointer (y)[x]));

    return worst;
}
} // namespace testing_support
