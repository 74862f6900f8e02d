/*
 * Paints the same glow twice over the same background, once directly with drawGlowBackground and
 * once through CachedGlow, and compares the two pictures channel by channel. One cache is kept
 * through a series of sizes and colours, so a stale picture from an earlier step would show as a
 * difference.
 */
#include "ui/controls/ControlTestSupport.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/CachedGlow.h"
#include "ui/graphs/PanelPainting.h"

#include <gtest/gtest.h>

namespace cached_glow_tests
{
namespace
{
/** The largest difference of any channel of any pixel. */
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    int worst = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);

            for (auto [u, v] : { std::pair { p.getRed(), q.getRed() }, { p.getGreen(), q.getGreen() }, { p.getBlue(), q.getBlue() }, { p.getAlpha(), q.getAlpha() } })
                worst = std::max (worst, std::abs ((int) u - (int) v));
        }

    return worst;
}

juce::Image painted (juce::Component& c, const std::function<void (juce::Graphics&)>& glow)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    // An opaque ground makes the blending itself part of the comparison and keeps alpha at 255, so
    // reading the colours back loses nothing to translucency.
    g.fillAll (juce::Colour (0xff203040));
    glow (g);
    return image;
}
} // namespace

TEST (CachedGlow, BlendsWhatTheGlowDrawsAndFollowsSizeAndColour)
{
    testing_support::ScopedDefaultStyleSheet sheet;
    juce::Component c;
    CachedGlow cache;

    struct Step
    {
        int w, h;
        juce::Colour control;
    };

    // A new size or colour redraws the cached glow; the same one reuses it.
    for (const auto& s : { Step { 200, 100, juce::Colours::olive }, Step { 200, 100, juce::Colours::olive }, Step { 90, 300, juce::Colours::olive },
                           Step { 90, 300, juce::Colours::white } })
    {
        c.setSize (s.w, s.h);
        c.setColour (StyleSheet::controlColourId, s.control);
        const auto direct = painted (c, [&] (juce::Graphics& g) { drawGlowBackground (g, c); });
        const auto cached = painted (c, [&] (juce::Graphics& g) { cache.draw (g, c); });
        // One level of difference is allowed for the rounding of blending through an intermediate
        // image.
        EXPECT_LE (largestDifference (direct, cached), 1) << s.w << " x " << s.h;
    }
}

} // namespace cached_glow_tests
