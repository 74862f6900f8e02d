/*
 * Holds a colour theme and draws the framework's widgets in it. One seed colour goes through
 * buildPalette into a small set of related colours, and setSeedColour stores that set, publishes
 * it under the sheet's own colour ids and then has applyStandardColours map it onto the
 * framework's ids. The drawing methods mostly read those ids back with findColour, so a colour set
 * on a single component is honoured, while a few read the stored palette directly. Text is drawn
 * in embedded typefaces that all living sheets share, checked before they reach the font engine
 * and replaced by the framework's own choice when missing. Disabled states are dimmed while
 * painting, and much of the text is then passed through legibleText with the surfaces it lies on.
 */
#include "StyleSheet.h"

#include "ColourChanges.h"
#include "FallbackTypeface.h"
#include "LegibleText.h"
#include "ProductTypeface.h"

#include <BrindlexResources.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <cmath>
#include <limits>
#include <iostream>

namespace
{
// Pixels of position per full hue turn: a widget at x + y = 300 is turned by 300 / 15000 = 0.02,
// about 7 degrees. Popup menus, section headers and slider thumbs divide by the same number, so
// changing it shifts the tint of them all.
constexpr float hueDivisor = 15000.0f;

/** Decimals that read a value to about a thousandth of its range's span. */
int decimalsForSpan (double span)
{
    // The limits are inclusive: a span of exactly 100 reads in whole numbers, 10 gets one decimal
    // and 1 gets two. A span below 1 gets three however small it is, so 0 to 0.002 can show just
    // three different texts.
    return span >= 100.0 ? 0 : span >= 10.0 ? 1 : span >= 1.0 ? 2 : 3;
}

/** A rotary's value text: its own formatting when it has any, else the decimals its range needs. */
juce::String rotaryValueText (juce::Slider& s)
{
    // A slider with an interval already knows how many decimals its steps need, and one with a
    // text function decides for itself. For the rest the framework would print a long row of
    // decimals, which does not fit inside a knob.
    if (s.textFromValueFunction != nullptr || s.getInterval() > 0.0)
        return s.getTextFromValue (s.getValue());

    // Formatting the number here bypasses getTextFromValue, which would have added the suffix, so
    // it is appended by hand. With a range of 0 to 20 the span gives one decimal, and 3.14159
    // reads as 3.1 plus the suffix.
    return juce::String (s.getValue(), decimalsForSpan (s.getMaximum() - s.getMinimum())) + s.getTextValueSuffix();
}

/** The small hue rotation that tells neighbouring widgets apart. */
float positionHue (const juce::Component& c) { return (float) (c.getX() + c.getY()) / hueDivisor; }

// Reads four bytes with no bounds check of its own; createTypefaceFromFontData proves the range
// before each call.
juce::uint32 readBigEndian32 (const juce::uint8* p) noexcept
{
    // Each byte is widened to unsigned before the shift: as a plain int, a first byte of 0x80 or
    // more shifted by 24 would run into the sign bit.
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | (juce::uint32) p[3];
}

// The extra kerning is a proportion of the font's height, so 0.1 at height 12 adds 1.2 between
// letters. withProductFace carries it over to the embedded face.
juce::Font kernedFont (float height, int style = juce::Font::plain)
{
    return juce::Font (height, style).withExtraKerningFactor (0.1f);
}

juce::Typeface::Ptr typefaceFromResource (const char* name)
{
    int size = 0;

    // An unknown resource name gives a null pointer and so an empty face. withFallback passes that
    // on, and Typefaces then leaves the choice to the framework.
    if (auto* data = BrindlexResources::getNamedResource (name, size))
        return StyleSheet::createTypefaceFromFontData (data, (size_t) size);

    return {};
}
} // namespace

//==============================================================================
juce::Typeface::Ptr StyleSheet::createTypefaceFromFontData (const void* data, size_t size)
{
    // The font engine dereferences a null face when it rejects the data, so only
    // data with a plausible sfnt header and an in-bounds table directory gets there.
    if (data == nullptr || size < 12)
        return {};

    // The size check above covers the 12-byte sfnt header, so the version and the table count can
    // be read from here on.
    const auto* bytes = static_cast<const juce::uint8*> (data);
    const auto version = readBigEndian32 (bytes);

    // Three kinds of single font pass: TrueType outlines under either of two version tags, and
    // OpenType with CFF outlines. Font collections and web-compressed fonts start with other tags
    // and are refused.
    if (version != 0x00010000 && version != 0x74727565 /* true */ && version != 0x4f54544f /* OTTO */)
        return {};

    // The count is a big-endian 16-bit number at byte 4. It is at most 65535, so the
    // multiplication below cannot overflow.
    const auto numTables = (size_t) ((bytes[4] << 8) | bytes[5]);

    // The directory follows the header with 16 bytes per table: 10 tables need 12 + 160 = 172
    // bytes. Passing this test is what allows the loop to read each record unchecked.
    if (numTables == 0 || 12 + 16 * numTables > size)
        return {};

    bool hasHead = false, hasCmap = false;

    // Each record is checked, not just the two wanted ones, since one table pointing past the end
    // is enough to refuse the whole font.
    for (size_t i = 0; i < numTables; ++i)
    {
        // A record holds tag, checksum, offset and length, four bytes each, hence the reads at 0,
        // 8 and 12. The checksum at 4 is not verified.
        const auto* record = bytes + 12 + 16 * i;
        const auto tag = readBigEndian32 (record);
        // Offset and length are widened to 64 bits so that their sum cannot wrap. In 32 bits,
        // 0xfffffff0 + 0x20 would come out as 0x10 and pass the test below.
        const auto offset = (juce::uint64) readBigEndian32 (record + 8);
        const auto length = (juce::uint64) readBigEndian32 (record + 12);

        // A table that ends exactly at the end of the data is allowed, so the comparison is
        // strict.
        if (offset + length > size)
            return {};

        hasHead = hasHead || tag == 0x68656164; // head
        hasCmap = hasCmap || tag == 0x636d6170; // cmap
    }

    // The head table carries the font's global metrics and cmap maps characters to glyphs. Data
    // lacking either is turned away here, before the engine sees it.
    if (! (hasHead && hasCmap))
        return {};

    return juce::Typeface::createSystemTypefaceFor (data, size);
}

namespace
{
/** The embedded face with the system's faces behind it for letters it lacks. */
juce::Typeface::Ptr withFallback (juce::Typeface::Ptr face)
{
    // An empty face stays empty instead of being wrapped. The null checks in forFont,
    // withProductFace and the constructors depend on that to recognise a missing font.
    if (face == nullptr)
        return {};

    return new ProductTypeface (std::move (face), FallbackTypeface::shared());
}
} // namespace

// The two faces load independently, so one can be null while the other is usable. Readers have to
// test the one they are about to use.
StyleSheet::Typefaces::Typefaces()
    : regular (withFallback (typefaceFromResource ("PoppinsSemiBold_ttf"))),
      italic (withFallback (typefaceFromResource ("PoppinsSemiBoldItalic_ttf")))
{
}

// Builds the pair from fonts in the caller's memory through the same header checks as the embedded
// ones. Rejected data leaves that face null rather than failing the construction.
StyleSheet::Typefaces::Typefaces (const void* regularData, size_t regularSize, const void* italicData, size_t italicSize)
    : regular (withFallback (createTypefaceFromFontData (regularData, regularSize))),
      italic (withFallback (createTypefaceFromFontData (italicData, italicSize)))
{
}

// Works out the face for any font the framework asks about, looking at nothing but the italic
// flag. Name, weight and size do not influence the choice.
juce::Typeface::Ptr StyleSheet::Typefaces::forFont (const juce::Font& font) const
{
    // A missing italic is not replaced by the upright face: the test fails and the framework's
    // default for that font is used instead.
    if (auto face = font.isItalic() ? italic : regular)
        return face;

    return juce::Font::getDefaultTypefaceForFont (font);
}

// Gives all living sheets one set of faces, so the fonts are parsed once however many sheets
// exist. The caller's pointer is what keeps the set alive.
std::shared_ptr<StyleSheet::Typefaces> StyleSheet::getSharedTypefaces()
{
    static juce::SpinLock lock;
    // The weak pointer does not own the set: the faces are released with the last sheet that holds
    // them, and the next sheet loads them afresh.
    static std::weak_ptr<Typefaces> current;

    // Held across both the look-up and the creation, so two threads that arrive together cannot
    // each build a set.
    const juce::SpinLock::ScopedLockType sl (lock);

    // Promoting the weak pointer either yields an owning pointer or an empty one, so the set
    // cannot disappear between the test and the return.
    if (auto existing = current.lock())
        return existing;

    auto created = std::make_shared<Typefaces>();
    current = created;
    return created;
}

// Rebuilds a font on the embedded face while keeping its measurements. Without an embedded face
// the font comes back untouched, so callers can pass anything through here.
juce::Font StyleSheet::withProductFace (const juce::Font& font) const
{
    auto face = typefaces != nullptr ? (font.isItalic() ? typefaces->italic : typefaces->regular) : nullptr;

    if (face == nullptr)
        return font;

    // A font built from a typeface starts with default attributes, so height, kerning, horizontal
    // scale and underline are copied one by one. Bold is not among them: the embedded face keeps
    // the weight it was designed with. An attribute not listed here is lost.
    juce::Font f (face);
    f.setHeight (font.getHeight());
    f.setExtraKerningFactor (font.getExtraKerningFactor());
    f.setHorizontalScale (font.getHorizontalScale());
    f.setUnderline (font.isUnderlined());
    return f;
}

