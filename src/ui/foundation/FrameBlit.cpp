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
    static constexpr StateStack StackBase::*member = &StateAccess::stack;
};

} // namespace

SavedState* softwareStateOf (juce::Graphics& g)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());

    if (renderer == nullptr)
        return nullptr;

    auto& stack = static_cast<StackBase&> (*renderer).*StateAccess::member;
    return &*stack;
}

bool blendOver (juce::Graphics& g, const juce::Image& image, juce::Point<int> position)
{
    auto* state = softwareStateOf (g);

    if (state == nullptr || ! state->transform.isOnlyTranslated || image.getFormat() != juce::Image::ARGB
        || state->image.getFormat() != juce::Image::ARGB || state->fillType.colour.getAlpha() != 255)
        return false;

    if (state->clip == nullptr)
        return true; // nothing is visible

    const auto* clip = dynamic_cast<const RectangleClip*> (state->clip.get());

    if (clip == nullptr)
        return false;

    const auto placed = image.getBounds() + position + state->transform.offset;
    const auto area = placed.getIntersection (state->image.getBounds());

    if (area.isEmpty())
        return true;

    const juce::Image::BitmapData to (state->image, area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData from (image, area.getX() - placed.getX(), area.getY() - placed.getY(), area.getWidth(), area.getHeight());

    if (to.pixelStride != 4 || from.pixelStride != 4)
        return false;

    for (auto r : clip->clip)
    {
        r = r.getIntersection (area) - area.getPosition();

        for (int y = r.getY(); y < r.getBottom(); ++y)
            pixel_rows::over (reinterpret_cast<uint32_t*> (to.getPixelPointer (r.getX(), y)),
                              reinterpret_cast<const uint32_t*> (from.getPixelPointer (r.getX(), y)),
                              r.getWidth());
    }

    return true;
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
    const auto rowBytes = (size_t) juce::jmin (src.width, dst.width) * (size_t) src.pixelStride;

    for (int y = 0; y < juce::jmin (src.height, dst.height); ++y)
        std::memcpy (dst.getLinePointer (y), src.getLinePointer (y), rowBytes);
}

} // namespace frame_blit
