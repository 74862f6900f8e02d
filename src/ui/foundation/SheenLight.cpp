#include "SheenLight.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace sheen_light
{
namespace
{
struct Tap
{
    int first, second;
    uint32_t weight; // of second, 0..256
    bool inside;
};

/** For each target column (or row), the two sheen pixels its centre falls between. */
std::vector<Tap> tapsFor (int targetSize, float start, float length, int sourceSize)
{
    std::vector<Tap> taps ((size_t) targetSize);
    const auto step = (float) sourceSize / length;

    for (int i = 0; i < targetSize; ++i)
    {
        const auto centre = (float) i + 0.5f;
        auto& t = taps[(size_t) i];
        t.inside = centre >= start && centre < start + length;
        const auto at = juce::jlimit (0.0f, (float) (sourceSize - 1), (centre - start) * step - 0.5f);
        t.first = juce::jmin ((int) at, sourceSize - 1);
        t.second = juce::jmin (t.first + 1, sourceSize - 1);
        t.weight = (uint32_t) juce::roundToInt ((at - (float) t.first) * 256.0f);
    }

    return taps;
}

/** a towards b by w / 256, all four premultiplied channels at once. */
inline uint32_t mix (uint32_t a, uint32_t b, uint32_t w) noexcept
{
    const auto keep = 256u - w;
    const auto rb = (((a & 0x00ff00ffu) * keep + (b & 0x00ff00ffu) * w) >> 8) & 0x00ff00ffu;
    const auto ag = (((a >> 8) & 0x00ff00ffu) * keep + ((b >> 8) & 0x00ff00ffu) * w) & 0xff00ff00u;
    return rb | ag;
}

/** White at alpha k laid over p with the framework's premultiplied blend. */
inline uint32_t addWhite (uint32_t p, uint32_t k) noexcept
{
    const auto keep = 256u - k;
    const auto spread = k * 0x00010001u;
    const auto rb = (((p & 0x00ff00ffu) * keep) >> 8 & 0x00ff00ffu) + spread;
    const auto ag = (((p >> 8) & 0x00ff00ffu) * keep >> 8 & 0x00ff00ffu) + spread;
    return rb | (ag << 8);
}
} // namespace

void compose (const juce::Image& sheen, juce::Rectangle<float> area, const juce::Image& grain, float grainScale, float grainOpacity,
              juce::Image& target)
{
    jassert (target.getFormat() == juce::Image::ARGB && sheen.getFormat() == juce::Image::ARGB);

    const juce::Image::BitmapData to (target, juce::Image::BitmapData::writeOnly);
    const juce::Image::BitmapData from (sheen, juce::Image::BitmapData::readOnly);
    auto columns = tapsFor (to.width, area.getX(), area.getWidth(), from.width);

    // Columns outside the area mix the zero kept after the blended row: no branch per pixel.
    for (auto& c : columns)
        if (! c.inside)
            c = { from.width, from.width, 0u, false };
    const auto rows = tapsFor (to.height, area.getY(), area.getHeight(), from.height);

    const bool grained = grain.isValid() && grain.getFormat() == juce::Image::SingleChannel && grainOpacity > 0.0f;
    const juce::Image::BitmapData grainData (grained ? grain : sheen, juce::Image::BitmapData::readOnly);
    // The framework's tiled fill at this opacity: its alpha level plus one, scaled by 256.
    const auto grainLevel = (uint32_t) juce::roundToInt (grainOpacity * 255.0f) + 1u;
    std::vector<int> grainColumns (grained ? (size_t) to.width : 0u);

    for (size_t x = 0; x < grainColumns.size(); ++x)
        grainColumns[x] = ((int) (((float) x + 0.5f) / grainScale) % grainData.width) * grainData.pixelStride;

    // Rows first: each target row mixes its two sheen rows once, then every pixel mixes two
    // neighbours of that one row.
    std::vector<uint32_t> blended ((size_t) from.width + 1, 0u);

    for (int y = 0; y < to.height; ++y)
    {
        auto* out = reinterpret_cast<uint32_t*> (to.getLinePointer (y));
        const auto& r = rows[(size_t) y];

        if (! r.inside)
        {
            std::fill (out, out + to.width, 0u);
        }
        else
        {
            const auto* top = reinterpret_cast<const uint32_t*> (from.getLinePointer (r.first));
            const auto* bottom = reinterpret_cast<const uint32_t*> (from.getLinePointer (r.second));

            for (int x = 0; x < from.width; ++x)
                blended[(size_t) x] = mix (top[x], bottom[x], r.weight);

            for (int x = 0; x < to.width; ++x)
            {
                const auto& c = columns[(size_t) x];
                out[x] = mix (blended[(size_t) c.first], blended[(size_t) c.second], c.weight);
            }
        }

        // No grain leaves a pixel as it is (k = 0), so this needs no branch either.
        if (grained)
        {
            const auto* g = grainData.getLinePointer ((int) (((float) y + 0.5f) / grainScale) % grainData.height);

            for (int x = 0; x < to.width; ++x)
                out[x] = addWhite (out[x], ((uint32_t) g[grainColumns[(size_t) x]] * grainLevel) >> 8);
        }
    }
}
} // namespace sheen_light