// For code that has a component but no sheet: the component's look and feel, its own or an
// inherited one, is asked for the face.
juce::Font StyleSheet::withProductFace (const juce::Font& font, juce::Component& c)
{
    // Under a look and feel of another type the cast gives null and the font is returned as it
    // came.
    if (auto* sheet = dynamic_cast<StyleSheet*> (&c.getLookAndFeel()))
        return sheet->withProductFace (font);

    return font;
}

// Left in the default face here; drawRotarySlider applies the product face when it draws the
// caption.
juce::Font StyleSheet::captionFont()
{
    return juce::Font (captionHeight).withExtraKerningFactor (captionKerning);
}

//==============================================================================
StyleSheet::StyleSheet()
    : typefaces (getSharedTypefaces())
{
    std::cout << " ::::::: StyleSheet()" << std::endl;

    setColour (accentColourId, juce::Colours::goldenrod);
    setSeedColour (juce::Colour (defaultSeed));
    buildIcons();

    // With no usable upright face the framework's own default sans-serif stays in place.
    if (typefaces->regular != nullptr)
        setDefaultSansSerifTypeface (typefaces->regular);
}

// Sets up colours and faces like the default constructor but clears drawsIcons, so neither this
// seed nor a later setSeedColour call builds the icons.
StyleSheet::StyleSheet (PaletteOnly)
    : typefaces (getSharedTypefaces()), drawsIcons (false)
{
    std::cout << " ::::::: StyleSheet()" << std::endl;

    setColour (accentColourId, juce::Colours::goldenrod);
    setSeedColour (juce::Colour (defaultSeed));

    if (typefaces->regular != nullptr)
        setDefaultSansSerifTypeface (typefaces->regular);
}

// The framework holds its default through a weak reference and falls back to its
// own look and feel once we are gone.
StyleSheet::~StyleSheet() = default;

// Replaces the whole theme. The order matters: the palette is built first, then published under
// the sheet's own ids, and applyStandardColours comes last because it reads both. userSeed is left
// alone, so a seed set here can be undone with returnToUserSeedColour.
void StyleSheet::setSeedColour (juce::Colour seed)
{
    // Colours kept for painting are read again, even by windows that are not told.
    noteColourChange();
    std::cout << "COLOR " << seed.toString() << std::endl;
    // Depends on the seed alone, so the same seed gives the same palette whatever was set before.
    palette = buildPalette (seed);
    std::cout << "PALETTE BUILT" << std::endl;

    const auto& p = palette;
    setColour (seedColourId, p.seed);
    setColour (backgroundColourId, p.base);
    setColour (panelColourId, p.panel);
    setColour (controlColourId, p.control);
    setColour (deepColourId, p.deep);
    setColour (accentColourId, p.accent);
    setColour (textColourId, p.text);
    setColour (secondaryTextColourId, p.text);
    setColour (accentMix25ColourId, p.accentMix25);
    setColour (accentMix50ColourId, p.accentMix50);
    setColour (accentMix75ColourId, p.accentMix75);
    setColour (whiteColourId, juce::Colours::white);
    // Three tenths of the text colour are mixed in, which pulls the lavender towards dark on a
    // light palette and towards near-white on a dark one.
    setColour (lavenderColourId, juce::Colour (0xffaaaaee).interpolatedWith (p.text, 0.3f));
    setColour (shadowColourId, p.shadow);
    setColour (redColourId, juce::Colours::red);
    setColour (orangeRedColourId, juce::Colours::orangered);
    setColour (greenColourId, juce::Colours::green);
    setColour (blueColourId, juce::Colours::blue);
    setColour (greyColourId, juce::Colours::grey);
    setColour (yellowColourId, juce::Colours::yellow);
    setColour (lightBlueColourId, juce::Colours::lightblue);
    // The tint keeps the accent mix but at 15 percent opacity, so it is meant to lie over
    // something; the light variant below it fixes the lightness at 0.9 whatever the seed.
    setColour (accentTintColourId, p.accentMix25.withAlpha (0.15f));
    setColour (accentLightColourId, p.accentMix50.withLightness (0.9f));
    setColour (panelDarkColourId, p.panel.darker (0.4f));

    // Band colours take consecutive ids from the first one on, so the numEqualiserBandColours ids
    // that follow it must not be given to anything else.
    for (int b = 0; b < numEqualiserBandColours; ++b)
        setColour (firstEqualiserBandColourId + b, defaultEqualiserBandColour (b));

    // Only framework drawing that reads the scheme directly sees these.
    auto& scheme = getCurrentColourScheme();
    using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;
    // Written through the reference rather than with setColourScheme, which would reset the
    // framework's colour ids to values taken from the scheme.
    scheme.setUIColour (UI::windowBackground, p.base);
    scheme.setUIColour (UI::widgetBackground, p.base);
    scheme.setUIColour (UI::menuText, p.text);
    scheme.setUIColour (UI::defaultText, juce::Colours::yellow);
    scheme.setUIColour (UI::defaultFill, juce::Colours::green);
    scheme.setUIColour (UI::menuBackground, juce::Colours::green);

    // Runs after the sheet's own ids hold the new colours. A palette-only sheet skips it.
    if (drawsIcons)
        buildIcons();

    // Comes after the ids above because the hyperlink colour in it is looked up from
    // lavenderColourId.
    applyStandardColours();
}

// Besides applying the seed, remembers it as the one to come back to. setSeedColour alone changes
// the theme without touching that memory.
void StyleSheet::setUserSeedColour (juce::Colour seed)
{
    // Stored opaque, as buildPalette would make it anyway, so the remembered colour matches the
    // palette's seed.
    userSeed = seed.withAlpha (1.0f);
    setSeedColour (*userSeed);
}

// Undoes a seed set directly through setSeedColour. When no user seed was ever stored it returns
// false and leaves the current theme as it is, so the caller can choose what to do.
bool StyleSheet::returnToUserSeedColour()
{
    if (! userSeed.has_value())
        return false;

    setSeedColour (*userSeed);
    return true;
}

// Derives the palette in stages: brightness steps first, then the text colour, then saturation and
// hue, then the accent and its mixes, and last the legibility of the text. Each stage reads
// results of the ones before it, so moving a line can change colours further down.
StyleSheet::Palette StyleSheet::buildPalette (juce::Colour seed)
{
    Palette p;
    // A translucent seed is made opaque first. Its brightness and saturation are read once here,
    // and the saturation serves as the reference for the surfaces and the accent below.
    const auto s0 = seed.withAlpha (1.0f);
    const auto v = s0.getBrightness();
    const auto s = s0.getSaturation();

    p.seed = s0;

    // A light seed steps down from base to panel, control and deep; a dark one steps up. Either
    // way the surfaces stay apart from each other, and the shadow is darker than the base in both
    // branches.
    if (v >= 0.5f)
    {
        // Squeezes brightness 0.5 to 1 into 0.5 to 0.665, so that even a white seed leaves room
        // around the base. A seed at 0.9 gives 0.4 * 0.33 + 0.5 = 0.632.
        p.base = s0.withBrightness ((v - 0.5f) * 0.33f + 0.5f);
        p.shadow = p.base.withMultipliedBrightness (0.3f);
        p.panel = p.base.darker (0.1f);
        p.control = p.panel.darker (0.25f);
        p.deep = p.control.darker (0.4f);
    }
    else
    {
        // Maps brightness 0 to 0.5 onto 0.1 to 0.25. A seed at 0.4 gives 0.22, and a black seed
        // still gets 0.1, so a darker shadow remains possible.
        p.base = s0.withBrightness (v * 0.3f + 0.1f);
        p.shadow = p.base.darker (0.25f);
        p.panel = p.base.brighter (0.1f);
        p.control = p.panel.brighter (0.25f);
        p.deep = p.control.brighter (0.1f);
    }

    // Taken from the control colour before its saturation and hue are adjusted below: nearly white
    // with a trace of the seed's hue, and slightly translucent.
    p.text = p.control.withLightness (0.95f).withAlpha (0.9f);

    // Saturation is set after the brightness steps because brighter() blends towards white and
    // washes colour out. Deep keeps the seed's full saturation and hue. Panel and control take 0.8
    // of the saturation and about 7 degrees of hue turn, base and shadow 0.6 and about 14, so the
    // surfaces differ in tint as well as in brightness.
    p.deep = p.deep.withSaturation (s);
    p.control = p.control.withSaturation (0.8f * s).withRotatedHue (0.02f);
    p.panel = p.panel.withSaturation (0.8f * s).withRotatedHue (0.02f);
    p.base = p.base.withSaturation (0.6f * s).withRotatedHue (0.04f);
    p.shadow = p.shadow.withSaturation (0.6f * s).withRotatedHue (0.04f);

    // Built from hue, saturation and brightness at once: setting the saturation of
    // a rotated grey would read its hue back from RGB as 0 and lose the half turn.
    p.accent = juce::Colour (s0.getHue() + 0.5f, juce::jmin (juce::jmax (s, 0.5f), 1.0f), 0.8f, 1.0f)
                   .interpolatedWith (juce::Colours::goldenrod, 0.15f);

    // The number is the accent's share in percent: accentMix25 is three quarters text colour and
    // one quarter accent.
    p.accentMix25 = p.text.interpolatedWith (p.accent, 0.25f);
    p.accentMix50 = p.text.interpolatedWith (p.accent, 0.5f);
    p.accentMix75 = p.text.interpolatedWith (p.accent, 0.75f);

    // A light seed's base is too bright for near-white text: only the text colour moves,
    // the mixes above keep the tint they are made for.
    p.text = legibleText (p.text, { p.base, p.panel });

    // Taken last, so the copies hold the text colour after its legibility step and not the
    // near-white one the mixes were made from.
    p.seedCopy = p.seed;
    p.textCopy = p.text;
    p.textCopy2 = p.text;
    p.controlCopy = p.control;
    return p;
}

