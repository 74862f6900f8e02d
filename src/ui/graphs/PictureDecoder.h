#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

/** Decodes PNG and JPEG pictures that may come from anywhere (web downloads).

    The framework's decoders let the libraries continue after a fatal error, which
    crashes on a corrupt file; these report every error as an invalid image. A
    picture whose header declares a side above maxSide is refused before anything
    is allocated for it.
*/
namespace PictureDecoder
{
constexpr int maxSide = 8192;

/** The sides a PNG or JPEG header declares; nothing for other or unreadable data. */
std::optional<juce::Rectangle<int>> readDeclaredSize (const void* data, size_t size);

/** The picture, or an invalid image for other formats, damaged data or sides above maxSide. */
juce::Image decode (const void* data, size_t size);
} // namespace PictureDecoder
