/*
 * Draws small scenes whose legibility faults are known beforehand and checks that the layout check
 * reports those kinds and no others. Each scene is a pair of paint functions given to a parent
 * component and its child, which is then captured and checked; findings are reduced to their kinds
 * before comparison. Further tests cover what an allowance leaves standing and how contrast is
 * computed and measured. Texts use a face from the style sheet that the test class holds, so the
 * sheet has to exist before a scene is built.
 */
#include "LayoutCheck.h"

#include "ui/controls/ControlTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
/** A component that paints what a case gives it, with a child that paints too. */
struct Fixture : public juce::Component
{
    // Either may stay empty, in which case that component adds no text of its own.
    std::function<void (juce::Graphics&)> paintParent, paintChild;

    struct Child : public juce::Component
    {
        // Points at the parent's paintChild rather than holding a copy, so a function assigned
        // after construction is the one painted. It must be set before the first paint, which
        // dereferences it unchecked.
        std::function<void (juce::Graphics&)>* painter = nullptr;
        void paint (juce::Graphics& g) override { if (*painter) (*painter) (g); }
    } child;

    Fixture()
    {
        child.painter = &paintChild;
        addAndMakeVisible (child);
        // The cases depend on this place: the child covers x 100 to 180 and y 20 to 50 of the
        // parent, and paints after it. The parent's "24" at (110, 25), 40 by 20, therefore lies
        // wholly beneath the child's fill.
        child.setBounds (100, 20, 80, 30);
        setSize (240, 120);
    }

    void paint (juce::Graphics& g) override
    {
        // An opaque ground gives the contrast measurement known pixels: the light text stands out
        // from it, while 0xff3a3a3a reaches only about 1.4:1.
        g.fillAll (juce::Colour (0xff202020));

        if (paintParent)
            paintParent (g);
    }
};

struct Case
{
    const char* name;
    std::function<void (juce::Graphics&)> parent, child;
    std::vector<juce::String> kinds; // what the check must find, in any order; empty: nothing
};

// Reduces findings to a sorted list of distinct kinds, so two "cut" findings compare equal to one
// expected "cut". Sorting comes first because std::unique drops only adjacent duplicates.
std::vector<juce::String> kindsOf (const std::vector<layout_check::Finding>& findings)
{
    std::vector<juce::String> kinds;

    for (const auto& f : findings)
        kinds.push_back (f.kind);

    std::sort (kinds.begin(), kinds.end());
    kinds.erase (std::unique (kinds.begin(), kinds.end()), kinds.end());
    return kinds;
}

class LayoutCheck : public ::testing::Test
{
protected:
    // Lives as long as one test, since GoogleTest builds a new fixture object for each.
    testing_support::ScopedDefaultStyleSheet styleSheet;
};

TEST_F (LayoutCheck, FindsEachWayATextCanBeUnreadableAndNothingInACleanPanel)
{
    const auto light = juce::Colour (0xffe8e8e8);
    const auto face = styleSheet.get().withProductFace (juce::Font (14.0f));

    auto text = [face] (juce::Colour c, const juce::String& s, juce::Rectangle<int> r, bool ellipsis = true)
    {
        // Captures by value, because the returned function runs long after this helper's
        // parameters are gone.
        return [=] (juce::Graphics& g)
        {
            g.setFont (face);
            g.setColour (c);
            g.drawText (s, r, juce::Justification::centredLeft, ellipsis);
        };
    };

    // Each fault is drawn so that no second kind appears. "Frequency", for instance, gets a
    // rectangle 100 wide, enough to keep all its letters, but starts at x 40 in a child 80 wide,
    // so it is clipped and not cut.
    const std::vector<Case> cases {
        { "clean", text (light, "Mix", { 10, 10, 60, 20 }), text (light, "Drive", { 0, 0, 80, 30 }), {} },
        { "ellipsised", text (light, "Filter Frequency", { 10, 10, 60, 20 }), {}, { "cut" } },
        { "letters dropped", text (light, "Stutter", { 10, 10, 30, 20 }, false), {}, { "cut" } },
        { "fitted and shortened", [face, light] (juce::Graphics& g)
          { g.setFont (face); g.setColour (light); g.drawFittedText ("AutoMakeup", { 10, 10, 40, 20 }, juce::Justification::centred, 1, 1.0f); },
          {}, { "cut" } },
        { "two texts on one place", [face, light] (juce::Graphics& g)
          { g.setFont (face); g.setColour (light); g.drawText ("10k", 10, 60, 40, 20, juce::Justification::centredLeft);
            // Starts 10 pixels right of "10k" on the same line, so the glyphs collide.
            g.drawText ("15k", 20, 60, 40, 20, juce::Justification::centredLeft); },
          {}, { "overlap" } },
        { "two texts run together", [face, light] (juce::Graphics& g)
          { g.setFont (face); g.setColour (light); g.drawText ("Filter", 10, 60, 60, 20, juce::Justification::centredRight);
            // "Filter" is set flush right against x 70 and "Mode" flush left from it, so they
            // touch without lying over each other.
            g.drawText ("Mode", 70, 60, 40, 20, juce::Justification::centredLeft); },
          {}, { "crowded" } },
        { "beyond its component", {}, text (light, "Frequency", { 40, 0, 100, 30 }, false), { "clipped" } },
        { "faint", text (juce::Colour (0xff3a3a3a), "Mix", { 10, 10, 60, 20 }), {}, { "contrast" } },
        { "painted over", text (light, "24", { 110, 25, 40, 20 }), [] (juce::Graphics& g) { g.fillAll (juce::Colour (0xff505050)); }, { "covered" } },
        { "turned", [face, light] (juce::Graphics& g)
          { g.setFont (face); g.setColour (light);
            // A quarter turn about (40, 60) moves the text's centre from (50, 60) to (40, 50),
            // still inside the parent and clear of the child.
            g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 40.0f, 60.0f));
            g.drawText ("Q", 30, 50, 40, 20, juce::Justification::centred); },
          {}, { "turned" } },
        { "no glyph", text (light, juce::String::charToString ((juce::juce_wchar) 0x10fffd), { 10, 10, 60, 20 }), {}, { "missing glyph" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Fixture fixture;
        fixture.paintParent = c.parent;
        fixture.paintChild = c.child;

        // The same kinds must come out at both densities, so a threshold that depended on rendered
        // pixels would show up here.
        for (const float scale : { 1.0f, 2.0f })
        {
            const auto cap = layout_check::capture (fixture, scale);
            const auto findings = layout_check::check (cap);
            // Sorted to match kindsOf. A case should name each kind once, as repeats are removed
            // from the findings only.
            std::vector<juce::String> expected (c.kinds);
            std::sort (expected.begin(), expected.end());
            EXPECT_EQ (kindsOf (findings), expected) << "at " << scale << "x\n" << layout_check::describe (findings);
        }
    }
}

