/*
 * Tests how components take, shift and keep the colours they paint with, how often a display
 * repaints, and how its edges fade out. A ColorShiftingComponent derives its colours from its
 * parent's when it is updated, so nested ones have to be updated from the outside inwards. The
 * kept-colour tests compare what a component holds with a fresh findColour() after each change.
 * The repaint tests call handleFrame() with a clock they advance by hand, so the results do not
 * depend on real time. The fade tests draw through an EdgeFadeFilter and look at the resulting
 * pixels, often against a masked copy made step by step.
 */
#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/foundation/ColourChanges.h"
#include "ui/foundation/EdgeFadeFilter.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/foundation/SyncRepaintComponent.h"

#include "parameters/MySharedData.h"
#include "support/ImageBytes.h"

#include <gtest/gtest.h>

#include <functional>

namespace color_shifting_component_tests
{
namespace
{
// The child is added without being made visible and nothing is painted, so its colours move only
// when a test sets them or calls updateShiftedColours().
class ColourShifting : public ::testing::Test
{
protected:
    ColourShifting()
    {
        parent.setLookAndFeel (&sheet);
        parent.addChildComponent (child);
    }

    // The links are undone before the members go, in the order child, parent, sheet, so the parent
    // no longer uses the sheet when the sheet is destroyed.
    ~ColourShifting() override
    {
        parent.removeChildComponent (&child);
        parent.setLookAndFeel (nullptr);
    }

