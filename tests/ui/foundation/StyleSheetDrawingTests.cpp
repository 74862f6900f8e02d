/*
 * Checks what StyleSheet draws by looking at pixels. A widget goes into a parent that carries the
 * sheet, render paints it into an image, and the image is reduced to one fact: its strongest
 * alpha, its equality with another image, or the colour at chosen points. Where a child would get
 * in the way, or no widget is being tested, draw calls the sheet's own method on a blank image
 * instead. Widgets pile up in the parent during a test and are deleted by the fixture's
 * destructor.
 */
#include "ui/foundation/StyleSheet.h"

#include <gtest/gtest.h>

namespace style_sheet_drawing_tests
{
namespace
{
/** Widgets drawn by a style sheet of their own inside a plain parent. */
class StyleSheetDrawing : public ::testing::Test
{
protected:
    StyleSheetDrawing()
    {
        parent.setLookAndFeel (&sheet);
        parent.setBounds (0, 0, 800, 400);
    }

    ~StyleSheetDrawing() override
    {
        // Children go first, while the sheet they draw with is still set; the parent then drops
        // its pointer before the sheet itself is destroyed.
        parent.deleteAllChildren();
        parent.setLookAndFeel (nullptr);
    }

    // The parent stores the bare pointer and the fixture's destructor deletes it, so c must come
    // from new. Overlapping bounds do no harm, since render paints one widget by itself.
    template <typename C>
    C& add (C* c, juce::Rectangle<int> bounds)
    {
        parent.addAndMakeVisible (c);
        c->setBounds (bounds);
        return *c;
    }

    static juce::Image render (juce::Component& c, float scale = 1.0f)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, scale);
    }

    /** Draws with the sheet straight into an image, at the given scale. */
    template <typename Draw>
    static juce::Image draw (int w, int h, float scale, Draw&& d)
    {
        // The image starts fully transparent and grows with the scale, while d keeps working in
        // unscaled units: 120 x 24 at 2 gives 240 x 48 pixels.
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) w * scale), juce::roundToInt ((float) h * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        d (g);
        return image;
    }

    static bool sameImages (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }

    static int maxAlpha (const juce::Image& image)
    {
        int m = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                m = juce::jmax (m, (int) image.getPixelAt (x, y).getAlpha());

        return m;
    }

    StyleSheet sheet;
    juce::Component parent;
};
} // namespace

TEST_F (StyleSheetDrawing, ButtonBackgroundIsSkippedWhenTinyAndNeverOverAlphaPointFourFive)
{
    struct Case
    {
        const char* name;
        int w, h;
        bool toggled;
        bool expectBackground;
    };

    // A side of 9 pixels is enough to lose the background, whichever side it is, and 10 keeps it.
    // The buttons have no text that could add alpha.
    const Case cases[] = {
        { "9 x 40", 9, 40, false, false },
        { "40 x 9", 40, 9, true, false },
        { "10 x 10", 10, 10, false, true },
        { "80 x 30 off", 80, 30, false, true },
        { "80 x 30 on", 80, 30, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& b = add (new juce::TextButton(), { 0, 0, c.w, c.h });
        b.setColour (juce::TextButton::buttonColourId, juce::Colours::white);
        b.setColour (juce::TextButton::buttonOnColourId, juce::Colours::yellow);
        b.setToggleState (c.toggled, juce::dontSendNotification);

        const auto alpha = maxAlpha (render (b));
        EXPECT_EQ (alpha > 0, c.expectBackground);
        // Both colours are opaque, so the limit has to come from the sheet: 0.45 * 255 = 114.75,
        // and 116 leaves room for rounding.
        EXPECT_LE (alpha, 116) << "0.45 of full alpha";
    }
}

TEST_F (StyleSheetDrawing, ButtonTextIsSkippedBelowTwelvePixels)
{
    for (auto size : { 11, 40 })
    {
        auto& b = add (new juce::TextButton ("W"), { 0, 0, size, size });
        b.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack); // no background
        b.setColour (juce::TextButton::buttonOnColourId, juce::Colours::white);           // bright text
        EXPECT_EQ (maxAlpha (render (b)) > 0, size >= 12) << size;
    }
}

TEST_F (StyleSheetDrawing, IdenticalButtonsAtDifferentPlacesAreTintedApart)
{
    auto& left = add (new juce::TextButton(), { 0, 0, 60, 30 });
    auto& right = add (new juce::TextButton(), { 450, 0, 60, 30 });

    for (auto* b : { &left, &right })
        b->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff3050c0).withSaturation (0.3f));

    // Both points sit at the same place within their button, so the 450 pixels between the buttons
    // are what shifts the hue, by 0.03. The tolerance of 0.01 still rejects two equal hues.
    const auto a = render (left).getPixelAt (30, 3);
    const auto b = render (right).getPixelAt (30, 3);
    EXPECT_NEAR (b.getHue() - a.getHue(), 450.0f / 15000.0f, 0.01f);
}

TEST_F (StyleSheetDrawing, PasswordLabelsHideEveryCharacterButThePlaceholder)
{
    struct Case
    {
        const char* labelName;
        const char* text;
        const char* shown;
    };

    // Masking depends on the label's name, matched within a longer name such as userPassword, and
    // gives one asterisk per character: MyPassword1 becomes 11. The word Password as the entire
    // text, spaces around it aside, stays readable; "my password" merely contains it and is
    // masked.
    const Case cases[] = {
        { "password", "abc", "***" },
        { "userPassword", "MyPassword1", "***********" },
        { "password", "my password", "***********" },
        { "PASSWORD", " Password ", " Password " },
        { "email", "MyPassword1", "MyPassword1" },
    };

    for (const auto& c : cases)
    {
        auto& label = add (new juce::Label (c.labelName, c.text), { 0, 0, 200, 30 });
        auto& plain = add (new juce::Label ("plain", c.shown), { 0, 40, 200, 30 });
        EXPECT_EQ (StyleSheet::getDisplayedLabelText (label), juce::String (c.shown)) << c.labelName << " / " << c.text;
        EXPECT_TRUE (sameImages (render (label), render (plain))) << c.labelName << " / " << c.text << " is drawn as " << c.shown;
    }
}