TEST_F (LayoutCheck, ADeclaredAllowanceCoversOnlyItsKindAndText)
{
    Fixture fixture;
    const auto face = styleSheet.get().withProductFace (juce::Font (14.0f));
    fixture.paintParent = [face] (juce::Graphics& g)
    {
        g.setFont (face);
        g.setColour (juce::Colours::white);
        g.drawText ("A very long preset name", 10, 10, 60, 20, juce::Justification::centredLeft, true);
        g.drawText ("Another long preset name", 10, 40, 60, 20, juce::Justification::centredLeft, true);
    };

    // Both names are too long for 60 pixels, but "A very*" does not match "Another long preset
    // name", so exactly one finding remains.
    const auto findings = layout_check::check (layout_check::capture (fixture, 1.0f), { { "cut", "A very*", "user names end in an ellipsis" } });
    // Stops the test on a wrong count, as front() on an empty list would be undefined.
    ASSERT_EQ (findings.size(), 1u) << layout_check::describe (findings);
    EXPECT_EQ (findings.front().text, "Another long preset name");
}

TEST_F (LayoutCheck, ContrastIsMeasuredAgainstThePixelsBehindTheText)
{
    // Black and white give the largest ratio, (1 + 0.05) / (0 + 0.05) = 21, and a colour against
    // itself gives 1.
    for (const auto& [ink, back, expected] : { std::tuple { 0xffffffffu, 0xff000000u, 21.0f }, std::tuple { 0xff767676u, 0xffffffffu, 4.54f },
                                               std::tuple { 0xff000000u, 0xff000000u, 1.0f } })
        EXPECT_NEAR (layout_check::contrastRatio (juce::Colour (ink), juce::Colour (back)), expected, 0.02f);

    // Grey text on white measures about 4.5:1 on the rendering, at either scale.
    Fixture fixture;
    // At 20 high the text stays below largeTextHeight (26), so it is judged as normal text.
    const auto face = styleSheet.get().withProductFace (juce::Font (20.0f));
    fixture.paintParent = [face] (juce::Graphics& g)
    {
        g.fillAll (juce::Colours::white);
        g.setFont (face);
        g.setColour (juce::Colour (0xff6a6a6a));
        g.drawText ("Threshold", 10, 60, 120, 30, juce::Justification::centredLeft);
    };

    for (const float scale : { 1.0f, 2.0f })
    {
        const auto findings = layout_check::check (layout_check::capture (fixture, scale));
        EXPECT_TRUE (findings.empty()) << layout_check::describe (findings);
    }

    // The same text in a lighter grey, about 2.8:1 on white, must now be reported, and for
    // contrast alone.
    fixture.paintParent = [face] (juce::Graphics& g)
    {
        g.fillAll (juce::Colours::white);
        g.setFont (face);
        g.setColour (juce::Colour (0xff9a9a9a));
        g.drawText ("Threshold", 10, 60, 120, 30, juce::Justification::centredLeft);
    };
    EXPECT_EQ (kindsOf (layout_check::check (layout_check::capture (fixture, 1.0f))), std::vector<juce::String> { "contrast" });
}
} // namespace
