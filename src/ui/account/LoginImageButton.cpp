/*
 * Draws a choice button as a caption on the left and a logo on the right, and renders the two
 * built-in logos from embedded SVG data. Painting gets both places from the static area functions,
 * which depend on nothing but the button's bounds.
 */
#include "LoginImageButton.h"

#include "BrindlexResources.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
constexpr int logoSide = 430;
constexpr int inset = 5;
constexpr int textIndent = 15;

// The image starts out cleared to transparent. Data that can't be parsed as a drawing therefore
// yields a valid but blank logo, and the button still shows its caption.
juce::Image renderLogo (const char* svg, int size)
{
    juce::Image image (juce::Image::ARGB, logoSide, logoSide, true);

    if (auto drawable = juce::Drawable::createFromImageData (svg, (size_t) size))
    {
        juce::Graphics g (image);
        drawable->drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }

    return image;
}
} // namespace

LoginImageButton::LoginImageButton (const juce::String& caption, const juce::Image& image)
    : KeepsPaintColours<juce::ImageButton> (caption), labelText (caption), logo (image)
{
    setTitle (caption);
    setTooltip (caption);
}

juce::Rectangle<int> LoginImageButton::textArea (juce::Rectangle<int> bounds)
{
    // A 180 x 40 button leaves 170 x 30 inside the inset, so the text starts at x 20 and is 170 -
    // 30 - 10 = 130 wide.
    const auto inner = bounds.reduced (inset);
    return { inner.getX() + textIndent, inner.getY(), inner.getWidth() - inner.getHeight() - 10, inner.getHeight() };
}

juce::Rectangle<int> LoginImageButton::logoArea (juce::Rectangle<int> bounds)
{
    const auto inner = bounds.reduced (inset);
    // The logo begins where the text ends, so a change to the text width moves it too.
    const auto text = textArea (bounds);
    return juce::Rectangle<int> (text.getRight(), inner.getY(), inner.getHeight() + 8, inner.getHeight() - 2).reduced (1);
}

void LoginImageButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    drawStyledButtonBackground (g, *this, highlighted, down);

    g.setColour (getPaintColours().text.withAlpha (0.66f));
    g.setFont (StyleSheet::withProductFace (juce::Font (14.0f), *this));
    g.drawText (labelText, textArea (getLocalBounds()), juce::Justification::centredLeft, true);

    // A null image is skipped, and a logo smaller than its area keeps its size.
    if (const auto area = logoArea (getLocalBounds()); logo.isValid())
        g.drawImageWithin (logo, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                           juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}

juce::Image LoginImageButton::productLogo()
{
    return renderLogo (BrindlexResources::account_logo_svg, BrindlexResources::account_logo_svgSize);
}

juce::Image LoginImageButton::googleLogo()
{
    return renderLogo (BrindlexResources::signin_mark_svg, BrindlexResources::signin_mark_svgSize);
}
