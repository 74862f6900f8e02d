#include "EdgeFadeFilter.h"

#include "parameters/MySharedData.h"
#include "ui/foundation/FrameBlit.h"
#include "ui/foundation/PixelRows.h"

namespace
{
using RectangleClip = juce::RenderingHelpers::ClipRegions<juce::RenderingHelpers::SoftwareRendererSavedState>::RectangleListRegion;

/** Lays the masked image over what g renders into, when g is the software renderer of an
    ARGB image at full opacity, with a clip of rectangles and a transform that the framework
    would draw the image through untransformed; returns false and draws nothing otherwise. */
bool maskedOverTarget (juce::Graphics& g, const juce::Image& image, const juce::Image& mask)
{
    auto* target = frame_blit::softwareStateOf (g);

    if (target == nullptr || image.getFormat() != juce::Image::ARGB || mask.getFormat() != juce::Image::SingleChannel
        || mask.getWidth() != image.getWidth() || mask.getHeight() != image.getHeight())
        return false;

    auto& state = *target;

    if (state.image.getFormat() != juce::Image::ARGB || state.fillType.colour.getAlpha() != 255)
        return false;

    // The same test as the framework's image draw: a translation within 1/8 pixel of whole
    // pixels is drawn as a plain copy at the rounded position (after a scale and its inverse).
    const auto t = state.transform.getTransformWith ({});

    constexpr float tolerance = 0.002f;

    if (! (std::abs (t.mat01) < tolerance && std::abs (t.mat10) < tolerance && std::abs (t.mat00 - 1.0f) < tolerance && std::abs (t.mat11 - 1.0f) < tolerance))
        return false;

    auto tx = (int) (t.getTranslationX() * 256.0f);
    auto ty = (int) (t.getTranslationY() * 256.0f);

    if (state.interpolationQuality != juce::Graphics::lowResamplingQuality && ((tx | ty) & 224) != 0)
        return false;

    if (state.clip == nullptr)
        return true; // nothing is visible

    const auto* clip = dynamic_cast<const RectangleClip*> (state.clip.get());

    if (clip == nullptr)
        return false;

    const juce::Point<int> position ((tx + 128) >> 8, (ty + 128) >> 8);
    const auto placed = image.getBounds() + position;
    const auto area = placed.getIntersection (state.image.getBounds());

    if (area.isEmpty())
        return true;

    const juce::Image::BitmapData to (state.image, area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData from (image, area.getX() - placed.getX(), area.getY() - placed.getY(), area.getWidth(), area.getHeight());
    const juce::Image::BitmapData masks (mask, area.getX() - placed.getX(), area.getY() - placed.getY(), area.getWidth(), area.getHeight());

    if (to.pixelStride != 4 || from.pixelStride != 4 || masks.pixelStride != 1)
        return false;

    for (auto r : clip->clip)
    {
        r = r.getIntersection (area) - area.getPosition();

        for (int y = r.getY(); y < r.getBottom(); ++y)
            pixel_rows::maskedOver (reinterpret_cast<uint32_t*> (to.getPixelPointer (r.getX(), y)),
                           reinterpret_cast<const uint32_t*> (from.getPixelPointer (r.getX(), y)),
                           masks.getPixelPointer (r.getX(), y),
                           r.getWidth());
    }

    return true;
}
} // namespace

void drawSoftEdgeImage (juce::Image& image)
{
    image.clear (image.getBounds());
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);

    for (int i = 0; i < 10; ++i)
    {
        const auto opacity = std::pow ((float) (i + 1) / 10.0f, 2.0f);
        const auto inset = 1.5f * (float) i;
        const auto size = 128.0f - 3.0f * (float) i;
        g.setOpacity (opacity);
        g.fillRoundedRectangle (inset, inset, size, size, 24.0f - (float) i);
    }
}

EdgeFadeFilter::EdgeFadeFilter (float fadeAmount)
    : amount (fadeAmount), sharedData (getSharedData())
{
}

