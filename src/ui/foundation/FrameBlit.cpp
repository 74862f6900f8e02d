/*
 * Blends ARGB images row by row straight into the pixels beneath a juce::Graphics, for the cases
 * where its context is the software renderer. Each draw fetches the renderer's current state,
 * moves the position into target pixels and tries the row blend. That blend answers true when
 * nothing is left to draw, so a fully clipped image counts as done. On false it has touched no
 * pixel, and the framework can draw the whole image without blending twice.
 */
#include "FrameBlit.h"
#include "PixelRows.h"

#include <cstring>

namespace frame_blit
{
namespace
{
using SavedState = juce::RenderingHelpers::SoftwareRendererSavedState;
using StateStack = juce::RenderingHelpers::SavedStateStack<SavedState>;
using StackBase = juce::RenderingHelpers::StackBasedLowLevelGraphicsContext<SavedState>;
using RectangleClip = juce::RenderingHelpers::ClipRegions<SavedState>::RectangleListRegion;

/** The renderer keeps its current state in a protected member; a pointer to that member
    taken through a derived class reads it without constructing anything. */
struct StateAccess : StackBase
{
    // Naming the member through the derived class satisfies protected access, yet the pointer
    // belongs to StackBase and so applies to the real renderer.
    static constexpr StateStack StackBase::*member = &StateAccess::stack;
};

} // namespace

SavedState* softwareStateOf (juce::Graphics& g)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());

    if (renderer == nullptr)
        return nullptr;

    auto& stack = static_cast<StackBase&> (*renderer).*StateAccess::member;
    // Borrowed from the renderer's own stack: use it for the draw at hand and don't keep it.
    return &*stack;
}

namespace
{
/** The vector blend of image at a position in the target's pixels, under the state's clip. */
bool blendAtDevice (SavedState& state, const juce::Image& image, juce::Point<int> devicePosition)
{
    // The row blend takes no opacity factor, so a fill alpha below 255 must go back to the
    // framework.
    if (image.getFormat() != juce::Image::ARGB || state.image.getFormat() != juce::Image::ARGB || state.fillType.colour.getAlpha() != 255)
        return false;

    if (state.clip == nullptr)
        return true; // nothing is visible

    const auto* clip = dynamic_cast<const RectangleClip*> (state.clip.get());

    if (clip == nullptr)
        return false;

    const auto placed = image.getBounds() + devicePosition;
    // Trims the image to the target. A 100 by 50 image at (-10, 5) on a 200 by 200 target leaves
    // (0, 5, 90, 50), read from the image's column 10.
    const auto area = placed.getIntersection (state.image.getBounds());

    if (area.isEmpty())
        return true;

    const juce::Image::BitmapData to (state.image, area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData from (image, area.getX() - placed.getX(), area.getY() - placed.getY(), area.getWidth(), area.getHeight());

    if (to.pixelStride != 4 || from.pixelStride != 4)
        return false;

    for (auto r : clip->clip)
    {
        // Both bitmaps start at area's corner, so the clip rectangle is made relative to it; one
        // that misses area has no rows.
        r = r.getIntersection (area) - area.getPosition();

        for (int y = r.getY(); y < r.getBottom(); ++y)
            pixel_rows::over (reinterpret_cast<uint32_t*> (to.getPixelPointer (r.getX(), y)),
                              reinterpret_cast<const uint32_t*> (from.getPixelPointer (r.getX(), y)),
                              r.getWidth());
    }

    return true;
}
} // namespace

bool blendOver (juce::Graphics& g, const juce::Image& image, juce::Point<int> position)
{
    auto* state = softwareStateOf (g);

    return state != nullptr && state->transform.isOnlyTranslated && blendAtDevice (*state, image, position + state->transform.offset);
}

juce::Rectangle<int> deviceAreaOf (juce::Graphics& g, juce::Rectangle<int> area)
{
    auto* state = softwareStateOf (g);

    if (state == nullptr)
        return {};

    const auto& t = state->transform;

    if (t.isOnlyTranslated)
        return area + t.offset;

    if (t.isRotated)
        return {};

    // Edges are rounded, not sizes: at scale 1.25, x 1 with width 3 spans 1.25 to 5, giving 1 to
    // 5.
    return area.toFloat().transformedBy (t.complexTransform).toNearestIntEdges();
}

void drawAtDevicePosition (juce::Graphics& g, const juce::Image& image, juce::Point<int> devicePosition)
{
    auto* state = softwareStateOf (g);
    jassert (state != nullptr);

    if (state == nullptr || blendAtDevice (*state, image, devicePosition))
        return;

    if (state->transform.isOnlyTranslated)
    {
        // drawImageAt adds the offset again, so it comes off first: device x 120 under offset 100
        // is passed as 20.
        g.drawImageAt (image, devicePosition.x - state->transform.offset.x, devicePosition.y - state->transform.offset.y);
        return;
    }

    // Drawn through the inverse of g's transform the image lands on whole pixels; at the
    // lowest quality the framework rounds what float error is left instead of resampling.
    const auto toUser = state->transform.complexTransform.inverted();
    const juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    // g's transform is applied last and cancels toUser, leaving only the device translation.
    g.drawImageTransformed (image, juce::AffineTransform::translation (devicePosition.toFloat()).followedBy (toUser));
}

void drawAt (juce::Graphics& g, const juce::Image& image, juce::Point<int> position)
{
    if (! blendOver (g, image, position))
        g.drawImageAt (image, position.x, position.y);
}
void copyPixels (const juce::Image& from, juce::Image& to)
{
    const juce::Image::BitmapData src (from, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst (to, juce::Image::BitmapData::writeOnly);
    // Only pixel bytes are copied, since the two images' line strides may differ.
    const auto rowBytes = (size_t) juce::jmin (src.width, dst.width) * (size_t) src.pixelStride;

    for (int y = 0; y < juce::jmin (src.height, dst.height); ++y)
        std::memcpy (dst.getLinePointer (y), src.getLinePointer (y), rowBytes);
}

} // namespace frame_blit
