/*
 * Checks the values behind StyleSheet rather than its pixels: the palette worked out from a seed
 * colour, the colour ids filled from that palette, the typefaces, the icons and the installation
 * as default look and feel. That default is shared by the whole process, so tests that need it
 * absent hold a PlainDefaultLookAndFeel, which deletes the shared sheet and has one installed
 * again at the end of the scope. Other tests build sheets of their own or call buildPalette, which
 * needs none. Installing and restoring belong on the message thread.
 */
#include "ui/foundation/StyleSheet.h"

#include "parameters/MySharedData.h"
#include "modulation/AutoMod.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <thread>

namespace style_sheet_tests
{
namespace
{
using Palette = StyleSheet::Palette;

juce::String hex (juce::Colour c) { return c.toString(); }

/** While it lives, the framework's own look and feel is the default (no style sheet
    exists that the process shares); afterwards the shared style sheet is back. */
class PlainDefaultLookAndFeel
{
public:
    PlainDefaultLookAndFeel()
    {
        removeSharedStyleSheet();
    }

    // Leaves a sheet alone that the test itself installed. Otherwise the shared state puts one
    // back, which takes effect at once on the message thread; from another thread it would merely
    // be posted.
    ~PlainDefaultLookAndFeel()
    {
        if (dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()) == nullptr)
            getSharedData()->ensureDefaultStyleSheet();
    }

    // The default is reset before the sheet is deleted, so the framework holds no pointer to a
    // dead object. Clearing the cache comes last: fonts resolved through the sheet would otherwise
    // keep its embedded face. No component may still be using the sheet, and a default of another
    // kind is left untouched.
    static void removeSharedStyleSheet()
    {
        if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        {
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
            delete sheet;
            juce::Typeface::clearTypefaceCache();
        }
    }
};

StyleSheet* defaultStyleSheet() { return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()); }
} // namespace

