/*
 * Measures how strongly text stands out from a surface, and shifts a text colour's lightness until
 * it reaches a wanted contrast on every surface given. Candidates are tried in order: the colour
 * as it is, lighter steps, darker steps, then the better of the two extremes.
 */
#include "LegibleText.h"

#include "StyleSheet.h"

#include <cmath>
#include <limits>

namespace
{
float relativeLuminance (juce::Colour c)
{
    auto channel = [] (juce::uint8 v)
    {
        const auto x = (float) v / 255.0f;
        return x <= 0.03928f ? x / 12.92f : std::pow ((x + 0.055f) / 1.055f, 2.4f);
    };

    return 0.2126f * channel (c.getRed()) + 0.7152f * channel (c.getGreen()) + 0.0722f * channel (c.getBlue());
}
} // namespace

float contrastOn (juce::Colour text, juce::Colour surface)
{
    // Translucent text is judged as blended onto the surface. Opaque white on black gives 1.05 /
    // 0.05 = 21.
    const auto a = relativeLuminance (surface.overlaidWith (text));
    const auto b = relativeLuminance (surface);
    return (juce::jmax (a, b) + 0.05f) / (juce::jmin (a, b) + 0.05f);
}

juce::Colour legibleText (juce::Colour text, std::initializer_list<juce::Colour> surfaces, float contrast)
{
    const auto target = contrast > 0.0f ? contrast : StyleSheet::minimumTextContrast;

    auto reads = [&] (juce::Colour c)
    {
        for (auto s : surfaces)
            if (contrastOn (c, s) < target)
                return false;

        // With no surfaces given, the text colour passes unchanged.
        return true;
    };

    if (reads (text))
        return text;

    const auto start = text.getLightness();

    // Lighter is tried first, so it wins even where a darker step would be nearer.
    for (auto l = start; l <= 1.0f; l += 0.01f)
        if (reads (text.withLightness (l)))
            return text.withLightness (l);

    for (auto l = start; l >= 0.0f; l -= 0.01f)
        if (reads (text.withLightness (l)))
            return text.withLightness (l);

    // A surface near mid grey leaves no colour the full contrast: the extreme that comes closest.
    auto worst = [&] (juce::Colour c)
    {
        auto least = std::numeric_limits<float>::max();

        for (auto s : surfaces)
            least = juce::jmin (least, contrastOn (c, s));

        return least;
    };

    const auto white = text.withLightness (1.0f), black = text.withLightness (0.0f);
    // For opaque text on luminance 0.3, white gives 3 and black 7, so black is returned.
    return worst (white) > worst (black) ? white : black;
}