// Translates the palette into the framework's colour ids, so widgets it draws by itself match as
// well. Colours set on an individual component still win over these. It needs a current palette
// and is run again for each new seed.
void StyleSheet::applyStandardColours()
{
    const auto& p = palette;
    const auto none = juce::Colours::transparentBlack;

    // Softer and stronger forms of the text colour. On a light palette the text is dark,
    // where brightening would soften it instead, so they go the other way there.
    const bool darkText = p.text.getLightness() < 0.5f;
    // Light text is softened by lowering its brightness to 0.8. Dark text is softened with 80
    // percent opacity, which lets the surface through.
    const auto softText = darkText ? p.text.withMultipliedAlpha (0.8f) : p.text.withBrightness (0.8f);
    const auto strongText = darkText ? p.text.darker (0.4f) : p.text.brighter (0.4f);

    setColour (juce::FileSearchPathListComponent::backgroundColourId, p.control);
    setColour (juce::ResizableWindow::backgroundColourId, p.control);
    setColour (juce::DocumentWindow::textColourId, p.text);
    setColour (juce::AlertWindow::outlineColourId, p.control);
    setColour (juce::AlertWindow::backgroundColourId, p.base);
    setColour (juce::AlertWindow::textColourId, p.text);
    setColour (juce::ProgressBar::backgroundColourId, p.base);
    setColour (juce::CaretComponent::caretColourId, p.text);
    setColour (juce::TextEditor::backgroundColourId, p.base);
    setColour (juce::TextEditor::textColourId, p.text);
    // The selection is a translucent wash of the text colour, so text in that same colour still
    // stands out from it.
    setColour (juce::TextEditor::highlightColourId, p.text.withAlpha (0.4f));
    setColour (juce::TextEditor::highlightedTextColourId, p.text);
    setColour (juce::TextEditor::focusedOutlineColourId, p.deep);
    setColour (juce::TextEditor::outlineColourId, p.control);
    setColour (juce::FileChooserDialogBox::titleTextColourId, p.text);
    setColour (juce::DirectoryContentsDisplayComponent::textColourId, softText);
    setColour (juce::DirectoryContentsDisplayComponent::highlightColourId, p.panel);
    // A transparent track still counts as a specified colour. drawScrollbar therefore takes its
    // flat-track branch and paints no visible track fill, just the edge shade.
    setColour (juce::ScrollBar::trackColourId, none);
    setColour (juce::ScrollBar::thumbColourId, p.control);
    setColour (juce::ScrollBar::backgroundColourId, none);
    setColour (juce::ComboBox::backgroundColourId, p.shadow.withAlpha (0.75f));
    setColour (juce::ComboBox::textColourId, softText);
    setColour (juce::ComboBox::outlineColourId, p.deep);
    setColour (juce::ComboBox::buttonColourId, p.deep);
    setColour (juce::ComboBox::arrowColourId, p.control);
    setColour (juce::TabbedButtonBar::frontTextColourId, p.accent);
    setColour (juce::TabbedButtonBar::frontOutlineColourId, p.panel.withMultipliedBrightness (1.3f));
    setColour (juce::TabbedButtonBar::tabTextColourId, p.text);
    setColour (juce::TabbedButtonBar::tabOutlineColourId, p.panel);
    setColour (juce::TabbedComponent::outlineColourId, none);
    setColour (juce::TabbedComponent::backgroundColourId, none);
    setColour (juce::Label::backgroundColourId, none);
    setColour (juce::Label::textColourId, p.text);
    setColour (juce::Label::outlineColourId, none);
    setColour (juce::ListBox::textColourId, p.text);
    setColour (juce::ListBox::backgroundColourId, p.shadow);
    setColour (juce::ListBox::outlineColourId, p.deep);
    // Kept just short of opaque on purpose: the framework makes a menu's window opaque when this
    // colour is, and the rounded corners from drawPopupMenuBackground need a window that shows
    // what lies behind it.
    setColour (juce::PopupMenu::backgroundColourId, p.shadow.withAlpha (0.99f));
    setColour (juce::PopupMenu::textColourId, p.text);
    setColour (juce::PopupMenu::headerTextColourId, strongText);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, p.deep.withAlpha (0.5f));
    setColour (juce::PopupMenu::highlightedTextColourId, strongText);
    setColour (juce::Slider::rotarySliderOutlineColourId, p.panel.brighter (0.4f));
    setColour (juce::Slider::rotarySliderFillColourId, p.panel.brighter (0.4f));
    setColour (juce::Slider::thumbColourId, p.base.withBrightness (0.8f));
    setColour (juce::Slider::trackColourId, p.base.withBrightness (0.66f));
    setColour (juce::Slider::textBoxBackgroundColourId, p.base.darker (0.4f).withAlpha (0.85f));
    setColour (juce::Slider::textBoxTextColourId, p.text.darker (0.4f).withAlpha (0.85f));
    setColour (juce::Slider::textBoxHighlightColourId, p.text.darker (0.4f).withAlpha (0.85f));
    setColour (juce::Slider::textBoxOutlineColourId, p.control.darker (0.4f).withAlpha (0.85f));
    setColour (juce::Slider::backgroundColourId, p.shadow);
    setColour (juce::TreeView::backgroundColourId, p.panel);
    // Odd and even rows have the same brightness and differ by a small hue turn in opposite
    // directions.
    setColour (juce::TreeView::oddItemsColourId, p.panel.withRotatedHue (0.02f));
    setColour (juce::TreeView::evenItemsColourId, p.panel.withRotatedHue (-0.02f));
    setColour (juce::TreeView::selectedItemBackgroundColourId, p.control);
    setColour (juce::TextButton::buttonColourId, p.control.withAlpha (0.5f));
    setColour (juce::TextButton::buttonOnColourId, p.control);
    setColour (juce::TextButton::textColourOffId, p.text);
    // Multiplying the brightness of dark text would lighten it and make the on state weaker, so a
    // light palette uses the darkened form instead.
    setColour (juce::TextButton::textColourOnId, darkText ? strongText : p.text.withMultipliedBrightness (1.3f));
    // Brightness is fixed at 0.75 and 0.1, so white and black keys stay distinct for any seed,
    // while hue and saturation follow the control colour.
    setColour (juce::MidiKeyboardComponent::whiteNoteColourId, p.control.withBrightness (0.75f));
    setColour (juce::MidiKeyboardComponent::blackNoteColourId, p.control.withBrightness (0.1f));
    setColour (juce::MidiKeyboardComponent::shadowColourId, p.shadow.withAlpha (0.5f));
    setColour (juce::MidiKeyboardComponent::keySeparatorLineColourId, p.shadow.withAlpha (0.5f));
    setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, p.accent.withAlpha (0.7f));
    setColour (juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, p.accent.withAlpha (0.4f));
    setColour (juce::KeyboardComponentBase::upDownButtonBackgroundColourId, p.panel);
    setColour (juce::KeyboardComponentBase::upDownButtonArrowColourId, p.text);
    setColour (juce::TooltipWindow::backgroundColourId, p.base);
    setColour (juce::TooltipWindow::outlineColourId, p.control);
    setColour (juce::TooltipWindow::textColourId, p.text);
    // Read back from the sheet, not from the palette, so setSeedColour has to set lavenderColourId
    // before it calls this method.
    setColour (juce::HyperlinkButton::textColourId, findColour (lavenderColourId));
}

//==============================================================================
juce::Typeface::Ptr StyleSheet::getTypefaceForFont (const juce::Font& font)
{
    // The framework calls this to resolve a font to a face, so text drawn by code that never calls
    // withProductFace also gets the embedded one.
    return typefaces->forFont (font);
}