//==============================================================================
TEST (StyleSheetPalette, SeedsGiveTheirBranchSaturationsAndOpaqueText)
{
    struct Case
    {
        const char* name;
        juce::uint32 seed;
        float baseBrightness; // brightness survives the saturation and hue nudges
        float baseSat, panelSat, controlSat, deepSat;
    };

    // Saturations of the grey and default seeds follow from the seed's own.
    const auto defaultSat = juce::Colour (StyleSheet::defaultSeed).getSaturation();
    // Brightness, the largest channel over 255, picks the branch, and 0.5 is the border. For 128
    // it is 0.502, so the base gets (0.502 - 0.5) * 0.33 + 0.5 = 0.501; for 127 it is 0.498,
    // giving 0.498 * 0.3 + 0.1 = 0.249. Saturation is scaled to 60 percent for the base and 80 for
    // panel and control, while deep keeps it in full, so a grey seed stays at 0 in these entries.
    const Case cases[] = {
        { "default, dark", StyleSheet::defaultSeed, 0.3f * 26.0f / 255.0f + 0.1f, 0.6f * defaultSat, 0.8f * defaultSat, 0.8f * defaultSat, defaultSat },
        { "brightest channel 128, light", 0xff800000, (128.0f / 255.0f - 0.5f) * 0.33f + 0.5f, 0.6f, 0.8f, 0.8f, 1.0f },
        { "brightest channel 127, dark", 0xff7f0000, 127.0f / 255.0f * 0.3f + 0.1f, 0.6f, 0.8f, 0.8f, 1.0f },
        { "grey", 0xff808080, (128.0f / 255.0f - 0.5f) * 0.33f + 0.5f, 0.0f, 0.0f, 0.0f, 0.0f },
        { "saturated", 0xffff0000, (1.0f - 0.5f) * 0.33f + 0.5f, 0.6f, 0.8f, 0.8f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto p = StyleSheet::buildPalette (juce::Colour (c.seed));

        EXPECT_EQ (p.seed, juce::Colour (c.seed));
        EXPECT_NEAR (p.base.getBrightness(), c.baseBrightness, 0.01f);
        EXPECT_NEAR (p.base.getSaturation(), c.baseSat, 0.02f);
        EXPECT_NEAR (p.shadow.getSaturation(), c.baseSat, 0.02f);
        EXPECT_NEAR (p.panel.getSaturation(), c.panelSat, 0.02f);
        EXPECT_NEAR (p.control.getSaturation(), c.controlSat, 0.02f);
        EXPECT_NEAR (p.deep.getSaturation(), c.deepSat, 0.02f);

        // Light seeds darken towards the deep colour, dark ones brighten.
        if (c.baseBrightness >= 0.5f)
            EXPECT_LT (p.deep.getBrightness(), p.base.getBrightness());
        else
            EXPECT_GT (p.deep.getBrightness(), p.base.getBrightness());

        for (auto colour : { p.text, p.accentMix25, p.accentMix50, p.accentMix75 })
            EXPECT_GE (colour.getFloatAlpha(), 0.89f);

        // Light seeds are left out here; their text is covered by the contrast test below.
        if (c.baseBrightness < 0.5f)
        {
            EXPECT_GT (p.text.getPerceivedBrightness(), 0.8f) << "text is near white on a dark seed";
        }
        EXPECT_EQ (p.seedCopy, p.seed);
        EXPECT_EQ (p.textCopy, p.text);
        EXPECT_EQ (p.textCopy2, p.text);
        EXPECT_EQ (p.controlCopy, p.control);
    }

    // A grey seed's accent is clamped to half saturation, turned half a turn (towards
    // cyan) and mixed a little towards goldenrod: clearly coloured, green-blue over red.
    const auto grey = StyleSheet::buildPalette (juce::Colour (0xff808080));
    // Grey reports a hue of 0, so half a turn lands on 0.5; the tolerance of 0.08 covers the pull
    // of the goldenrod.
    EXPECT_GT (grey.accent.getSaturation(), 0.3f);
    EXPECT_NEAR (grey.accent.getHue(), 0.5f, 0.08f);
    EXPECT_GT (grey.accent.getGreen(), grey.accent.getRed());
    EXPECT_GT (grey.accent.getBlue(), grey.accent.getRed());
}

TEST (StyleSheetPalette, SeedAlphaNeverReachesThePalette)
{
    // The same red, green and blue with alpha 255 and alpha 0; a colour object keeps its channels
    // even when fully transparent.
    const auto opaque = StyleSheet::buildPalette (juce::Colour (0xff3a6ea5));
    const auto clear = StyleSheet::buildPalette (juce::Colour (0x003a6ea5));

    for (auto member : { &Palette::seed, &Palette::base, &Palette::shadow, &Palette::panel, &Palette::control, &Palette::deep,
                         &Palette::accent, &Palette::text, &Palette::accentMix25, &Palette::accentMix50, &Palette::accentMix75 })
        EXPECT_EQ (hex (clear.*member), hex (opaque.*member));
}

TEST (StyleSheetPalette, TextReadsOnTheBaseAndPanelOfDarkLightAndSaturatedSeeds)
{
    // Contrast as the accessibility guidelines define it, of the text as composited on the surface.
    auto luminance = [] (juce::Colour c)
    {
        // Undoes the display gamma before the channels are weighted: near black the curve is a
        // straight line, above that a power of 2.4. The weights add up to 1, so white has
        // luminance 1.
        auto linear = [] (float v) { return v <= 0.03928f ? v / 12.92f : std::pow ((v + 0.055f) / 1.055f, 2.4f); };
        return 0.2126f * linear (c.getFloatRed()) + 0.7152f * linear (c.getFloatGreen()) + 0.0722f * linear (c.getFloatBlue());
    };

    auto contrast = [&] (juce::Colour text, juce::Colour surface)
    {
        // The text may be slightly transparent, so it is laid over the surface first. The ratio
        // runs from 1 for equal colours to 1.05 / 0.05 = 21 for white on black, whichever of the
        // two is brighter.
        const auto a = luminance (surface.overlaidWith (text)), b = luminance (surface);
        return (std::max (a, b) + 0.05f) / (std::min (a, b) + 0.05f);
    };

    const std::pair<const char*, juce::uint32> seeds[] = {
        { "dark (default)", StyleSheet::defaultSeed }, { "light", 0xffc8d0d8 }, { "saturated", 0xffe02060 },
        { "white", 0xffffffff }, { "black", 0xff000000 },
    };

    for (const auto& [name, seed] : seeds)
    {
        const auto p = StyleSheet::buildPalette (juce::Colour (seed));

        for (const auto& [surfaceName, surface] : { std::pair { "base", p.base }, std::pair { "panel", p.panel } })
            EXPECT_GE (contrast (p.text, surface), 4.5f) << name << " text " << hex (p.text) << " on " << surfaceName << " " << hex (surface);
    }
}

//==============================================================================
class StyleSheetColours : public ::testing::Test
{
protected:
    // A seed other than the default, set after construction, so colours that were filled in once
    // and not refreshed would show up.
    StyleSheetColours() { sheet.setSeedColour (juce::Colour (0xff2a5d8f)); }

    StyleSheet sheet;
};

TEST_F (StyleSheetColours, ProductIdsReadTheirPaletteEntriesAndUnsetIdsReadOpaqueBlack)
{
    const auto& p = sheet.getPalette();
    // Plain numbers rather than named constants, so renumbering an id fails here. Some entries are
    // worked out from the palette, such as 10017 from the panel, while others, such as 10024 to
    // 10030, are literals that do not involve it.
    const std::pair<int, juce::Colour> table[] = {
        { 10000, p.base }, { 10001, p.panel }, { 10002, p.deep }, { 10005, p.accent }, { 10006, p.text },
        { 10007, p.text }, { 10008, p.accentMix25 }, { 10009, p.accentMix50 }, { 10010, p.accentMix75 },
        { 10017, p.panel.darker (0.4f) }, { 10020, p.control }, { 10021, p.seed },
        { 10023, juce::Colour (0xffaaaaee).interpolatedWith (p.text, 0.3f) },
        { 10024, juce::Colour (0xffff0000) }, { 10025, juce::Colour (0xff008000) }, { 10026, juce::Colour (0xff0000ff) },
        { 10027, juce::Colour (0xff808080) }, { 10028, juce::Colour (0xffffff00) }, { 10029, juce::Colour (0xffadd8e6) },
        { 10030, juce::Colour (0xffff4500) }, { 10031, p.accentMix25.withAlpha (0.15f) },
        { 10032, p.accentMix50.withLightness (0.9f) }, { 10033, juce::Colours::white }, { 10034, p.shadow },
    };

    for (const auto& [id, colour] : table)
        EXPECT_EQ (hex (sheet.findColour (id)), hex (colour)) << id;

    // Together with the table this covers 10000 to 10034 without a gap. For an id that was not
    // set, a look and feel answers opaque black, so isColourSpecified is what tells it from a real
    // black.
    for (int id : { 10003, 10004, 10011, 10012, 10013, 10014, 10015, 10016, 10018, 10019, 10022 })
    {
        EXPECT_FALSE (sheet.isColourSpecified (id)) << id;
        EXPECT_EQ (sheet.findColour (id), juce::Colour (0xff000000)) << id;
    }
}

TEST_F (StyleSheetColours, FrameworkIdsFollowThePaletteAndTheColourScheme)
{
    const auto& p = sheet.getPalette();
    const std::pair<int, juce::Colour> table[] = {
        { juce::ResizableWindow::backgroundColourId, p.control },
        { juce::TextEditor::highlightColourId, p.text.withAlpha (0.4f) },
        { juce::ScrollBar::trackColourId, juce::Colours::transparentBlack },
        { juce::ComboBox::backgroundColourId, p.shadow.withAlpha (0.75f) },
        { juce::PopupMenu::highlightedBackgroundColourId, p.deep.withAlpha (0.5f) },
        { juce::Slider::textBoxOutlineColourId, p.control.darker (0.4f).withAlpha (0.85f) },
        { juce::TreeView::evenItemsColourId, p.panel.withRotatedHue (-0.02f) },
        { juce::TextButton::buttonColourId, p.control.withAlpha (0.5f) },
        { juce::HyperlinkButton::textColourId, sheet.findColour (StyleSheet::lavenderColourId) },
    };

    for (const auto& [id, colour] : table)
        EXPECT_EQ (hex (sheet.findColour (id)), hex (colour)) << juce::String::toHexString (id);

    using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;
    // Two entries of the scheme, yellow and green, are fixed colours that owe nothing to the
    // palette.
    auto& scheme = sheet.getCurrentColourScheme();
    EXPECT_EQ (scheme.getUIColour (UI::windowBackground), p.base);
    EXPECT_EQ (scheme.getUIColour (UI::menuText), p.text);
    EXPECT_EQ (scheme.getUIColour (UI::defaultText), juce::Colours::yellow);
    EXPECT_EQ (scheme.getUIColour (UI::menuBackground), juce::Colours::green);

    // Editors that set their own colours on the sheet call applyStandardColours to undo them.
    sheet.setColour (juce::Label::textColourId, juce::Colours::red);
    // Overwrites the red set just before, which shows that the call writes the colour again rather
    // than filling gaps.
    sheet.applyStandardColours();
    EXPECT_EQ (sheet.findColour (juce::Label::textColourId), p.text);
}

TEST (StyleSheetConstruction, WritesItsThreeLinesAndStartsFromTheDefaultSeed)
{
    ::testing::internal::CaptureStdout();
    StyleSheet sheet;
    sheet.setSeedColour (juce::Colour (0x80123456));
    // Ends the capture, so the second sheet's lines go to the real output. The text holds three
    // lines from the constructor and two from setSeedColour, where the colour is printed with its
    // alpha of hex 80 although the stored seed becomes opaque.
    const auto out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ (out, " ::::::: StyleSheet()\nCOLOR ff14181a\nPALETTE BUILT\nCOLOR 80123456\nPALETTE BUILT\n");
    EXPECT_EQ (sheet.findColour (StyleSheet::seedColourId), juce::Colour (0xff123456)) << "the seed's alpha is dropped";

    StyleSheet fresh;
    EXPECT_EQ (fresh.findColour (StyleSheet::seedColourId), juce::Colour (0xff14181a));
}

//==============================================================================
TEST (StyleSheetInstall, InstallsOnceOnTheMessageThreadSkipsTheValidatorAndIsPostedFromWorkers)
{
    auto shared = getSharedData(); // a new shared state would install a sheet itself
    // Declared after shared, so it is destroyed first and the shared state still exists when the
    // sheet is put back.
    const PlainDefaultLookAndFeel plain;
    ASSERT_EQ (defaultStyleSheet(), nullptr);
    // Also fills the typeface cache with the framework's face; the last check of this test needs
    // that stale entry.
    EXPECT_FALSE (juce::Font (14.0f).getTypefacePtr()->getName().containsIgnoreCase ("Poppins")) << "resolved and cached before";

    // Inside the validator (any case) nothing is installed.
    shared->executableFileName = [] { return juce::String ("xAUVALtool"); };
    shared->ensureDefaultStyleSheet();
    EXPECT_EQ (defaultStyleSheet(), nullptr);
    // Cleared before the next step, or the calls below would still see the validator's name and
    // install nothing.
    shared->executableFileName = nullptr;

    // From a worker thread the installation waits for the message thread.
    std::thread worker ([&] { shared->ensureDefaultStyleSheet(); });
    // After the join the worker's request has been made, but this thread has not run its message
    // loop, so the sheet must still be absent. Running the loop then lets the posted installation
    // through.
    worker.join();
    EXPECT_EQ (defaultStyleSheet(), nullptr) << "nothing is installed off the message thread";
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([] { return defaultStyleSheet() != nullptr; }));

    // Idempotent: the same sheet stays.
    auto* installed = defaultStyleSheet();
    shared->ensureDefaultStyleSheet();
    testing_support::runMessageLoopFor (20);
    EXPECT_EQ (defaultStyleSheet(), installed);

    // Fonts cached before the install are resolved again with the embedded face.
    EXPECT_EQ (juce::Font (14.0f).getTypefacePtr(), installed->getTypefaces()->regular);
}

