#include "EdgeFadeFilter.h"

#include "parameters/MySharedData.h"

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
    auto faded = source.createCopy();
    multiplyByMask (faded, getMaskFor (source.getWidth(), source.getHeight()));
    dest.drawImageAt (faded, 0, 0);
}