EdgeFadeFilter::~EdgeFadeFilter() = default;

int EdgeFadeFilter::borderFor (int w, int h, float fadeAmount) noexcept
{
    return juce::jmin ((int) ((float) w * fadeAmount), (int) ((float) h * fadeAmount), 40);
}

void EdgeFadeFilter::multiplyByMask (juce::Image& image, const juce::Image& maskImage)
{
    const auto w = juce::jmin (image.getWidth(), maskImage.getWidth());
    const auto h = juce::jmin (image.getHeight(), maskImage.getHeight());
    const juce::Image::BitmapData pixels (image, 0, 0, w, h, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData masks (maskImage, 0, 0, w, h);

    if (pixels.pixelStride != 4 || masks.pixelStride != 1)
        return;

    for (int y = 0; y < h; ++y)
    {
        auto* row = reinterpret_cast<juce::uint32*> (pixels.getLinePointer (y));
        const auto* m = masks.getLinePointer (y);

        for (int x = 0; x < w; ++x)
        {
            const auto k = (juce::uint32) m[x];

            if (k == 255)
                continue;

            // Two bytes per 32-bit lane: (k + 1) x v stays below 0x10000, so lanes never carry.
            const auto p = row[x];
            const auto f = k == 0 ? 0u : k + 1;
            const auto rb = (((p & 0x00ff00ffu) * f) >> 8) & 0x00ff00ffu;
            const auto ag = (((p >> 8) & 0x00ff00ffu) * f) & 0xff00ff00u;
            row[x] = rb | ag;
        }
    }
}

void EdgeFadeFilter::drawMask (int w, int h)
{
    cachedWidth = w;
    cachedHeight = h;
    cachedAmount = amount;
    mask = juce::Image (juce::Image::SingleChannel, w, h, true);

    const auto& soft = sharedData->edgeFadeImage;

    if (! soft.isValid())
        return;

    const auto b = borderFor (w, h, amount);
    juce::Graphics g (mask);

    auto slice = [&] (int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh)
    {
        if (dw > 0 && dh > 0)
            g.drawImage (soft, dx, dy, dw, dh, sx, sy, sw, sh);
    };

    slice (0, 0, b, b, 0, 0, 16, 16);
    slice (w - b, 0, b, b, 112, 0, 16, 16);
    slice (0, h - b, b, b, 0, 112, 16, 16);
    slice (w - b, h - b, b, b, 112, 112, 16, 16);
    slice (b, 0, w - 2 * b, b, 16, 0, 96, 16);
    slice (b, h - b, w - 2 * b, b, 16, 112, 96, 16);
    slice (0, b, b, h - 2 * b, 0, 16, 16, 96);
    slice (w - b, b, b, h - 2 * b, 112, 16, 16, 96);
    slice (b, b, w - 2 * b, h - 2 * b, 16, 16, 96, 96);
}

const juce::Image& EdgeFadeFilter::getMaskFor (int w, int h)
{
    if (w != cachedWidth || h != cachedHeight || amount != cachedAmount || ! mask.isValid())
        drawMask (w, h);

    return mask;
}

void EdgeFadeFilter::applyEffect (juce::Image& source, juce::Graphics& dest, float, float)
{
    const auto& m = getMaskFor (source.getWidth(), source.getHeight());

    // Straight into the target where it can be reached: the bytes of the masked copy drawn
    // over it, in one pass and without the copy.
    if (maskedOverTarget (dest, source, m))
        return;

    // Elsewhere through a kept copy, so that a frame allocates nothing.
    if (faded.getWidth() != source.getWidth() || faded.getHeight() != source.getHeight() || faded.getFormat() != source.getFormat())
        faded = juce::Image (source.getFormat(), source.getWidth(), source.getHeight(), false);

    frame_blit::copyPixels (source, faded);
    multiplyByMask (faded, m);
    dest.drawImageAt (faded, 0, 0);
}