// Height comes from popupMenuFontHeight, which also sets the width of the icon column in
// getPopupMenuRowAreas and getIdealPopupMenuItemSize.
juce::Font StyleSheet::getPopupMenuFont() { return withProductFace (juce::Font (popupMenuFontHeight)); }
juce::Font StyleSheet::getComboBoxFont (juce::ComboBox& box)
{
    // The framework derives the size from the box's height. The fontHeight property, when present,
    // replaces that size before the face is swapped.
    auto font = LookAndFeel_V4::getComboBoxFont (box);

    // A box with little room asks for a smaller text than its height gives.
    if (const auto* height = box.getProperties().getVarPointer ("fontHeight"))
        font.setHeight ((float) *height);

    return withProductFace (font);
}
// The three alert fonts keep the framework's sizes and change nothing but the face.
juce::Font StyleSheet::getAlertWindowTitleFont() { return withProductFace (LookAndFeel_V4::getAlertWindowTitleFont()); }
juce::Font StyleSheet::getAlertWindowMessageFont() { return withProductFace (LookAndFeel_V4::getAlertWindowMessageFont()); }
juce::Font StyleSheet::getAlertWindowFont() { return withProductFace (LookAndFeel_V4::getAlertWindowFont()); }

// Paints in layers from back to front: background, slot, shade along the slot's far edge, thumb,
// shade on the thumb, and a thin outline. One set of code serves both orientations by taking sizes
// across the bar.
void StyleSheet::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                bool vertical, int thumbStart, int thumbSize, bool, bool)
{
    g.fillAll (bar.findColour (juce::ScrollBar::backgroundColourId));

    const auto area = juce::Rectangle<int> (x, y, width, height).toFloat();
    const auto slot = area.reduced (1.0f);
    const auto thickness = vertical ? slot.getWidth() : slot.getHeight();

    juce::Path slotPath, thumbPath;
    slotPath.addRoundedRectangle (slot, thickness * 0.5f);

    // With nothing to scroll the thumb size is 0 and the thumb path stays empty, so the fills and
    // the stroke on it further down draw nothing.
    if (thumbSize > 0)
    {
        // thumbStart and thumbSize run along the bar, and two pixels are taken off each end. A
        // thumb from 10 with size 40 is drawn from 12 to 48.
        const auto along = (float) (thumbStart + 2);
        const auto length = (float) (thumbSize - 4);
        const auto thumb = vertical ? juce::Rectangle<float> (area.getX() + 2.0f, along, area.getWidth() - 4.0f, length)
                                    : juce::Rectangle<float> (along, area.getY() + 2.0f, length, area.getHeight() - 4.0f);
        // A radius of half the thickness makes the ends of the thumb full half circles, in keeping
        // with the slot.
        thumbPath.addRoundedRectangle (thumb, (vertical ? thumb.getWidth() : thumb.getHeight()) * 0.5f);
    }

    juce::Colour c1, c2;

    // Asks the sheet whether a track colour is set, but reads the value through the bar so that a
    // colour set on the bar itself applies.
    if (isColourSpecified (juce::ScrollBar::trackColourId))
    {
        c1 = c2 = bar.findColour (juce::ScrollBar::trackColourId);
    }
    else
    {
        const auto thumbColour = bar.findColour (juce::ScrollBar::thumbColourId);
        c1 = thumbColour.overlaidWith (juce::Colour (0x44000000));
        c2 = thumbColour.overlaidWith (juce::Colour (0x19000000));
    }

    // Gradients run across the bar, at fractions of its thickness.
    auto across = [&] (float fraction)
    {
        // For a vertical bar at x = 0 that is 10 wide, a fraction of 0.7 is the point x = 7. The
        // other coordinate is constant, so the gradient runs straight across.
        return vertical ? juce::Point<float> (area.getX() + area.getWidth() * fraction, area.getY())
                        : juce::Point<float> (area.getX(), area.getY() + area.getHeight() * fraction);
    };

    g.setGradientFill (juce::ColourGradient (c1, across (0.0f), c2, across (0.7f), false));
    g.fillPath (slotPath);

    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, across (0.6f), juce::Colour (0x19000000), across (1.0f), false));
    g.fillPath (slotPath);

    g.setColour (bar.findColour (juce::ScrollBar::thumbColourId));
    g.fillPath (thumbPath);

    {
        // The clip confines the shade to the right or lower half of the thumb. The saved state
        // restores the full clip before the outline is stroked, which would otherwise be cut in
        // half.
        const juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (vertical ? area.withTrimmedLeft (area.getWidth() * 0.5f).toNearestInt()
                                     : area.withTrimmedTop (area.getHeight() * 0.5f).toNearestInt());
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x10000000), across (0.6f), juce::Colours::transparentBlack, across (1.0f), false));
        g.fillPath (thumbPath);
    }

    g.setColour (juce::Colour (0x4c000000));
    g.strokePath (thumbPath, juce::PathStrokeType (0.4f));
}

//==============================================================================
void drawStyledButtonBackground (juce::Graphics& g, juce::Button& button, bool highlighted, bool down)
{
    // Buttons bring their own toggle state. The overload below takes it as an argument, so
    // components that are not buttons can be drawn alike.
    drawStyledButtonBackground (g, button, highlighted, down, button.getToggleState());
}

/** The colour a styled button's fill starts from at its top edge (it fades out downwards). */
static juce::Colour styledButtonFill (juce::Component& button, bool highlighted, bool down, bool on)
{
    // Colours are looked up through the component, so one set on a single button overrides the
    // sheet's. The adjustments that follow apply to either.
    auto c = on ? button.findColour (juce::TextButton::buttonOnColourId)
                : button.findColour (juce::TextButton::buttonColourId);

    // Off buttons have their saturation capped at a third, which leaves strong colour to the ones
    // that are on.
    if (! on)
        c = c.withSaturation (juce::jmin (c.getSaturation(), 0.33f));

    // The presence of this property counts, not its value: one set to false still applies. Coming
    // after the saturation cap, it gives the full on colour whatever the toggle state.
    if (button.getProperties().contains ("alwaysOn"))
        c = button.findColour (juce::TextButton::buttonOnColourId);

    // Pressed lights up further than hover, so the three states read apart.
    if (down)
        c = c.brighter (0.7f);
    else if (highlighted)
        c = c.brighter (0.35f);

    // Saturation and opacity fall to a third and brightness to a quarter, after the hover and
    // pressed changes, so a disabled button stays faint whatever flags are passed in.
    if (! button.isEnabled())
        c = c.withMultipliedSaturation (0.33f).withMultipliedAlpha (0.33f).withMultipliedBrightness (0.25f);

    c = c.withRotatedHue (positionHue (button));

    // Caps the opacity so the surface behind keeps showing through. drawButtonText assumes the
    // same 0.45 when it works out what its text lies on, so the two values must change together.
    if (c.getFloatAlpha() > 0.45f)
        c = c.withAlpha (0.45f);

    return c;
}

void drawStyledButtonBackground (juce::Graphics& g, juce::Component& button, bool highlighted, bool down, bool on)
{
    const auto w = button.getWidth();
    const auto h = button.getHeight();

    // Below 10 pixels there is no room for the inset and the rounded corners, and with h at 10 or
    // more the corner radius h / 3 - 2 is at least 1.
    if (w < 10 || h < 10)
        return;

    const auto c = styledButtonFill (button, highlighted, down, on);

    // The fade ends at the button's height or half its width, whichever is larger. A 200 by 30
    // button fades over 100 pixels and keeps 70 percent of its opacity at the bottom edge; a 40 by
    // 40 one fades out completely.
    g.setGradientFill (juce::ColourGradient (c, (float) (w / 2), 0.0f,
                                             c.withAlpha (0.0f), (float) (w / 2), (float) juce::jmax (h, w / 2), false));

    // Read as a boolean, so a missing property or a false one gives rounded corners. Their radius
    // uses whole-number division: a button 24 pixels high gets 24 / 3 - 2 = 6.
    if ((bool) button.getProperties()["square"])
        g.fillRect (1, 1, juce::jmax (0, w - 2), juce::jmax (0, h - 2));
    else
        g.fillRoundedRectangle (1.0f, 1.0f, (float) (w - 2), (float) (h - 2), (float) (h / 3 - 2));
}

// The background colour handed in by the framework is ignored, because styledButtonFill looks up
// the on and off colours itself.
void StyleSheet::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted, bool down)
{
    drawStyledButtonBackground (g, button, highlighted, down);
}

void StyleSheet::drawDrawableButton (juce::Graphics& g, juce::DrawableButton& button, bool highlighted, bool down)
{
    drawStyledButtonBackground (g, button, highlighted, down);
}

// Eight tenths of the button's height up to a limit of 16, which is reached at a height of 20;
// taller buttons do not get larger text.
juce::Font StyleSheet::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // At 0.7 of a 20-pixel button the semibold face's lowercase closes up at 1x ("Tap" read as "Top").
    return withProductFace (juce::Font (juce::jmin ((float) buttonHeight * 0.8f, 16.0f)));
}

