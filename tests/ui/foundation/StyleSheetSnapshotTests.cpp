/*
 * Paints widgets, icons and two processor editors into contact sheets and saves them as files.
 * makeWidgets supplies fresh widgets, applyState puts one into a given state, and the first test
 * adds a cell for each pairing before it draws further parts straight from the style sheet. The
 * checks concern files, counts and the editors' look and feel, not pixels, so a wrong-looking
 * picture still passes. A style sheet made inside a test must outlive the components that use it.
 */
#include "ui/foundation/StyleSheet.h"

#include "toplevel/BrindlexProcessor.h"
#include "effects/utility/GainProcessor.h"
#include "support/Snapshots.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

namespace style_sheet_snapshot_tests
{
// Picture sheets to look at: the framework's widgets in each state for a dark, a
// light and a saturated seed beside the palette, and the whole icon set.
namespace
{
using snapshots::Swatch;

std::vector<Swatch> paletteSwatches (const StyleSheet::Palette& p)
{
    return { { "base", p.base }, { "shadow", p.shadow }, { "panel", p.panel }, { "control", p.control },
             { "deep", p.deep }, { "accent", p.accent }, { "text", p.text } };
}

enum class State
{
    normal,
    hover,
    down,
    on,
    disabled
};

const std::pair<State, const char*> states[] = {
    { State::normal, "normal" }, { State::hover, "hover" }, { State::down, "down" }, { State::on, "on" }, { State::disabled, "disabled" }
};

// Writes out the full condition on each call, so nothing carries over from the state before. For
// widgets that are not buttons only disabled makes a difference; the other four states leave them
// as they are.
void applyState (juce::Component& c, State s)
{
    c.setEnabled (s != State::disabled);

    if (auto* b = dynamic_cast<juce::Button*> (&c))
    {
        b->setToggleState (s == State::on, juce::dontSendNotification);
        // Set last, because a change of enablement makes a button work its state out anew. On and
        // disabled both land on buttonNormal.
        b->setState (s == State::hover ? juce::Button::buttonOver : s == State::down ? juce::Button::buttonDown : juce::Button::buttonNormal);
    }
}

/** One widget of each kind the sheet draws, in a parent that uses the sheet. */
std::vector<std::pair<juce::String, std::unique_ptr<juce::Component>>> makeWidgets()
{
    std::vector<std::pair<juce::String, std::unique_ptr<juce::Component>>> w;

    w.emplace_back ("TextButton 100x28", std::make_unique<juce::TextButton> ("Button"));
    w.back().second->setSize (100, 28);
    w.emplace_back ("ToggleButton 100x24", std::make_unique<juce::ToggleButton> ("Toggle"));
    w.back().second->setSize (100, 24);

    auto combo = std::make_unique<juce::ComboBox>();
    // Ids count up from 1, since 0 stands for no selection; id 1 is First.
    combo->addItemList ({ "First", "Second" }, 1);
    combo->setSelectedId (1, juce::dontSendNotification);
    combo->setSize (120, 24);
    w.emplace_back ("ComboBox 120x24", std::move (combo));

    auto label = std::make_unique<juce::Label> ("label", "Label text");
    label->setColour (juce::Label::outlineColourId, juce::Colours::white);
    label->setSize (120, 24);
    w.emplace_back ("Label 120x24 outlined", std::move (label));

    // The name is what triggers the masking, so this cell shows 11 asterisks.
    auto password = std::make_unique<juce::Label> ("userPassword", "MyPassword1");
    password->setSize (120, 24);
    w.emplace_back ("password label", std::move (password));

    auto editor = std::make_unique<juce::TextEditor>();
    editor->setText ("Text editor");
    editor->setSize (120, 24);
    w.emplace_back ("TextEditor 120x24", std::move (editor));

    auto horizontal = std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    // Replaces the default range of 0 to 10, which the vertical and two-value sliders below keep,
    // so 3.0 there means 30 percent of the way.
    horizontal->setRange (-1.0, 1.0);
    horizontal->setValue (0.5);
    horizontal->setSize (140, 24);
    w.emplace_back ("bipolar slider at 0.5", std::move (horizontal));

    auto vertical = std::make_unique<juce::Slider> (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    vertical->setValue (3.0);
    vertical->setSize (40, 90);
    w.emplace_back ("vertical slider", std::move (vertical));

    auto rotary = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    rotary->setName ("Gain");
    rotary->setRange (0.0, 10.0);
    rotary->setValue (6.5);
    rotary->setSize (80, 80);
    w.emplace_back ("rotary slider 80x80", std::move (rotary));

    auto range = std::make_unique<juce::Slider> (juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox);
    range->setMinAndMaxValues (2.0, 7.0);
    range->setSize (140, 24);
    w.emplace_back ("two-value slider", std::move (range));

    auto bar = std::make_unique<juce::ScrollBar> (true);
    // Limits come first because the current range is kept inside them, and a new bar's limits are
    // 0 to 1. The thumb then covers 30 to 55.
    bar->setRangeLimits (0.0, 100.0);
    bar->setCurrentRange (30.0, 25.0);
    bar->setSize (10, 90);
    w.emplace_back ("scroll bar 10 wide", std::move (bar));

    return w;
}
} // namespace

TEST (StyleSheetSnapshots, WidgetSheetsForDarkLightAndSaturatedSeeds)
{
    const std::pair<const char*, juce::uint32> seeds[] = {
        { "dark", StyleSheet::defaultSeed }, { "light", 0xffc8d0d8 }, { "saturated", 0xffe02060 }
    };

    for (const auto& [seedName, seed] : seeds)
    {
        // A new sheet per seed, declared ahead of the parent so that it is destroyed after it.
        StyleSheet sheet;
        sheet.setSeedColour (juce::Colour (seed));
        const auto& p = sheet.getPalette();

        juce::Component parent;
        parent.setLookAndFeel (&sheet);
        parent.setSize (400, 400);

        snapshots::Sheet out (juce::String ("Framework widgets, ") + seedName + " seed " + juce::Colour (seed).toDisplayString (true),
                              6, 180, 150, p.base);

        // A single transparent pixel: this cell exists for its swatches.
        juce::Image swatchImage (juce::Image::ARGB, 1, 1, true);
        out.add ("palette", swatchImage, paletteSwatches (p));

        // The returned vector lives until the loop ends and owns the widgets; the parent merely
        // lends them its look and feel. With 11 widgets in 5 states this adds 55 cells.
        for (auto& [name, widget] : makeWidgets())
        {
            parent.addAndMakeVisible (*widget);

            for (const auto& [state, stateName] : states)
            {
                applyState (*widget, state);
                out.add (name + ", " + stateName, *widget);
            }

            parent.removeChildComponent (widget.get());
        }

        // Drawn straight from the sheet: tooltip, popup menu, table header, corner and frame.
        auto drawn = [&] (const juce::String& name, int w, int h, auto&& d, std::vector<Swatch> sw = {})
        {
            juce::Image image (juce::Image::ARGB, w, h, true);
            juce::Graphics g (image);
            d (g);
            out.add (name, image, sw, { 0, 0, w, h });
        };

        drawn ("tooltip, two lines", 160, 50, [&] (juce::Graphics& g) { sheet.drawTooltip (g, "Title\nthe body line", 160, 50); },
               { { "background", sheet.findColour (juce::TooltipWindow::backgroundColourId) } });
        drawn ("popup menu background", 160, 80, [&] (juce::Graphics& g)
               {
                   sheet.drawPopupMenuBackground (g, 160, 80);
                   sheet.drawPopupMenuSectionHeader (g, { 0, 4, 160, 22 }, "Section");
               },
               { { "panel", p.panel }, { "deep", p.deep } });
        // Needs no parent and no columns: it is passed along as the header being drawn, while the
        // name, the column id 1 and the sort flag come in as arguments.
        juce::TableHeaderComponent header;
        header.setSize (160, 24);
        drawn ("table header, sorted", 160, 24, [&] (juce::Graphics& g)
               {
                   sheet.drawTableHeaderBackground (g, header);
                   sheet.drawTableHeaderColumn (g, header, "user_Name", 1, 160, 24, false, false, juce::TableHeaderComponent::sortedForwards);
               },
               { { "accent", p.accent } });
        drawn ("corner resizer + frame", 60, 60, [&] (juce::Graphics& g)
               {
                   sheet.drawResizableFrame (g, 60, 60, juce::BorderSize<int> (4));
                   sheet.drawCornerResizer (g, 60, 60, false, false);
               });

        // Detached before the ASSERT below, which leaves the test at once when it fails.
        parent.setLookAndFeel (nullptr);
        const auto file = out.save (juce::String ("style-sheet-widgets-") + seedName);
        ASSERT_TRUE (file.existsAsFile()) << seedName;
        // A rough floor in bytes that catches an almost empty file, not a wrong picture.
        EXPECT_GT (file.getSize(), 10000) << seedName;
    }
}

TEST (StyleSheetSnapshots, EveryIconAtSixteenAndFortyEightPixels)
{
    StyleSheet sheet;
    snapshots::Sheet out ("Icons at 16 and 48 px (default seed)", 8, 150, 80, sheet.getPalette().base);

    for (const auto& [name, icon] : sheet.getIcons())
    {
        // The small icon takes x 0 to 16 and is centred in height, (48 - 16) / 2 = 16; after a gap
        // of 8 the large one starts at x 24, which makes the image 72 wide.
        juce::Image image (juce::Image::ARGB, 16 + 8 + 48, 48, true);
        {
            juce::Graphics g (image);
            icon->drawWithin (g, { 0.0f, 16.0f, 16.0f, 16.0f }, juce::RectanglePlacement::centred, 1.0f);
            icon->drawWithin (g, { 24.0f, 0.0f, 48.0f, 48.0f }, juce::RectanglePlacement::centred, 1.0f);
        }
        out.add (name, image);
    }

    // Does not stop the test, so the sheet is saved for inspection even when the count is off.
    EXPECT_EQ (out.size(), 103);
    const auto file = out.save ("style-sheet-icons");
    ASSERT_TRUE (file.existsAsFile());
}

TEST (StyleSheetSnapshots, BuiltInEditorsDrawInTheProductLook)
{
    // Declared first so that it outlives both processors.
    const testing_support::ScopedTempDataFolder folder;
    GainProcessor gain;
    BrindlexProcessor top;
    snapshots::Sheet out ("Editors in the product look", 2, 520, 560);

    for (auto* processor : { static_cast<juce::AudioProcessor*> (&gain), static_cast<juce::AudioProcessor*> (&top) })
    {
        // The editor is destroyed at the end of each pass, while its processor is still alive.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        ASSERT_NE (editor, nullptr);
        EXPECT_NE (dynamic_cast<StyleSheet*> (&editor->getLookAndFeel()), nullptr) << "the shared style sheet draws it";
        // Shrinks but does not enlarge: 700 x 300 becomes 500 x 300.
        editor->setSize (juce::jmin (500, editor->getWidth()), juce::jmin (520, editor->getHeight()));
        out.add (processor->getName() + " editor", *editor);
    }

    EXPECT_TRUE (out.save ("style-sheet-editors").existsAsFile());
}

} // namespace style_sheet_snapshot_tests