    StyleSheet sheet;
    juce::Component parent;
    ColorShiftingComponent child;
};
} // namespace

TEST_F (ColourShifting, ChildTakesItsParentsColoursShiftedAndStopsWhenCurrent)
{
    child.updateShiftedColours();

    // These colours take the whole shift, brightness included. isColourSpecified() shows that the
    // colour was set on the child itself and not merely found through the look and feel.
    for (int id : { 10021, 10001, 10020, 10000, 10002, 10034, 10031, 10032 })
    {
        EXPECT_TRUE (child.isColourSpecified (id)) << id;
        EXPECT_EQ (child.findColour (id), child.shift (sheet.findColour (id))) << id;
    }

    // Text takes the tint of the level, not its darkening.
    for (int id : { 10006, 10007, (int) juce::Label::textColourId })
    {
        // The hue turn of 0.02 and the saturation factor of 1.01 are the shift a component has
        // before setColourShift() is called.
        const auto parentText = sheet.findColour (id);
        EXPECT_EQ (child.findColour (id), parentText.withRotatedHue (0.02f).withMultipliedSaturation (1.01f)) << id;
    }

    // The highlight comes from the child's own text colour, which is already shifted, and not from
    // the parent's highlight.
    EXPECT_EQ (child.findColour (juce::TextEditor::highlightColourId), child.findColour (10006).withAlpha (0.4f));
    EXPECT_EQ (child.findColour (juce::Label::outlineColourId), juce::Colours::transparentBlack);

    // A new seed reaches the child at its next update; a different shift too.
    sheet.setSeedColour (juce::Colour (0xff903020));
    child.updateShiftedColours();
    EXPECT_EQ (child.findColour (StyleSheet::panelColourId), child.shift (sheet.findColour (StyleSheet::panelColourId)));

    child.setColourShift (0.5f, 1.4f);
    child.updateShiftedColours();
    // setColourShift() changes hue and saturation only, so the brightness factor is still 0.95.
    // The seed is not a text colour and takes it too.
    EXPECT_EQ (child.findColour (StyleSheet::seedColourId), sheet.findColour (StyleSheet::seedColourId).withRotatedHue (0.5f).withMultipliedSaturation (1.4f).withMultipliedBrightness (0.95f));
}

TEST_F (ColourShifting, TextNestedDeepKeepsItsBrightnessWhilePanelsDarken)
{
    // Eight levels below the sheet, as a knob's name in an effect panel inside the editor sits.
    std::vector<std::unique_ptr<ColorShiftingComponent>> levels;
    // Points at the innermost component so far, so each new level becomes the child of the one
    // before and the chain starts below the fixture's child.
    juce::Component* above = &child;

    for (int i = 0; i < 8; ++i)
    {
        levels.push_back (std::make_unique<ColorShiftingComponent>());
        above->addChildComponent (*levels.back());
        above = levels.back().get();
    }

    // Each level reads the colours its parent has at that moment, so the chain is updated from the
    // top down. In another order a level would shift colours its parent is about to replace.
    child.updateShiftedColours();

    for (auto& level : levels)
        level->updateShiftedColours();

    const auto& deepest = *levels.back();
    // The child and the eight levels each darken by 0.95, and 0.95^9 is about 0.63, which is below
    // the limit of 0.7. The text gets a tolerance of 0.02 because colours are rounded to bytes at
    // each level.
    EXPECT_LT (deepest.findColour (StyleSheet::panelColourId).getBrightness(), sheet.findColour (StyleSheet::panelColourId).getBrightness() * 0.7f);
    EXPECT_NEAR (deepest.findColour (juce::Label::textColourId).getBrightness(), sheet.findColour (StyleSheet::textColourId).getBrightness(), 0.02f);

    // Goes from the deepest level up, so each component leaves its holder while both still exist.
    for (auto it = levels.rbegin(); it != levels.rend(); ++it)
        if (auto* holder = (*it)->getParentComponent())
            holder->removeChildComponent (it->get());
}

TEST_F (ColourShifting, NothingIsSetWithoutAParentOrWhenTheShiftedSeedAlreadyMatches)
{
    // No parent: the component keeps what it has.
    ColorShiftingComponent orphan;
    orphan.updateShiftedColours();
    EXPECT_FALSE (orphan.isColourSpecified (StyleSheet::seedColourId));
    EXPECT_FALSE (orphan.isColourSpecified (juce::Label::textColourId));

    // Seed set by hand to the shifted parent seed: left entirely alone, framework colours included.
    child.setColour (StyleSheet::seedColourId, child.shift (sheet.findColour (StyleSheet::seedColourId)));
    // The red is not the parent's shifted panel colour, and yet it survives: a matching seed alone
    // counts as being current and stops the update before anything is set.
    child.setColour (StyleSheet::panelColourId, juce::Colours::red);
    child.updateShiftedColours();
    EXPECT_EQ (child.findColour (StyleSheet::panelColourId), juce::Colours::red);
    EXPECT_FALSE (child.isColourSpecified (juce::Label::textColourId));
    EXPECT_FALSE (child.isColourSpecified (StyleSheet::textColourId));
}

TEST (KeptPaintColours, FollowEveryChangeThatReachesThem)
{
    // A window, a panel in it, and below the panel a part and a framework label that keep
    // what they paint with; each change must reach what they keep by the next read.
    StyleSheet sheet, otherSheet;
    otherSheet.setSeedColour (juce::Colour (0xff20a040));
    // Nothing in this test calls updateShiftedColours(), so the colours come unshifted from a
    // sheet or from a setColour() below.
    ColorShiftingComponent window, panel, otherPanel, part;
    KeepsPaintColours<juce::Label> label;
    window.setLookAndFeel (&sheet);
    window.addChildComponent (panel);
    window.addChildComponent (otherPanel);
    panel.addChildComponent (part);
    panel.addChildComponent (label);
    // Set before the part moves here, so that the move changes the panel colour the part inherits.
    otherPanel.setColour (StyleSheet::panelColourId, juce::Colours::orange);

    // With true as second argument findColour() also looks through the parents; without it only
    // the component itself and its look and feel count. Both kinds are kept separately and checked
    // separately. The reads also leave fresh values in place, which the next change then has to
    // make stale.
    const auto expectCurrent = [&] (const char* after)
    {
        EXPECT_EQ (part.getInheritedPaintColours().panel, part.findColour (StyleSheet::panelColourId, true)) << after;
        EXPECT_EQ (part.getInheritedPaintColours().deep, part.findColour (StyleSheet::deepColourId, true)) << after;
        EXPECT_EQ (part.getPaintColours().panel, part.findColour (StyleSheet::panelColourId)) << after;
        EXPECT_EQ (label.getInheritedPaintColours().panel, label.findColour (StyleSheet::panelColourId, true)) << after;
        EXPECT_EQ (label.getPaintColours().text, label.findColour (StyleSheet::textColourId)) << after;
        EXPECT_EQ (label.getKeptColour (juce::Label::textColourId), label.findColour (juce::Label::textColourId)) << after;
        EXPECT_EQ (label.getKeptColour (juce::Label::backgroundColourId), label.findColour (juce::Label::backgroundColourId)) << after;
    };

    struct Change
    {
        const char* what;
        std::function<void()> make;
        std::function<juce::Colour()> moved; // a kept colour the change must have moved
    };

    // The order matters, since each change starts from the state the earlier ones left. The second
    // takes back the red of the first, and the part that turns blue already sits under the other
    // panel by then.
    const Change changes[] = {
        { "a colour set on the panel above", [&] { panel.setColour (StyleSheet::panelColourId, juce::Colours::red); },
          [&] { return part.getInheritedPaintColours().panel; } },
        { "the panel's colour taken back", [&] { panel.removeColour (StyleSheet::panelColourId); },
          [&] { return label.getInheritedPaintColours().panel; } },
        { "new colours of the window's look and feel, told to the windows",
          [&]
          {
              // The sheet changes first and the window is told afterwards, so anything read again
              // because of the message already finds the new colours.
              sheet.setSeedColour (juce::Colour (0xff903020));
              tellOpenWindowsOfNewColours (sheet, &window);
          },
          [&] { return part.getPaintColours().panel; } },
        { "another look and feel for the window", [&] { window.setLookAndFeel (&otherSheet); },
          [&] { return part.getInheritedPaintColours().deep; } },
        { "the part moved under another panel",
          [&]
          {
              panel.removeChildComponent (&part);
              otherPanel.addChildComponent (part);
          },
          [&] { return part.getInheritedPaintColours().panel; } },
        { "a colour set on the part itself", [&] { part.setColour (StyleSheet::panelColourId, juce::Colours::blue); },
          [&] { return part.getPaintColours().panel; } },
        { "the label's own text colour", [&] { label.setColour (juce::Label::textColourId, juce::Colours::yellow); },
          [&] { return label.getKeptColour (juce::Label::textColourId); } },
        { "the label's own product colour", [&] { label.setColour (StyleSheet::textColourId, juce::Colours::pink); },
          [&] { return label.getPaintColours().text; } },
    };

    expectCurrent ("nothing");

    for (const auto& change : changes)
    {
        // Holds a copy from before the change. Without the comparison below, a change that moved
        // nothing would pass, because the kept and the fresh colour would agree anyway.
        const auto before = change.moved();
        change.make();
        EXPECT_NE (change.moved(), before) << change.what;
        expectCurrent (change.what);
    }

    // One of the changes moved the part, so it has to be taken out of otherPanel, while the label
    // never left panel. The look and feel is taken off last, before the sheets are destroyed.
    otherPanel.removeChildComponent (&part);
    panel.removeChildComponent (&label);
    window.removeChildComponent (&panel);
    window.removeChildComponent (&otherPanel);
    window.setLookAndFeel (nullptr);
}

TEST (KeptPaintColours, StayKeptThroughPaintsThatChangeNothing)
{
    // A part re-derives its shifted colours at each paint; once they are current that must
    // not count as a change, or every kept colour would be read again every frame.
    StyleSheet sheet;
    ColorShiftingComponent window, part;
    window.setLookAndFeel (&sheet);
    window.addChildComponent (part);
    // This first update does set colours, so it has to run before the count is read.
    part.updateShiftedColours();
    part.getInheritedPaintColours();

    const auto count = colourChangeCount();
    part.updateShiftedColours();
    // Setting a colour to the value it already has must not count as a change either.
    part.setColour (StyleSheet::panelColourId, part.findColour (StyleSheet::panelColourId));
    EXPECT_EQ (colourChangeCount(), count);

    window.removeChildComponent (&part);
    window.setLookAndFeel (nullptr);
}

//==============================================================================
namespace
{
// The using declaration makes enableEdgeFade() callable from the tests.
struct Display : public SyncRepaintComponent
{
    using SyncRepaintComponent::enableEdgeFade;
};

/** Ticks of a 60 Hz display, in seconds. */
struct Ticks
{
    double now = 100.0;
    // The returned clock captures this object, so a Ticks must stay where it is and outlive
    // whatever holds the clock. The tests declare it before the display for that reason.
    RepaintClock clock() { return [this] { return now; }; }
    void next() { now += 1.0 / 60.0; }
};

// Takes a display or a proxy alike, as it needs nothing but handleFrame(). Time moves on before
// each frame, so the first entry belongs to one tick after the call and tells whether that frame
// repainted.
template <typename Target>
std::vector<bool> runTicks (Target& target, Ticks& ticks, int n)
{
    std::vector<bool> repainted;

    for (int i = 0; i < n; ++i)
    {
        ticks.next();
        repainted.push_back (target.handleFrame());
    }

    return repainted;
}
} // namespace

TEST (SyncRepaint, SixtyHertzBlanksRepaintEverySecondOneWhileEnabled)
{
    Ticks ticks;
    Display display;
    display.setClock (ticks.clock());
    display.handleFrame(); // the first frame repaints at once

    // One tick after a repaint is 16.7 ms, which is too soon; two ticks are 33.3 ms, which is
    // enough. That makes 30 repaints a second.
    EXPECT_EQ (runTicks (display, ticks, 6), (std::vector<bool> { false, true, false, true, false, true }));

    display.setEnabled (false);
    EXPECT_EQ (runTicks (display, ticks, 4), std::vector<bool> (4, false));

    // A disabled parent stops it too.
    juce::Component parent;
    parent.addChildComponent (display);
    // The display is enabled again before its parent is disabled, so that the parent's state alone
    // is what holds it back.
    display.setEnabled (true);
    parent.setEnabled (false);
    EXPECT_EQ (runTicks (display, ticks, 4), std::vector<bool> (4, false));
    parent.setEnabled (true);
    // Time ran on while the display was held back, so the wait is long over and the very first
    // tick repaints. The one after it is too soon again.
    EXPECT_EQ (runTicks (display, ticks, 2), (std::vector<bool> { true, false }));
    parent.removeChildComponent (&display);

    // The display ignores the graph painting switch; the proxy obeys it.
    auto shared = getSharedData();
    shared->noGraphPainting = true;
    EXPECT_EQ (runTicks (display, ticks, 2), (std::vector<bool> { true, false }));

    juce::Component target;
    SyncRepaintProxy proxy (&target);
    proxy.setClock (ticks.clock());
    EXPECT_EQ (runTicks (proxy, ticks, 4), std::vector<bool> (4, false));
    // The proxy has not repainted yet, so its first tick with the switch off repaints at once and
    // the usual alternation follows.
    shared->noGraphPainting = false;
    EXPECT_EQ (runTicks (proxy, ticks, 4), (std::vector<bool> { true, false, true, false }));
    // The proxy has no place in the component tree and goes by whether its target is enabled.
    target.setEnabled (false);
    EXPECT_EQ (runTicks (proxy, ticks, 4), std::vector<bool> (4, false));
}

//==============================================================================
TEST (EdgeFade, BorderIsTheTruncatedFractionUpToForty)
{
    struct Case
    {
        int w, h, border;
    };

    // The border is 0.03 of the smaller side, cut to whole pixels and capped at 40. A side of 33
    // gives 0.99 and so 0, 34 gives 1.02 and so 1, 1000 gives 30, and 3000 would give 90. The
    // first two cases swap the sides to show that either may be the smaller one.
    const Case cases[] = { { 33, 500, 0 }, { 500, 33, 0 }, { 34, 34, 1 }, { 2000, 1000, 30 }, { 4000, 3000, 40 } };

    for (const auto& c : cases)
        EXPECT_EQ (EdgeFadeFilter::borderFor (c.w, c.h, 0.03f), c.border) << c.w << " x " << c.h;
}

TEST (EdgeFade, MaskClearsKeepsOrScalesEachPremultipliedByte)
{
    juce::Image image (juce::Image::ARGB, 3, 1, true);
    juce::Image mask (juce::Image::SingleChannel, 3, 1, true);
    // Alpha comes first, then red, green and blue. No colour byte is above the alpha, as
    // premultiplied pixels require.
    const auto pixel = juce::PixelARGB (200, 100, 50, 20); // premultiplied bytes

    for (int x = 0; x < 3; ++x)
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        *reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, 0)) = pixel;
    }

    {
        // The braces end the write access to the mask before multiplyByMask() reads it.
        const juce::Image::BitmapData m (mask, juce::Image::BitmapData::writeOnly);
        *m.getPixelPointer (0, 0) = 0;
        *m.getPixelPointer (1, 0) = 128;
        *m.getPixelPointer (2, 0) = 255;
    }

    EdgeFadeFilter::multiplyByMask (image, mask);

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    // Reads the stored bytes as they are. getPixelAt() would turn them back into a colour without
    // premultiplication, and the exact products below could not be compared.
    auto at = [&] (int x) { return *reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, 0)); };

    EXPECT_EQ (at (0).getNativeARGB(), 0u);
    const auto half = at (1);
    // The factor is the mask value plus one, followed by a shift of 8 bits: 129 * 200 = 25800,
    // which gives 100. A mask of 255 thus multiplies by 256 and returns the byte unchanged, while
    // a mask of 0 leaves a product below 256, which becomes 0.
    EXPECT_EQ ((int) half.getAlpha(), (129 * 200) >> 8);
    EXPECT_EQ ((int) half.getRed(), (129 * 100) >> 8);
    EXPECT_EQ ((int) half.getGreen(), (129 * 50) >> 8);
    EXPECT_EQ ((int) half.getBlue(), (129 * 20) >> 8);
    EXPECT_EQ (at (2).getNativeARGB(), pixel.getNativeARGB());
}