// Settles the label's colour in steps: a tint of the button's on colour, dimmed when off, adjusted
// to be legible on the fill, and finally blended down when disabled. The fill considered here has
// to match what drawStyledButtonBackground painted.
void StyleSheet::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    const auto w = button.getWidth();
    const auto h = button.getHeight();

    // With at least 12 pixels each way, the 4-pixel margins below leave a text area of 4 pixels or
    // more.
    if (w < 12 || h < 12)
        return;

    // Light on a dark palette; on a light one the label takes the text colour's own (dark) lightness.
    const auto text = button.findColour (textColourId);
    const auto lightness = text.getLightness() < 0.5f ? text.getLightness() : 0.86f;
    // The label takes its hue from the on colour even when the button is off. It is turned by
    // position just as the fill is, so label and fill stay related.
    auto colour = button.findColour (juce::TextButton::buttonOnColourId).brighter (0.3f).withLightness (lightness).withRotatedHue (positionHue (button));

    if (! button.getToggleState())
        colour = colour.withMultipliedBrightness (0.66f);

    // Dimmer when off, but still read at 4.5:1 on the button's fill over the window or
    // over the panel it may sit on, also through a switched-off panel's veil.
    const auto fill = button.findColour (button.getToggleState() ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);
    // Mirrors the opacity cap in styledButtonFill, so the contrast is worked out against the fill
    // at its strongest, near the top edge.
    const auto veil = fill.withAlpha (juce::jmin (fill.getFloatAlpha(), 0.45f));
    colour = legibleText (colour, { button.findColour (backgroundColourId).overlaidWith (veil), button.findColour (panelColourId).overlaidWith (veil) },
                          veiledTextContrast);

    // Switched off, dimmed towards its fill but no further than reads at 5:1, which keeps
    // 3:1 under the veil of a switched-off panel and the shade of a graph behind it. A
    // switched-off button's own fill is faint and fades out downwards, so the text is
    // measured against the window and the panel as they show through it.
    if (! button.isEnabled())
    {
        // The dimmed text is first flattened onto window and fill, so legibleText starts from the
        // colour that would actually be seen. The four surfaces are window and panel, each bare
        // and under the faint fill, because the fill fades out across the text.
        const auto window = button.findColour (backgroundColourId), panel = button.findColour (panelColourId);
        const auto offFill = styledButtonFill (button, highlighted, down, button.getToggleState());
        colour = legibleText (window.overlaidWith (veil).overlaidWith (colour.withAlpha (disabledAlpha)),
                              { window, panel, window.overlaidWith (offFill), panel.overlaidWith (offFill) }, smallTextContrast);
    }

    g.setFont (getTextButtonFont (button, h));
    g.setColour (colour);
    // Up to two lines are allowed inside the margins before the text is squeezed or cut.
    g.drawFittedText (button.getButtonText(), 4, 4, w - 8, h - 8, juce::Justification::centred, 2);
}

// Draws a toggle as a rounded outline around its text, with no tick box; the state shows in the
// colour alone.
void StyleSheet::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    auto colour = button.getToggleState() ? juce::Colours::gold : button.findColour (textColourId);

    // When off, opacity tells rest, hover and pressed apart at 0.8, 0.9 and 1.0. An on button is
    // gold in all three.
    if (! button.getToggleState())
        colour = colour.withAlpha (down ? 1.0f : highlighted ? 0.9f : 0.8f).withMultipliedSaturation (0.5f);

    // Off reads quieter than on, yet at 4.5:1 on the window.
    colour = legibleText (colour, { button.findColour (backgroundColourId) });

    // Applied after the legibility step, so a disabled toggle may fall below the contrast an
    // enabled one is given.
    if (! button.isEnabled())
        colour = colour.withMultipliedAlpha (0.5f);

    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();

    g.setColour (colour);
    g.drawRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, 5.0f, 0.7f);
    // Three quarters of the height, limited to 12, so buttons 16 pixels and higher share one text
    // size.
    g.setFont (withProductFace (juce::Font (juce::jmin (h * 0.75f, 12.0f))));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 10);
}

//==============================================================================
void StyleSheet::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The editor lays its text out in its own font, which the framework would resolve
    // through the default look and feel; set once, the names match and this is skipped.
    const auto font = editor.getFont();
    // Without an embedded face withProductFace returns the same font. The names then match as
    // well, and the editor's text is left alone.
    const auto productFont = withProductFace (font);

    if (productFont.getTypefaceName() != font.getTypefaceName())
        editor.applyFontToAllText (productFont);

    // Disabled: the normal background faded towards what lies behind it, never a brighter fill.
    const auto background = editor.findColour (juce::TextEditor::backgroundColourId);
    g.setColour (editor.isEnabled() ? background : background.withMultipliedAlpha (disabledAlpha));
    g.fillRect (0, 0, width, height);
}

// The framework calls this after the text has been painted, which is why dimming a disabled editor
// can be done here with a layer on top.
void StyleSheet::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    auto colour = editor.findColour (juce::TextEditor::outlineColourId);

    if (! editor.isEnabled())
    {
        // Drawn over the text: a veil of the background dims it, since the editor
        // draws its text in the same colour whether it is enabled or not.
        g.setColour (editor.findColour (juce::TextEditor::backgroundColourId).withMultipliedAlpha (1.0f - disabledAlpha));
        // Inset by one pixel so the veil stays off the edge where the outline is drawn afterwards.
        g.fillRect (1, 1, width - 2, height - 2);
        colour = colour.withMultipliedAlpha (disabledAlpha);
    }

    // Checked last so that focus wins over the other outline colours. A read-only editor shows no
    // focus outline, since nothing can be typed there.
    if (editor.hasKeyboardFocus (true) && ! editor.isReadOnly())
        colour = editor.findColour (juce::TextEditor::focusedOutlineColourId);

    g.setColour (colour);
    g.drawRect (0, 0, width, height, 1);
}

void StyleSheet::drawTreeviewPlusMinusBox (juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour background,
                                           bool isOpen, bool isMouseOver)
{
    juce::Path p;

    // The triangle is built in a unit square and scaled afterwards: pointing down for an open
    // branch and right for a closed one.
    if (isOpen)
        p.addTriangle (0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f);
    else
        p.addTriangle (0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 1.0f);

    // Two pixels are taken off each side and the middle half of the height is used. The transform
    // below keeps the proportions, so the arrow is not stretched in a wide area.
    const auto target = juce::Rectangle<float> (area.getX() + 2.0f, area.getY() + area.getHeight() / 4.0f,
                                                area.getWidth() - 4.0f, area.getHeight() / 2.0f);

    g.setColour (background.contrasting (1.0f).withAlpha (isMouseOver ? 0.8f : 0.5f).withBrightness (0.5f));
    g.fillPath (p, p.getTransformToScaleToFit (target, true));
}

void StyleSheet::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const auto w = (float) width, h = (float) height;
    // The hue turn grows with the menu's size: 200 by 400 gives 660 / 15000 = 0.044. Fill and
    // border share it, so the border keeps matching the fill beneath.
    const auto d = (w + h) * 1.1f / hueDivisor;

    // A radial gradient centred on the top left corner whose radius reaches the bottom right one,
    // where the darker, turned colour is met.
    g.setGradientFill (juce::ColourGradient (findColour (panelColourId), 0.0f, 0.0f,
                                             findColour (backgroundColourId).darker (0.4f).withRotatedHue (d), w, h, true));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    const auto deep = findColour (deepColourId);
    g.setGradientFill (juce::ColourGradient (deep, 0.0f, 0.0f, deep.withRotatedHue (d), w, h, true));
    // The half-pixel inset puts the one-pixel stroke exactly on the outermost row of pixels
    // instead of spreading it over two.
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 4.0f, 1.0f);
}

void StyleSheet::getPopupMenuRowAreas (juce::Rectangle<int> row, juce::Rectangle<float>& iconArea, juce::Rectangle<int>& textArea)
{
    // The icon column is kept whether a row has an icon or not, so every row's text starts at one edge.
    const auto iconSize = juce::roundToInt (popupMenuFontHeight * 1.2f);
    // After the one-pixel inset, narrow rows give up a twentieth of their width per side instead
    // of 5 pixels: a row 80 wide loses 4, one of 100 or more loses 5.
    auto r = row.reduced (1);
    r.reduce (juce::jmin (5, row.getWidth() / 20), 0);
    // The column has a fixed width but its height is limited to the row's, so an icon cannot spill
    // into the rows above and below.
    iconArea = r.removeFromLeft (iconSize).toFloat().withSizeKeepingCentre ((float) iconSize, (float) juce::jmin (iconSize, r.getHeight()));
    r.removeFromLeft (6);
    textArea = r;
}

// Widens the framework's size by what getPopupMenuRowAreas takes away. Both use the same icon
// width formula and have to change together, or text measured here would be squeezed when drawn.
void StyleSheet::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                            int& idealWidth, int& idealHeight)
{
    LookAndFeel_V4::getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);

    // Room for the icon column every row keeps and for a sub-menu arrow clear of the text.
    if (! isSeparator)
        idealWidth += juce::roundToInt (popupMenuFontHeight * 1.2f) + 16;
}

namespace
{
/** A title-bar button drawn in the sheet's text colour, so it reads on the bar; the close
    button turns red only under the pointer. */
class TitleBarButton : public juce::Button
{
public:
    TitleBarButton (const juce::String& name, juce::Path shapeToDraw, juce::Colour hover)
        : juce::Button (name), shape (std::move (shapeToDraw)), hoverColour (hover)
    {
    }

