/*
 * Supplies what the knob's drawing code needs: the SVG text of each layer, a shared cache of body
 * frames, in-place tinting, and the conversions from angles and screen positions to a frame or a
 * light direction.
 */
#include "KnobArtwork.h"

#include "BrindlexResources.h"

#include <cmath>

// The image is made at the layer's first render, at the knob's size: a knob never painted costs none.
KnobLayer::KnobLayer() = default;

SharedKnobCache::SharedKnobCache() = default;

std::shared_ptr<SharedKnobCache> getSharedKnobCache()
{
    // The weak pointer lets the images go with their last holder, and the next call then starts an
    // empty cache. A static shared pointer would keep them until the process ends.
    static std::weak_ptr<SharedKnobCache> live;

    if (auto cache = live.lock())
        return cache;

    auto cache = std::make_shared<SharedKnobCache>();
    live = cache;
    return cache;
}

namespace KnobArtwork
{
juce::String getLayerSvg (int layerIndex)
{
    struct Resource
    {
        const char* data;
        int size;
    };

    // The order here is the layer index, so it must not change on its own; an index outside 0..3
    // gives an empty string.
    const Resource resources[] = {
        { BrindlexResources::knob_track_svg, BrindlexResources::knob_track_svgSize },
        { BrindlexResources::knob_svg, BrindlexResources::knob_svgSize },
        { BrindlexResources::knob_highlights_svg, BrindlexResources::knob_highlights_svgSize },
        { BrindlexResources::knob_highlights_rot_svg, BrindlexResources::knob_highlights_rot_svgSize },
    };

    if (! juce::isPositiveAndBelow (layerIndex, (int) std::size (resources)))
        return {};

    return juce::String::fromUTF8 (resources[layerIndex].data, resources[layerIndex].size);
}

void tint (juce::Image& image, juce::Colour colour)
{
    if (! image.isValid())
        return;

    // In HSB every channel scales with brightness, so the tinted pixel is the
    // colour at full brightness scaled by the pixel's brightness; premultiplied,
    // that brightness times alpha is simply the largest channel.
    const auto full = colour.withBrightness (1.0f);
    const auto fr = (juce::uint32) full.getRed(), fg = (juce::uint32) full.getGreen(), fb = (juce::uint32) full.getBlue();

    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

    // The loop reads each pixel as premultiplied ARGB, so an image in another format is left
    // untouched.
    if (data.pixelFormat != juce::Image::ARGB)
        return;

    for (int y = 0; y < data.height; ++y)
    {
        auto* row = reinterpret_cast<juce::PixelARGB*> (data.getLinePointer (y));

        for (int x = 0; x < data.width; ++x)
        {
            auto& p = row[x];
            const auto a = p.getAlpha();

            if (a == 0)
                continue;

            // Adding 127 rounds the division to nearest. Tinting a pixel of alpha 200 and channels
            // 100 with pure red gives m = 100 and the channels 100, 0, 0. No channel can exceed m,
            // and m is at most alpha, so the pixel stays validly premultiplied.
            const auto m = (juce::uint32) juce::jmax (p.getRed(), p.getGreen(), p.getBlue());
            p.setARGB (a, (juce::uint8) ((fr * m + 127) / 255), (juce::uint8) ((fg * m + 127) / 255), (juce::uint8) ((fb * m + 127) / 255));
        }
    }
}

int frameForAngle (float angle) noexcept
{
    constexpr auto pi = juce::MathConstants<float>::pi;
    // Undoes angleForValue and spreads the value over the frames: 0.25 has the angle 1.625 pi,
    // which gives 31.75 and so frame 32.
    const auto f = (angle - 1.25f * pi) / (1.5f * pi) * 127.0f;

    // A NaN or infinite angle must be caught before rounding, which needs a finite number; angles
    // outside the sweep are clamped to the first or last frame.
    if (! std::isfinite (f))
        return 0;

    return juce::jlimit (0, SharedKnobCache::numFrames - 1, juce::roundToInt (f));
}

float highlightRotation (juce::Rectangle<int> displayArea, juce::Rectangle<int> knob) noexcept
{
    // Both rectangles must use the same coordinates. Passing dx first makes 0 point straight up
    // and positive angles turn clockwise: a knob centred 100 right of the area's middle and 100
    // below its top gives atan2 (-100, 100), an eighth of a turn to the left.
    const auto dx = (float) (displayArea.getX() + displayArea.getWidth() / 2) - (float) (knob.getX() + knob.getWidth() / 2);
    const auto dy = (float) (knob.getY() + knob.getHeight() / 2) - (float) displayArea.getY();
    return std::atan2 (dx, dy);
}
} // namespace KnobArtwork