//==============================================================================
TEST (StyleSheetTypefaces, SharedWhileHeldAndMadeAgainAfterwards)
{
    // The shared sheet would hold the typefaces too and keep them from expiring.
    const PlainDefaultLookAndFeel plain;
    std::weak_ptr<StyleSheet::Typefaces> first;

    {
        StyleSheet a, b;
        EXPECT_EQ (a.getTypefaces(), b.getTypefaces());
        ASSERT_NE (a.getTypefaces()->regular, nullptr) << "the embedded regular face loads";
        ASSERT_NE (a.getTypefaces()->italic, nullptr) << "the embedded italic face loads";
        EXPECT_NE (a.getTypefaces()->regular, a.getTypefaces()->italic);
        // A weak pointer watches the faces without keeping them alive when a and b go out of
        // scope.
        first = a.getTypefaces();
    }

    EXPECT_TRUE (first.expired()) << "the faces go with the last style sheet";
    StyleSheet c;
    EXPECT_NE (c.getTypefaces()->regular, nullptr);
}

TEST (StyleSheetTypefaces, EveryFontGetsTheRegularFaceAndItalicFontsTheItalicOne)
{
    StyleSheet sheet;
    const auto& faces = *sheet.getTypefaces();

    // Family, height, bold and underline have no say; the italic flag alone decides. Faces are
    // compared by identity, not by name.
    const std::pair<juce::Font, juce::Typeface::Ptr> table[] = {
        { juce::Font (12.0f), faces.regular },
        { juce::Font (30.0f, juce::Font::bold), faces.regular },
        { juce::Font ("DejaVu Serif", 12.0f, juce::Font::plain), faces.regular },
        { juce::Font ("DejaVu Sans Mono", 9.0f, juce::Font::bold | juce::Font::underlined), faces.regular },
        { juce::Font (12.0f, juce::Font::italic), faces.italic },
        { juce::Font ("DejaVu Serif", 20.0f, juce::Font::bold | juce::Font::italic), faces.italic },
    };

    for (const auto& [font, face] : table)
        EXPECT_EQ (sheet.getTypefaceForFont (font), face) << font.getTypefaceName() << " " << font.getStyleFlags();
}