    // The ink is looked up on each paint, so an open window follows a new seed colour. Its alpha
    // is forced to 1, which leaves inactiveAlpha as the one source of transparency.
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override
    {
        const auto ink = findColour (StyleSheet::textColourId).withAlpha (1.0f);

        if (highlighted || down)
            g.fillAll (hoverColour.withAlpha (down ? 1.0f : 0.8f));

        // The window disables its title buttons while another window has the focus: they
        // dim, but stay as readable as any control (3:1), not greyed like a switched-off one.
        g.setColour (isEnabled() ? ink : ink.withMultipliedAlpha (inactiveAlpha));
        // The symbol sits in a centred square as high as the button, with 28 percent cut off each
        // side: a button 30 pixels high gets a symbol about 13 pixels wide. Shapes are scaled to
        // fit, so they can be built in any unit.
        const auto square = getLocalBounds().withSizeKeepingCentre (getHeight(), getHeight()).toFloat().reduced ((float) getHeight() * 0.28f);
        g.fillPath (shape, shape.getTransformToScaleToFit (square, true));
    }

private:
    static constexpr float inactiveAlpha = 0.8f;

    juce::Path shape;
    juce::Colour hoverColour;
};
} // namespace

// Returns a new button that the window takes ownership of. The hover colours of the minimise and
// maximise buttons are read here, once, and so stay as they were when the button was made.
juce::Button* StyleSheet::createDocumentWindowButton (int buttonType)
{
    juce::Path shape;
    const auto thickness = 0.15f;

    if (buttonType == juce::DocumentWindow::closeButton)
    {
        // Two diagonals of a unit square form the cross; TitleBarButton scales them to size.
        shape.addLineSegment ({ 0.0f, 0.0f, 1.0f, 1.0f }, thickness);
        shape.addLineSegment ({ 1.0f, 0.0f, 0.0f, 1.0f }, thickness);
        return new TitleBarButton ("close", shape, juce::Colour (0xffc42b1c));
    }

    if (buttonType == juce::DocumentWindow::minimiseButton)
    {
        shape.addLineSegment ({ 0.0f, 0.5f, 1.0f, 0.5f }, thickness);
        return new TitleBarButton ("minimise", shape, findColour (controlColourId));
    }

    // Drawn as its neighbours are: the framework's own is green on grey, 1.7:1 while inactive.
    if (buttonType == juce::DocumentWindow::maximiseButton)
    {
        shape.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
        shape.addRectangle (thickness, thickness, 1.0f - 2.0f * thickness, 1.0f - 2.0f * thickness);
        // Even-odd filling turns the inner rectangle into a hole. With non-zero winding two
        // rectangles drawn in the same direction would fill as one solid square.
        shape.setUsingNonZeroWinding (false);
        return new TitleBarButton ("maximise", shape, findColour (controlColourId));
    }

    // Other button types are left to the framework.
    return LookAndFeel_V4::createDocumentWindowButton (buttonType);
}

// Draws one menu row from back to front: highlight, icon or tick, sub-menu arrow, text, shortcut.
// The text area shrinks as parts are placed, so the arrow has to be handled before the text.
void StyleSheet::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                    bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                    const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColour)
{
    if (isSeparator)
    {
        LookAndFeel_V4::drawPopupMenuItem (g, area, true, isActive, isHighlighted, isTicked, hasSubMenu, text, shortcutKeyText, icon, textColour);
        return;
    }

    // An item's own colour applies while it is not highlighted. The highlight switches to the
    // sheet's highlighted text colour, which is chosen to go with its background.
    const auto colour = textColour != nullptr ? *textColour : findColour (juce::PopupMenu::textColourId);

    // An inactive item under the pointer gets no highlight and stays at half opacity, so it does
    // not look selectable.
    if (isHighlighted && isActive)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect (area.reduced (1));
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour (colour.withMultipliedAlpha (isActive ? 1.0f : 0.5f));
    }

    juce::Rectangle<float> iconArea;
    juce::Rectangle<int> r;
    getPopupMenuRowAreas (area, iconArea, r);

    auto font = getPopupMenuFont();
    // Low rows shrink the font to the row's height divided by 1.3: a row of 20 pixels allows about
    // 15.4. Higher rows keep the standard size.
    font.setHeight (juce::jmin (font.getHeight(), (float) area.getHeight() / 1.3f));
    g.setFont (font);

    // The icon and the tick share one column, and the icon comes first: a ticked item that has an
    // icon shows no tick. Small icons are centred but not enlarged.
    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    }
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5.0f, 0.0f), true));
    }

    if (hasSubMenu)
    {
        const auto arrowH = 0.6f * font.getAscent();
        // Taking the arrow's width off the right edge also shortens the text area. With an ascent
        // of 12 the arrow is 7.2 high and the text gives up 7 pixels.
        const auto x = (float) r.removeFromRight ((int) arrowH).getX();
        const auto halfH = (float) r.getCentreY();

        juce::Path path;
        path.startNewSubPath (x, halfH - arrowH * 0.5f);
        path.lineTo (x + arrowH * 0.6f, halfH);
        path.lineTo (x, halfH + arrowH * 0.5f);
        g.strokePath (path, juce::PathStrokeType (2.0f));
    }

    r.removeFromRight (3);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);

    // The shortcut uses the same rectangle as the item's text but starts from the right edge, in
    // letters three quarters the size.
    if (shortcutKeyText.isNotEmpty())
    {
        g.setFont (font.withHeight (font.getHeight() * 0.75f));
        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void StyleSheet::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& name)
{
    // Uses the header's position within the menu, so headers further down take a slightly
    // different tint. Background and text turn by the same amount.
    const auto hue = (float) (area.getX() / 2 + area.getY() / 2) / hueDivisor;

    g.setColour (findColour (panelColourId).withRotatedHue (hue));
    g.fillRect (area);
    g.setFont (withProductFace (getPopupMenuFont().boldened()));
    g.setColour (findColour (juce::PopupMenu::headerTextColourId).withRotatedHue (hue));
    // The text box covers the upper 80 percent of the row and the text sits at its bottom, which
    // leaves a fifth of the height free below it.
    g.drawFittedText (name, area.getX() + 12, area.getY(), area.getWidth() - 16, (int) ((float) area.getHeight() * 0.8f),
                      juce::Justification::bottomLeft, 1);
}

void StyleSheet::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto w = (float) width, h = (float) height;

    g.fillAll (box.findColour (shadowColourId).withAlpha (0.25f));

    const auto outline = box.findColour (controlColourId);
    // The outline fades in from nothing at the top edge to 90 percent at the bottom.
    g.setGradientFill (juce::ColourGradient (outline.withAlpha (0.0f), 0.0f, 0.0f, outline.withAlpha (0.9f), 0.0f, h, false));
    g.drawRect (0, 0, width, height, 1);

    // Set on each paint; the box's label ignores a justification it already has, so this does not
    // set off another repaint.
    box.setJustificationType (juce::Justification::centred);

    const auto m = juce::jmin (w, h);
    // The arrow is placed in a square at the right end. For a box of 100 by 20 the square starts
    // at 80, and the triangle runs from x = 86 to 94 at y = 9 with its tip at 90, 13.
    const auto o = w - m;
    juce::Path arrow;
    arrow.addTriangle (o + 0.5f * m, 0.65f * m, o + 0.7f * m, 0.45f * m, o + 0.3f * m, 0.45f * m);
    g.setColour (box.findColour (textColourId).withAlpha (box.isEnabled() ? 0.15f : 0.15f * 0.3f));
    g.fillPath (arrow);
}

//==============================================================================
juce::String StyleSheet::getDisplayedLabelText (const juce::Label& label)
{
    // Replaces just the drawn string, one star per character; the label itself keeps its text. The
    // trim lets the placeholder show even with blanks around it.
    const auto text = label.getText();

    // Only the bare placeholder stays readable; anything typed, even text that
    // contains the word, is hidden.
    if (label.getName().containsIgnoreCase ("password") && ! text.trim().equalsIgnoreCase ("password"))
        return juce::String::repeatedString ("*", text.length());

    return text;
}

void StyleSheet::drawLabel (juce::Graphics& g, juce::Label& label)
{
    const auto w = label.getWidth();
    const auto h = label.getHeight();

    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // While the label is being edited, its editor shows the text, and drawing it here as well
    // would put a second copy behind. Below 10 pixels the margins leave too little room.
    if (w >= 10 && h >= 10 && ! label.isBeingEdited())
    {
        auto colour = label.findColour (juce::Label::textColourId);

        // Dimmed towards the window, but no further than reads at 5:1 there, which keeps
        // 3:1 under the veil of a switched-off panel whatever a graph shows behind it.
        if (! label.isEnabled())
        {
            // The label's own background may be translucent, so it is laid over the window colour
            // first to get the surface the text is really seen on.
            const auto surface = label.findColour (backgroundColourId).overlaidWith (label.findColour (juce::Label::backgroundColourId));
            colour = legibleText (surface.overlaidWith (colour.withMultipliedAlpha (disabledAlpha)), { surface }, smallTextContrast);
        }

        g.setColour (colour);
        // The kerning is added before the face is swapped, since withProductFace copies it along
        // with the label's size.
        g.setFont (withProductFace (label.getFont().withExtraKerningFactor (0.1f)));
        g.drawFittedText (getDisplayedLabelText (label), 3, 3, w - 6, h - 6, label.getJustificationType(),
                          juce::jmax (1, h - 6), label.getMinimumHorizontalScale());
    }

    const auto outline = label.findColour (juce::Label::outlineColourId);

    // The sheet's default outline is fully transparent, so this step applies to labels given an
    // outline colour of their own.
    if (! outline.isTransparent())
    {
        g.setGradientFill (juce::ColourGradient (outline.withAlpha (0.0f), 0.0f, 0.0f, outline.withAlpha (0.5f), 0.0f, (float) h, false));
        g.drawRect (0, 0, w, h, 1);
    }
}