TEST_F (StyleSheetDrawing, LabelBeingEditedDrawsOnlyItsBackground)
{
    auto& label = add (new juce::Label ("name", "Some text"), { 0, 0, 120, 30 });
    label.setColour (juce::Label::backgroundColourId, juce::Colours::red);
    label.setEditable (true);
    label.showEditor();
    ASSERT_TRUE (label.isBeingEdited());

    // Calling drawLabel directly leaves out the open text editor, a child that a component
    // snapshot would paint over the label.
    const auto image = draw (120, 30, 1.0f, [&] (juce::Graphics& g) { sheet.drawLabel (g, label); });

    for (int y = 0; y < 30; y += 3)
        for (int x = 0; x < 120; x += 3)
            ASSERT_EQ (image.getPixelAt (x, y), juce::Colours::red) << x << ", " << y;
}

TEST_F (StyleSheetDrawing, BipolarSliderFillsFromTheCentre)
{
    struct Case
    {
        double value;
        std::vector<int> filled, empty;
    };

    // 200 wide, thumb 20 wide around the value's position.
    const Case cases[] = {
        { 0.5, { 105, 120, 135 }, { 60, 95, 175 } },
        { -0.5, { 65, 80, 95 }, { 25, 105, 140 } },
    };

    // The centre is at x = 100. For 0.5 the thumb stands three quarters along, so 105 to 135 lie
    // between centre and thumb, 60 and 95 on the far side of the centre, and 175 beyond the thumb.
    // For -0.5 the order is reversed.
    for (const auto& c : cases)
    {
        auto& s = add (new juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox), { 0, 0, 200, 40 });
        // The range comes before the value because a new slider runs from 0 to 10 and would clamp
        // -0.5 to 0.
        s.setRange (-1.0, 1.0);
        s.setValue (c.value, juce::dontSendNotification);
        s.setColour (juce::Slider::backgroundColourId, juce::Colours::blue);
        s.setColour (juce::Slider::trackColourId, juce::Colours::red);
        const auto image = render (s);

        for (auto x : c.filled)
            EXPECT_EQ (image.getPixelAt (x, 20), juce::Colours::red) << c.value << " at " << x;

        for (auto x : c.empty)
            EXPECT_EQ (image.getPixelAt (x, 20), juce::Colours::blue) << c.value << " at " << x;
    }
}

TEST_F (StyleSheetDrawing, RotarySliderLosesItsTextBox)
{
    auto& s = add (new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow), { 0, 0, 80, 80 });
    render (s);
    EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_FALSE (s.isTextBoxEditable());
}

TEST_F (StyleSheetDrawing, TableHeaderNamesStartUpperCaseAndUserNameReadsUser)
{
    juce::TableHeaderComponent header;
    parent.addAndMakeVisible (header);

    auto column = [&] (const juce::String& name)
    {
        return draw (120, 24, 2.0f, [&] (juce::Graphics& g) { sheet.drawTableHeaderColumn (g, header, name, 1, 120, 24, false, false, 0); });
    };

    EXPECT_TRUE (sameImages (column ("user_Name"), column ("User")));
    EXPECT_TRUE (sameImages (column ("gain"), column ("Gain")));
    EXPECT_FALSE (sameImages (column ("gain"), column ("User")));
    // The header lives on the stack, so it must not be left among the children that the fixture
    // deletes.
    parent.removeChildComponent (&header);
}

TEST_F (StyleSheetDrawing, TooltipTitleIsWhiteAndItsBodyLightGrey)
{
    // Brightest pixel of a band of rows, drawn at 3x so glyph stems cover whole pixels.
    auto brightest = [] (const juce::Image& image, int fromRow, int toRow)
    {
        // Coloured pixels are skipped, so a tinted background cannot pass for text, and so are 30
        // columns at each side, 10 units at 3x.
        juce::uint8 best = 0;

        for (int y = fromRow; y < toRow; ++y)
            for (int x = 30; x < image.getWidth() - 30; ++x)
            {
                const auto p = image.getPixelAt (x, y);

                if (p.getRed() == p.getGreen() && p.getGreen() == p.getBlue())
                    best = juce::jmax (best, p.getRed());
            }

        return (int) best;
    };

    const auto twoLines = draw (200, 50, 3.0f, [&] (juce::Graphics& g) { sheet.drawTooltip (g, "Title\nsecond line body", 200, 50); });
    const auto oneLine = draw (200, 50, 3.0f, [&] (juce::Graphics& g) { sheet.drawTooltip (g, "only one line of text", 200, 50); });

    // Rows are in 3x pixels: 27 to 66 is 9 to 22 in tooltip units, around the title, and 78 to 120
    // is 26 to 40, around the body. Light grey has a red of 211, so the body's brightest pixel
    // must fall between 201 and 213.
    EXPECT_GE (brightest (twoLines, 27, 66), 250) << "white title";
    EXPECT_LE (brightest (twoLines, 78, 120), (int) juce::Colours::lightgrey.getRed() + 2) << "light grey body";
    EXPECT_GE (brightest (twoLines, 78, 120), (int) juce::Colours::lightgrey.getRed() - 10);
    EXPECT_GE (brightest (oneLine, 24, 70), 250) << "a single line is white";
}

} // namespace style_sheet_drawing_tests