TEST (StyleSheetTypefaces, APrivateSheetDrawsInItsOwnFacesWhileTheDefaultIsThePlainLookAndFeel)
{
    const PlainDefaultLookAndFeel plain;
    StyleSheet sheet;
    const auto regularName = sheet.getTypefaces()->regular->getName();
    // Guards the loop below: if the plain default gave the same face, the name checks would prove
    // nothing.
    ASSERT_NE (juce::Font (12.0f).getTypefacePtr()->getName(), regularName) << "the plain default resolves another face";

    juce::Component parent;
    parent.setLookAndFeel (&sheet);
    parent.setSize (200, 100);
    juce::Label label ("label", "Drive");
    juce::TextButton button ("Button");
    juce::ComboBox box;
    juce::TextEditor editor;
    editor.setText ("Mix");

    for (auto* c : std::initializer_list<juce::Component*> { &label, &button, &box, &editor })
    {
        c->setSize (120, 24);
        parent.addAndMakeVisible (c);
    }

    parent.createComponentSnapshot (parent.getLocalBounds()); // the editor takes its face when drawn

    // getTypefacePtr goes through the default look and feel unless a font already carries its
    // face, so these fonts must bring the sheet's own face with them.
    const std::pair<const char*, juce::Font> fonts[] = {
        { "label", sheet.getLabelFont (label) },
        { "text button", sheet.getTextButtonFont (button, 24) },
        { "combo box", sheet.getComboBoxFont (box) },
        { "popup menu", sheet.getPopupMenuFont() },
        { "text editor", editor.getFont() },
    };

    for (const auto& [name, font] : fonts)
        EXPECT_EQ (font.getTypefacePtr()->getName(), regularName) << name;

    parent.removeAllChildren();
    parent.setLookAndFeel (nullptr);
}