// Ignores the label and returns one fixed size. drawLabel uses the label's own font, so a change
// here does not alter how labels are drawn.
juce::Font StyleSheet::getLabelFont (juce::Label&)
{
    return withProductFace (kernedFont (12.0f));
}

//==============================================================================
void StyleSheet::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                                   float maxSliderPos, const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Dimmed in the drawing itself rather than through the component's alpha, so a
    // disabled slider reads as such wherever it is rendered.
    if (! slider.isEnabled())
    {
        // The layer fades the finished picture as a whole, so the track does not show through the
        // thumb as it would with each part made translucent. Each begin needs its matching end.
        g.beginTransparencyLayer (disabledAlpha);
        drawEnabledLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        g.endTransparencyLayer();
        return;
    }

    drawEnabledLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
}

// Draws at full strength and ignores the width, height and position passed in. Sizes come from the
// slider itself and positions of single-value sliders from its current value, so track and thumb
// use the same scale.
void StyleSheet::drawEnabledLinearSlider (juce::Graphics& g, int x, int y, int, int, float, float minSliderPos,
                                          float maxSliderPos, const juce::Slider::SliderStyle style, juce::Slider& slider)
{

    const auto w = (float) slider.getWidth();
    const auto h = (float) slider.getHeight();
    const auto fx = (float) x, fy = (float) y;

    // Range sliders are handled completely in this branch, with a bar and a line at each end of
    // the range, and return before the single-value code.
    if (style == juce::Slider::TwoValueHorizontal || style == juce::Slider::TwoValueVertical)
    {
        const auto back = findColour (shadowColourId).withAlpha (0.5f);
        auto range = findColour (textColourId).withAlpha (0.5f);
        auto marks = findColour (textColourId);

        if (! slider.isEnabled())
        {
            range = range.withMultipliedAlpha (0.5f);
            marks = marks.withMultipliedBrightness (0.5f);
        }

        g.setColour (back);
        g.fillRoundedRectangle (fx, fy + h / 4.0f, w, h / 2.0f, 4.0f);

        const auto length = std::abs (maxSliderPos - minSliderPos);
        const auto vertical = style == juce::Slider::TwoValueVertical;
        g.setColour (range);

        if (vertical)
            g.fillRoundedRectangle (fx + w / 4.0f, minSliderPos, w / 2.0f, length, 4.0f);
        else
            g.fillRoundedRectangle (minSliderPos, fy + h / 4.0f, length, h / 2.0f, 4.0f);

        g.setColour (marks);

        for (auto pos : { minSliderPos, maxSliderPos })
        {
            if (vertical)
                g.drawLine (fx, pos, fx + w, pos, 3.0f);
            else
                g.drawLine (pos, fy, pos, fy + h, 3.0f);
        }

        return;
    }

    // A proportion from 0 to 1 that includes the slider's skew, so the filled part follows the
    // control's travel and not the raw value.
    const auto p = (float) slider.valueToProportionOfLength (slider.getValue());
    auto z = 0.0f;

    // When the range crosses zero the fill grows from zero instead of from the low end. For an
    // unskewed range of -10 to 30, zero lies at 0.25 and a value of 10 at 0.5, so a slider 200
    // wide is filled from 50 to 100.
    if (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
        z = (float) slider.valueToProportionOfLength (0.0);

    // Sorted so the fill has a positive length on either side of zero.
    const auto lo = juce::jmin (z, p), hi = juce::jmax (z, p);
    const auto background = slider.findColour (juce::Slider::backgroundColourId);
    const auto track = slider.findColour (juce::Slider::trackColourId);

    if (slider.isVertical())
    {
        g.setColour (background);
        g.fillRect (w / 4.0f, 0.0f, w / 2.0f, h);
        g.setColour (track);
        // Proportions grow upwards but y grows downwards, so the top of the fill is the height
        // minus the larger proportion of it.
        g.fillRect (w / 4.0f, h - hi * h, w / 2.0f, (hi - lo) * h);
    }
    else
    {
        g.setColour (background);
        g.fillRect (0.0f, h / 4.0f, w, h / 2.0f);
        g.setColour (track);
        g.fillRect (lo * w, h / 4.0f, (hi - lo) * w, h / 2.0f);
    }

    drawLinearSliderThumb (g, x, y, (int) w, (int) h, p * (slider.isVertical() ? h : w), minSliderPos, maxSliderPos, style, slider);
}

void StyleSheet::drawLinearSliderBackground (juce::Graphics& g, int x, int y, int width, int height, float, float, float,
                                             const juce::Slider::SliderStyle, juce::Slider&)
{
    g.setColour (juce::Colours::green);
    g.fillRect (x, y, width, height);
}

void StyleSheet::drawLinearSliderThumb (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float, float,
                                        const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const auto fw = (float) width, fh = (float) height;

    if (style == juce::Slider::LinearBar)
    {
        g.setColour (juce::Colours::white.withAlpha (0.66f));
        g.drawLine (sliderPos, (float) y + 2.0f, sliderPos, fh - 2.0f);
    }

    // The tint depends on the horizontal position alone, so sliders stacked in one column share
    // the same colour.
    const auto hue = (float) slider.getX() * 1.1f / hueDivisor;
    const auto B = slider.findColour (backgroundColourId).withRotatedHue (hue);
    const auto C = slider.findColour (controlColourId).withRotatedHue (hue);
    const auto P = slider.findColour (panelColourId).withRotatedHue (hue);
    const auto T = slider.findColour (textColourId).withRotatedHue (hue);
    juce::ignoreUnused (x);

    if (style == juce::Slider::LinearHorizontal)
    {
        const auto m = fh / 4.0f;
        // Keeps the whole thumb inside the slider: at 100 by 20 its centre stays between 5 and 95,
        // half the thumb's width from each end. The jmax keeps the upper limit from dropping below
        // the lower one on a very narrow slider.
        const auto o = juce::jlimit (fh / 4.0f, juce::jmax (fh / 4.0f, fw - fh / 4.0f), sliderPos);

        juce::ColourGradient fill (C, 0.0f, 0.0f, P, 0.0f, fh, false);
        fill.addColour (0.3, B);
        fill.addColour (0.6, B);
        g.setGradientFill (fill);
        g.fillRoundedRectangle (o - m, 0.0f, fh / 2.0f, fh, 6.0f);

        // Whole-number division keeps the five grip lines evenly spaced: a height of 24 gives 12 /
        // 6 = 2 pixels between them. Below 12 the spacing is 0 and they fall together into one
        // line.
        const auto s = (float) ((height / 2) / 6);
        g.setColour (T);

        for (int i = -2; i <= 2; ++i)
            g.drawLine (o + (float) i * s, 4.0f, o + (float) i * s, fh - 4.0f, 0.7f);

        g.setGradientFill (juce::ColourGradient (T, o + m, 0.0f, B, o + m, fh, true));
        g.drawRoundedRectangle (o - m, 1.0f, fh / 2.0f, fh - 2.0f, 6.0f, 0.5f);
        return;
    }

    // The thumb is as wide as the slider up to 35 pixels and half as high as it is wide; u is half
    // that height.
    const auto t = juce::jmin (fw, 35.0f);
    const auto u = t / 4.0f;

    // Leaves when the thumb would not fit, which also guarantees that jlimit below gets a lower
    // limit beneath its upper one.
    if (u >= fh - u)
        return;

    const auto p = (float) slider.valueToProportionOfLength (slider.getValue());
    // High values sit at the top, hence 1 - p. With a height of 100, a thumb 32 wide and a value
    // at 0.75, u is 8 and the centre lands at 25.
    const auto c = juce::jlimit (u, fh - u, (1.0f - p) * fh);
    const auto left = fw / 2.0f - t / 2.0f;

    // Two halves with separate gradients meet at the centre line in the same colour, which gives
    // the thumb its ridge.
    g.setGradientFill (juce::ColourGradient (T, 0.0f, c - u, B, 0.0f, c, false));
    g.fillRoundedRectangle (left, c - u, t, u, 4.0f);
    g.setGradientFill (juce::ColourGradient (B, 0.0f, c, P, 0.0f, c + u, false));
    g.fillRoundedRectangle (left, c, t, u, 4.0f);
    g.setColour (B);
    g.drawRoundedRectangle (left + 3.0f, c - u / 2.0f, t - 6.0f, u, 4.0f, 1.0f);
}

// Draws the whole knob itself: a full arc as background, the value's arc over it, the name in the
// upper half and the value as text below the middle.
void StyleSheet::drawRotarySlider (juce::Graphics& g, int, int, int, int, float, float startAngle, float endAngle, juce::Slider& slider)
{
    // Called on every paint; the framework ignores a style that is already in place.
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, slider.getTextBoxWidth(), slider.getTextBoxHeight());

    const auto w = (float) slider.getWidth();
    const auto h = (float) slider.getHeight();
    const auto p = (float) slider.valueToProportionOfLength (slider.getValue());
    // Butt ends stop exactly at the arc's angle. Rounded ones would reach past it and overstate
    // the value.
    const juce::PathStrokeType stroke (6.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    auto arc = [&] (float to)
    {
        juce::Path path;
        // The radius is 3 pixels short of the edge, half the stroke's width, so the 6-pixel stroke
        // just touches the component's bounds without being clipped.
        path.addCentredArc (w / 2.0f, h / 2.0f, (w - 6.0f) / 2.0f, (h - 6.0f) / 2.0f, 0.0f, startAngle, to, true);
        return path;
    };

    const auto dim = slider.isEnabled() ? 1.0f : disabledAlpha;
    g.setColour (slider.findColour (shadowColourId).withMultipliedAlpha (dim));
    g.strokePath (arc (endAngle), stroke);
    g.setColour (slider.findColour (controlColourId).withMultipliedAlpha (dim));
    // The value's arc ends in proportion along the sweep: between angles 2 and 8, a proportion of
    // 0.25 ends at 3.5. It is drawn second, so it covers the background arc.
    g.strokePath (arc (startAngle + (endAngle - startAngle) * p), stroke);

    auto text = slider.findColour (textColourId);

    // Dimmed towards the window, but no further than reads at 4.5:1 there and on a panel,
    // which keeps 3:1 under the veil of a switched-off panel.
    if (! slider.isEnabled())
    {
        const auto window = slider.findColour (backgroundColourId), panel = slider.findColour (panelColourId);
        text = legibleText (window.overlaidWith (text.withMultipliedAlpha (disabledAlpha)), { window, panel }, smallTextContrast);
    }

    // The caption takes two lines before it is squeezed or cut, so long names stay whole.
    const auto captionArea = juce::Rectangle<int> (2, 2, slider.getWidth() - 4, slider.getHeight() / 2 - 2);
    // The caption is pushed to the bottom of the upper half and the value starts at half the
    // height, so the two lines meet there without overlapping.
    g.setFont (withProductFace (captionFont()));
    g.setColour (text.withMultipliedAlpha (0.75f));
    g.drawFittedText (slider.getName(), captionArea, juce::Justification::centredBottom, 2, 0.85f);
    g.setFont (withProductFace (juce::Font (captionHeight)));
    g.setColour (text);
    g.drawText (rotaryValueText (slider), juce::Rectangle<float> (0.0f, h / 2.0f, w, captionHeight + 4.0f), juce::Justification::centred, true);
}

//==============================================================================
void StyleSheet::drawCornerResizer (juce::Graphics& g, int w, int h, bool, bool)
{
    juce::Path p;
    // A right triangle in the lower right corner, kept 2 pixels from the right and bottom edges.
    p.addTriangle (0.0f, (float) h - 2.0f, (float) w - 2.0f, (float) h - 2.0f, (float) w - 2.0f, 0.0f);
    g.setColour (findColour (textColourId).withAlpha (0.15f));
    g.fillPath (p);
}

void StyleSheet::drawResizableFrame (juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border)
{
    // A frame without borders has nothing to draw, and the line below would otherwise land outside
    // the component.
    if (border.getTop() == 0 && border.getLeft() == 0 && border.getBottom() == 0 && border.getRight() == 0)
        return;

    const juce::Rectangle<int> inner (border.getLeft(), border.getTop(), w - border.getLeftAndRight(), h - border.getTopAndBottom());
    const juce::Graphics::ScopedSaveState save (g);
    // The content area is cut out of the clip, so the one-pixel line drawn just around it cannot
    // touch the content. The saved state puts the clip back at the end.
    g.excludeClipRegion (inner);
    g.setColour (findColour (backgroundColourId));
    g.drawRect (inner.expanded (1), 1);
}

// Measures the tip's text and adds the margins drawTooltip needs around it. Lines wrap at 400
// pixels, so long tips grow downwards.
juce::Rectangle<int> StyleSheet::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int> parentArea)
{
    juce::AttributedString s;
    s.append (tipText, withProductFace (kernedFont (13.0f)));
    juce::TextLayout layout;
    layout.createLayout (s, 400.0f);

    // Placed a little right of and below the pointer, then moved back inside the parent area when
    // it would stick out. A text of 100 by 20 gives a box of 116 by 32.
    return juce::Rectangle<int> (screenPos.x + 12, screenPos.y + 20,
                                 juce::roundToInt (layout.getWidth()) + 16, juce::roundToInt (layout.getHeight()) + 12)
        .constrainedWithin (parentArea);
}

