#include "EdgeFadeFilter.h"

#include "parameters/MySharedData.h"

#include <cstring>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
/** (c * k) >> 8 for the four channels of a pixel, k in 0..256: the channels stay apart in
    16-bit halves, so they never carry into one another. */
inline juce::uint32 scalePixel (juce::uint32 p, juce::uint32 k) noexcept
{
    return ((((p & 0x00ff00ffu) * k) >> 8) & 0x00ff00ffu) | ((((p >> 8) & 0x00ff00ffu) * k) & 0xff00ff00u);
}

/** The mask's rule for a value m: 0 clears, 255 keeps, any other scales by (m + 1) / 256. */
inline juce::uint32 maskFactor (juce::uint32 m) noexcept
{
    return m == 0 ? 0u : m + 1;
}

/** The framework's clamp of two 9-bit channel sums held in the low bytes of 16-bit halves. */
inline juce::uint32 clampPair (juce::uint32 x) noexcept
{
    return (x | (0x01000100u - ((x >> 8) & 0x00ff00ffu))) & 0x00ff00ffu;
}

/** s laid over d as the framework blends one premultiplied pixel onto another. */
inline juce::uint32 overPixel (juce::uint32 d, juce::uint32 s) noexcept
{
    const auto keep = 256u - (s >> 24);
    const auto rb = (s & 0x00ff00ffu) + ((((d & 0x00ff00ffu) * keep) >> 8) & 0x00ff00ffu);
    const auto ag = ((s >> 8) & 0x00ff00ffu) + (((((d >> 8) & 0x00ff00ffu) * keep) >> 8) & 0x00ff00ffu);
    return clampPair (rb) | (clampPair (ag) << 8);
}

/** dst = (src scaled by the mask) laid over dst: the bytes of a masked copy drawn with the
    framework's blend, without the copy. */
void maskedOverRow (juce::uint32* dst, const juce::uint32* src, const juce::uint8* mask, int n) noexcept
{
    int i = 0;

#if defined (__SSE2__)
    const auto zero = _mm_setzero_si128();
    const auto one = _mm_set1_epi16 (1);
    const auto full = _mm_set1_epi16 (256);
    const auto ones = _mm_set1_epi8 (-1);

    for (; i + 4 <= n; i += 4)
    {
        juce::int32 maskBytes;
        std::memcpy (&maskBytes, mask + i, sizeof (maskBytes));

        if (maskBytes == 0)
            continue; // all four cleared: nothing to lay over

        auto s = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (src + i));
        const bool keepAll = maskBytes == -1;

        if (keepAll)
        {
            // The opaque middle of a frame is copied as it is.
            if ((_mm_movemask_epi8 (_mm_cmpeq_epi8 (s, ones)) & 0x8888) == 0x8888)
            {
                _mm_storeu_si128 (reinterpret_cast<__m128i*> (dst + i), s);
                continue;
            }

            if (_mm_movemask_epi8 (_mm_cmpeq_epi8 (s, zero)) == 0xffff)
                continue;
        }

        auto sLo = _mm_unpacklo_epi8 (s, zero);
        auto sHi = _mm_unpackhi_epi8 (s, zero);

        if (! keepAll)
        {
            auto m = _mm_cvtsi32_si128 (maskBytes);
            m = _mm_unpacklo_epi8 (m, m);
            m = _mm_unpacklo_epi16 (m, m); // each mask byte four times
            auto mLo = _mm_unpacklo_epi8 (m, zero);
            auto mHi = _mm_unpackhi_epi8 (m, zero);
            // m + 1, except 0 for m = 0
            mLo = _mm_add_epi16 (mLo, _mm_add_epi16 (one, _mm_cmpeq_epi16 (mLo, zero)));
            mHi = _mm_add_epi16 (mHi, _mm_add_epi16 (one, _mm_cmpeq_epi16 (mHi, zero)));
            sLo = _mm_srli_epi16 (_mm_mullo_epi16 (sLo, mLo), 8);
            sHi = _mm_srli_epi16 (_mm_mullo_epi16 (sHi, mHi), 8);
        }

        const auto d = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (dst + i));
        const auto alphaLo = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (sLo, _MM_SHUFFLE (3, 3, 3, 3)), _MM_SHUFFLE (3, 3, 3, 3));
        const auto alphaHi = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (sHi, _MM_SHUFFLE (3, 3, 3, 3)), _MM_SHUFFLE (3, 3, 3, 3));
        const auto lo = _mm_add_epi16 (sLo, _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (d, zero), _mm_sub_epi16 (full, alphaLo)), 8));
        const auto hi = _mm_add_epi16 (sHi, _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (d, zero), _mm_sub_epi16 (full, alphaHi)), 8));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dst + i), _mm_packus_epi16 (lo, hi));
    }
#endif

    for (; i < n; ++i)
        if (mask[i] != 0)
            dst[i] = overPixel (dst[i], scalePixel (src[i], mask[i] == 255 ? 256u : maskFactor (mask[i])));
}

using SavedState = juce::RenderingHelpers::SoftwareRendererSavedState;
using StateStack = juce::RenderingHelpers::SavedStateStack<SavedState>;
using StackBase = juce::RenderingHelpers::StackBasedLowLevelGraphicsContext<SavedState>;
using RectangleClip = juce::RenderingHelpers::ClipRegions<SavedState>::RectangleListRegion;

/** The software renderer keeps its current state in a protected member; a pointer to that
    member taken through a derived class reads it without constructing anything. */
struct StateAccess : StackBase
{
    static constexpr StateStack StackBase::*member = &StateAccess::stack;
};

/** Lays the masked image over what g renders into, when g is the software renderer of an
    ARGB image at full opacity, with a clip of rectangles and a transform that the framework
    would draw the image through untransformed; returns false and draws nothing otherwise. */
bool maskedOverTarget (juce::Graphics& g, const juce::Image& image, const juce::Image& mask)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());

    if (renderer == nullptr || image.getFormat() != juce::Image::ARGB || mask.getFormat() != juce::Image::SingleChannel
        || mask.getWidth() != image.getWidth() || mask.getHeight() != image.getHeight())
        return false;

    auto& stack = static_cast<StackBase&> (*renderer).*StateAccess::member;
    auto& state = *stack;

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
            maskedOverRow (reinterpret_cast<juce::uint32*> (to.getPixelPointer (r.getX(), y)),
                           reinterpret_cast<const juce::uint32*> (from.getPixelPointer (r.getX(), y)),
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

    {
        const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (faded, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < from.height; ++y)
            std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) (from.width * from.pixelStride));
    }

    multiplyByMask (faded, m);
    dest.drawImageAt (faded, 0, 0);
}