TEST (EdgeFade, FadesTheBorderKeepsTheMiddleAndCachesTheMask)
{
    Display display;
    display.setBounds (0, 0, 400, 300);
    display.enableEdgeFade();
    // Faded edges let what lies behind the display show through, so it must not report itself as
    // opaque.
    EXPECT_FALSE (display.isOpaque());

    // The effect is fetched and applied by hand, so the fade can be tested without a window. The
    // assertion stops the test before a null pointer would be used.
    auto* filter = dynamic_cast<EdgeFadeFilter*> (display.getComponentEffect());
    ASSERT_NE (filter, nullptr);

    juce::Image source (juce::Image::ARGB, 400, 300, true);
    source.clear (source.getBounds(), juce::Colours::white);
    juce::Image out (juce::Image::ARGB, 400, 300, true);

    {
        // The Graphics lives in its own block, so that drawing has ended before the pixels are
        // read.
        juce::Graphics g (out);
        filter->applyEffect (source, g, 1.0f, 1.0f);
    }

    EXPECT_EQ (out.getPixelAt (200, 150).getAlpha(), 255) << "middle untouched";
    EXPECT_LT (out.getPixelAt (0, 0).getAlpha(), 40) << "corner faded";
    EXPECT_LT (out.getPixelAt (200, 0).getAlpha(), out.getPixelAt (200, 8).getAlpha()) << "edge fades outwards";
    EXPECT_EQ (source.getPixelAt (0, 0).getAlpha(), 255) << "the source is left as it was";

    const auto firstMask = filter->getMask(); // held, so its pixels cannot be reused

    {
        juce::Graphics g (out);
        filter->applyEffect (source, g, 1.0f, 1.0f);
    }

    EXPECT_EQ (filter->getMask().getPixelData(), firstMask.getPixelData()) << "same size: mask reused";

    // The source's size decides the mask, not the target's: out is still 400 by 300, while the new
    // mask has to be 200 wide.
    juce::Image other (juce::Image::ARGB, 200, 100, true);
    {
        juce::Graphics g (out);
        filter->applyEffect (other, g, 1.0f, 1.0f);
    }

    EXPECT_NE (filter->getMask().getPixelData(), firstMask.getPixelData());
    EXPECT_EQ (filter->getMask().getWidth(), 200);
}