TEST (StyleSheetTypefaces, UnusableFontDataFallsBackToTheDefaultFace)
{
    juce::Random random (7);
    juce::MemoryBlock garbage (4096);

    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = (char) random.nextInt (256);

    // A header that claims tables beyond the data, and a directory cut short.
    juce::MemoryBlock truncated (garbage);
    const juce::uint8 header[] = { 0, 1, 0, 0, 0, 12, 0, 128, 0, 3, 0, 32 };
    truncated.copyFrom (header, 0, sizeof (header));
    // Cuts the 4096 bytes to 100: the 12 of the header and 88 of garbage.
    truncated.setSize (100);

    const std::pair<const char*, juce::MemoryBlock> bad[] = {
        { "garbage", garbage }, { "empty", juce::MemoryBlock() }, { "truncated", truncated },
    };

    for (const auto& [name, data] : bad)
    {
        EXPECT_EQ (StyleSheet::createTypefaceFromFontData (data.getData(), data.getSize()), nullptr) << name;

        // Both faces get the unusable data, so forFont has nothing embedded to offer and must
        // still return a face for the text to be drawn with.
        const StyleSheet::Typefaces faces (data.getData(), data.getSize(), data.getData(), data.getSize());
        const auto fallback = faces.forFont (juce::Font (12.0f));
        ASSERT_NE (fallback, nullptr) << name;
        EXPECT_FALSE (fallback->getName().containsIgnoreCase ("Poppins")) << name;
    }
}

//==============================================================================
TEST (StyleSheetIcons, HundredAndThreeNamedIconsAllDrawSomething)
{
    StyleSheet sheet;
    const auto icons = sheet.getIcons();
    ASSERT_EQ (icons.size(), 103);

    std::set<std::string> names;

    for (const auto& [name, icon] : icons)
    {
        names.insert (name);
        EXPECT_FALSE (icon->getPath().isEmpty()) << name;
        EXPECT_FALSE (icon->getDrawableBounds().isEmpty()) << name;
    }

    EXPECT_EQ (names.size(), 103u) << "no icon is listed twice";
}