// The text's first line is its title and the rest its body. A tip without a line break is drawn in
// the title colour at the body's size.
void StyleSheet::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto w = (float) width, h = (float) height;
    const auto back = findColour (juce::TooltipWindow::backgroundColourId);
    const auto outline = findColour (juce::TooltipWindow::outlineColourId);

    g.setGradientFill (juce::ColourGradient (back, 0.0f, 0.0f, back.withMultipliedBrightness (0.66f), 0.0f, h, false));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 5.0f);
    g.setGradientFill (juce::ColourGradient (outline, 0.0f, 0.0f, outline.brighter (0.3f), 0.0f, h, false));
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 5.0f, 1.0f);

    juce::AttributedString s;
    s.setJustification (juce::Justification::topLeft);
    const auto lineBreak = text.indexOfAnyOf ("\r\n");

    // White and light grey on a dark palette; a light palette's base would swallow them, so
    // there the tip takes the sheet's (dark) text colour.
    const auto sheetText = findColour (juce::TooltipWindow::textColourId);
    const bool darkText = sheetText.getLightness() < 0.5f;
    const auto title = darkText ? sheetText.withAlpha (1.0f) : juce::Colours::white;
    const auto body = darkText ? sheetText.withMultipliedAlpha (0.8f) : juce::Colours::lightgrey;

    if (lineBreak >= 0)
    {
        s.append (text.substring (0, lineBreak), withProductFace (kernedFont (14.0f, juce::Font::bold)), title);
        s.append ("\n", withProductFace (kernedFont (12.0f)), title);
        // trimStart drops the line break characters and blank lines that open the remainder, and
        // the single break appended above replaces them. "Gain\r\n\r\nLevel" thus becomes two
        // adjacent lines.
        s.append (text.substring (lineBreak).trimStart(), withProductFace (kernedFont (12.0f)), body);
    }
    else
    {
        s.append (text, withProductFace (kernedFont (12.0f)), title);
    }

    juce::TextLayout layout;
    layout.createLayout (s, w - 12.0f);
    layout.draw (g, { 8.0f, 8.0f, w - 16.0f, h - 16.0f });
}

int StyleSheet::getTabButtonBestWidth (juce::TabBarButton& button, int depth)
{
    // Measured without surrounding blanks, in a font six tenths of the bar's depth.
    const auto textWidth = withProductFace (juce::Font ((float) depth * 0.6f)).getStringWidth (button.getButtonText().trim());
    // The limits apply before the last 20 pixels are added: a depth of 30 gives tabs between 80
    // and 260 wide, however short or long the text is.
    return juce::jlimit (2 * depth, 8 * depth, textWidth + 2 * getTabButtonOverlap (depth)) + 20;
}

void StyleSheet::drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header)
{
    const auto w = (float) header.getWidth(), h = (float) header.getHeight();

    g.setGradientFill (juce::ColourGradient (findColour (panelColourId), 0.0f, 0.0f, findColour (controlColourId), 0.0f, h, false));
    g.fillAll();
    g.setColour (findColour (panelColourId));
    g.drawLine (0.0f, h, w, h, 1.0f);
}

void StyleSheet::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent&, const juce::String& columnName, int,
                                        int width, int height, bool, bool, int columnFlags)
{
    // Capitalises the first letter for display. An empty name passes through, as both substrings
    // are then empty.
    auto text = columnName.substring (0, 1).toUpperCase() + columnName.substring (1);

    if (text.equalsIgnoreCase ("User_Name"))
        text = "User";

    g.setFont (withProductFace (juce::Font (13.0f, juce::Font::italic)));
    g.setColour (palette.text.withMultipliedAlpha (0.75f));
    g.drawText (text, 4, 4, width - 8, height - 8, juce::Justification::centredLeft, true);

    const auto forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const auto backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;

    if (forwards || backwards)
    {
        const auto w = (float) width, h = (float) height;
        // This one number flips the triangle. Forwards puts the tip at 0.35 of the height and the
        // base at 0.65, so it points up; backwards swaps them. In a header of 100 by 20 it spans x
        // = 80 to 90.
        const auto k = (forwards ? 0.35f : 0.65f) * h;
        juce::Path triangle;
        triangle.addTriangle (w - h, h - k, w - h + h / 4.0f, k, w - h + h / 2.0f, h - k);
        g.setColour (palette.accent);
        g.fillPath (triangle);
    }

    g.setColour (findColour (panelColourId));
    // The divider stops 3 pixels short of the top and bottom edges and lies on the column's last
    // pixel, so it stays inside the column's own area.
    g.drawVerticalLine (width - 1, 3.0f, (float) height - 3.0f);
}