namespace
{
/** Premultiplied pixels of every opacity, with an opaque stretch and a clear one in each row. */
juce::Image fadeTestPicture (int w, int h, juce::uint32 seed)
{
    // A fixed seed gives the same picture at each call with the same size, so a difference between
    // two results comes from the drawing.
    juce::Random random ((juce::int64) seed);
    juce::Image image (juce::Image::ARGB, w, h, true);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Bands are 7 pixels wide and repeat every 21: columns 0 to 6 are opaque, 7 to 13
            // clear, and 14 to 20 get a random opacity for each pixel.
            const auto band = (x / 7) % 3;
            const auto alpha = band == 0 ? (juce::uint8) 255 : band == 1 ? (juce::uint8) 0
                                                                         : (juce::uint8) random.nextInt (256);
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256), alpha));
        }

    return image;
}

/** The fade as a plain sequence: a copy, multiplied by a freshly drawn mask, drawn at (0, 0). */
void referenceFade (const juce::Image& source, juce::Graphics& g)
{
    // A new filter at each call means no mask from an earlier size can slip into the reference.
    // The mask is multiplied into a copy because the caller draws the same source elsewhere too.
    EdgeFadeFilter fresh (0.03f);
    auto copy = source.createCopy();
    EdgeFadeFilter::multiplyByMask (copy, fresh.getMaskFor (source.getWidth(), source.getHeight()));
    g.drawImageAt (copy, 0, 0);
}
} // namespace