TEST (StyleSheetIcons, SeedChangeRecoloursExactlyThePaletteIconsAndRerollsTheRandomOnes)
{
    StyleSheet sheet;
    // Copies, because the seed change alters the sheet's icons in place.
    std::map<std::string, std::pair<juce::FillType, juce::FillType>> before;
    std::map<std::string, juce::Path> pathsBefore;

    for (const auto& [name, icon] : sheet.getIcons())
    {
        before[name] = { icon->getFill(), icon->getStrokeFill() };
        pathsBefore[name] = icon->getPath();
    }

    sheet.setSeedColour (juce::Colour (0xffe0c040));

    std::set<std::string> recoloured, reshaped;

    for (const auto& [name, icon] : sheet.getIcons())
    {
        if (before[name] != std::make_pair (icon->getFill(), icon->getStrokeFill()))
            recoloured.insert (name);

        if (pathsBefore[name] != icon->getPath())
            reshaped.insert (name);
    }

    const std::set<std::string> expected {
        "pauseIcon", "shareIcon", "removeIcon", "cycleIcon", "targetTextIcon", "prohibitIcon", "rampIcon",
        "chevronsRightIcon", "chevronsLeftIcon", "desktopIcon", "plusIcon", "lowPassIcon", "highPassIcon",
        "bandPassIcon", "notchIcon", "lowShelfIcon", "highShelfIcon", "peakIcon", "lpBpHpIcon", "lpNotchHpIcon",
        "lsPeakHsIcon"
    };

    // Exact equality works both ways: an icon that starts to take a palette colour must be added
    // to the list, and one that stops must leave it. The two reshaped icons get new random
    // outlines and are absent from the colour list.
    EXPECT_EQ (recoloured, expected);
    EXPECT_EQ (reshaped, (std::set<std::string> { "fadersIcon", "noiseIcon" }));

    // Tray icons have no stroke width and a transparent fill: users set their own.
    EXPECT_EQ (sheet.trayRightIcon.getStrokeType().getStrokeThickness(), 0.0f);
    EXPECT_TRUE (sheet.trayLeftIcon.getFill().colour.isTransparent());
}

TEST (StyleSheetIcons, ModulatorTypeIconsComeFromTheSharedSheet)
{
    getSharedData()->ensureDefaultStyleSheet();
    auto* sheet = defaultStyleSheet();
    ASSERT_NE (sheet, nullptr);

    // The entries point into the shared sheet, so it must stay installed throughout. Codes 2 and 6
    // share the zigzag, and 99 stands for an unknown code, which gives an empty path.
    const std::pair<int, const juce::DrawablePath*> table[] = {
        { 0, &sheet->plusIcon }, { 1, &sheet->sineIcon }, { 2, &sheet->zigzagIcon }, { 3, &sheet->envelopeIcon },
        { 4, &sheet->barsIcon }, { 5, &sheet->powerOnIcon }, { 6, &sheet->zigzagIcon }, { 7, &sheet->powerIcon },
        { 99, nullptr },
    };

    AutoMod::Ptr modulator (new AutoMod());

    for (const auto& [code, icon] : table)
    {
        modulator->setTypeCode (code);
        const auto path = modulator->getTypeIcon();

        if (icon == nullptr)
            EXPECT_TRUE (path.isEmpty()) << code;
        else
            EXPECT_EQ (path, icon->getPath()) << code;
    }
}

TEST (StyleSheetButtons, ShortButtonLabelsKeepTheirLowercaseLegibleAtOneTimesScale)
{
    // The product face's lowercase needs about six pixels of x-height to keep its
    // counters open at 1x; "Tap" and "Sync" sit on 20-pixel buttons.
    StyleSheet sheet;
    juce::TextButton tap ("Tap");

    for (const int h : { 20, 22, 25, 40 })
    {
        const auto font = sheet.getTextButtonFont (tap, h);
        juce::GlyphArrangement glyphs;
        // The letter a has no stem above or below, so the height of its outline is the x-height.
        glyphs.addLineOfText (font, "a", 0.0f, 0.0f);
        juce::Path outline;
        glyphs.createPath (outline);
        EXPECT_GE (outline.getBounds().getHeight(), 6.0f) << h << " px button: the x-height of its lowercase";
        // Leaves 4 pixels free: on a 20-pixel button the font may be at most 16 high.
        EXPECT_LE (font.getHeight(), (float) h - 4.0f) << h << " px button: the label fits inside";
    }
}

} // namespace style_sheet_tests