TEST (EdgeFade, DrawsTheBytesOfTheMaskedCopyInEveryContext)
{
    auto shared = getSharedData(); // holds the soft-edge image
    const auto source = fadeTestPicture (180, 120, 7);

    struct Case
    {
        const char* name;
        juce::Image::PixelFormat targetFormat;
        // Runs on both contexts, the filter's and the reference's, so that they start from the
        // same origin, clip, transform and opacity.
        std::function<void (juce::Graphics&)> prepare;
    };

    // The scales by 2 and by 0.5 cancel out and leave a plain move to (3, 5). The shift by half a
    // pixel is the one case where source and target pixels do not line up.
    const Case cases[] = {
        { "at the origin", juce::Image::ARGB, [] (juce::Graphics&) {} },
        { "moved and clipped to rectangles", juce::Image::ARGB, [] (juce::Graphics& g)
          {
              g.setOrigin (9, -4);
              g.excludeClipRegion ({ 40, 30, 50, 20 });
          } },
        { "scaled twice and back, as a 2x window draws its effects", juce::Image::ARGB, [] (juce::Graphics& g)
          {
              g.setOrigin (3, 5);
              g.addTransform (juce::AffineTransform::scale (2.0f));
              g.addTransform (juce::AffineTransform::scale (0.5f));
          } },
        { "half a pixel off", juce::Image::ARGB, [] (juce::Graphics& g)
          { g.addTransform (juce::AffineTransform::translation (0.5f, 0.25f)); } },
        { "at half opacity", juce::Image::ARGB, [] (juce::Graphics& g)
          { g.setOpacity (0.5f); } },
        { "clipped to a path", juce::Image::ARGB, [] (juce::Graphics& g)
          {
              juce::Path p;
              p.addEllipse (10.0f, 10.0f, 150.0f, 90.0f);
              g.reduceClipRegion (p);
          } },
        { "onto an image without alpha", juce::Image::RGB, [] (juce::Graphics&) {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The backdrop has content of its own and, at 200 by 140, is larger than the source. The
        // comparison therefore covers the blending and also the pixels that the fade must leave
        // alone.
        const auto backdrop = fadeTestPicture (200, 140, 11).convertedToFormat (c.targetFormat);
        auto ours = backdrop.createCopy(), theirs = backdrop.createCopy();
        EdgeFadeFilter filter (0.03f);

        for (int pass = 0; pass < 2; ++pass) // the second draws with the kept mask
        {
            // Starts from the backdrop again, or the second pass would blend over the first. Only
            // the second pass's result reaches the comparison.
            ours = backdrop.createCopy();
            juce::Graphics g (ours);
            c.prepare (g);
            // The cast is needed because applyEffect() takes an image that is not const. The same
            // source is used for the reference and for later cases, so the comparison relies on
            // the filter leaving its pixels alone.
            filter.applyEffect (const_cast<juce::Image&> (source), g, 1.0f, 1.0f);
        }

        {
            juce::Graphics g (theirs);
            c.prepare (g);
            referenceFade (source, g);
        }

        EXPECT_EQ (testing_support::largestByteDifference (ours, theirs), 0);
    }
}

TEST (EdgeFade, AResizedDisplayFadesLikeANewOne)
{
    auto shared = getSharedData();
    // A single filter goes through all the sizes, so a mask left from the size before would show
    // up as a difference from the reference, which builds its own.
    EdgeFadeFilter filter (0.03f);

    // Each size changes one side only, and the last returns to the first.
    const juce::Point<int> sizes[] = { { 1400, 900 }, { 1400, 700 }, { 1000, 700 }, { 300, 200 }, { 1400, 900 } };

    // The borders come to 27, 21, 21, 6 and 27 pixels. Between the second and the third size the
    // border stays the same and only the width changes, so the border alone cannot tell whether a
    // kept mask still fits.
    for (auto size : sizes)
    {
        SCOPED_TRACE (juce::String (size.x) + " x " + juce::String (size.y));
        auto source = fadeTestPicture (size.x, size.y, 3);
        juce::Image ours (juce::Image::ARGB, size.x, size.y, true), theirs (juce::Image::ARGB, size.x, size.y, true);

        {
            juce::Graphics g (ours);
            filter.applyEffect (source, g, 1.0f, 1.0f);
        }
        {
            juce::Graphics g (theirs);
            referenceFade (source, g);
        }

        EXPECT_EQ (testing_support::largestByteDifference (ours, theirs), 0);

        // The same through the kept copy, which follows the size too.
        juce::Image viaCopy (juce::Image::ARGB, size.x, size.y, true), reference (juce::Image::ARGB, size.x, size.y, true);
        {
            juce::Graphics g (viaCopy);
            // The filter already has a mask for this size from the draw above, so what is new here
            // is the drawing at reduced opacity. The reference gets the same opacity.
            g.setOpacity (0.75f);
            filter.applyEffect (source, g, 1.0f, 1.0f);
        }
        {
            juce::Graphics g (reference);
            g.setOpacity (0.75f);
            referenceFade (source, g);
        }

        EXPECT_EQ (testing_support::largestByteDifference (viaCopy, reference), 0);
    }
}

} // namespace color_shifting_component_tests
