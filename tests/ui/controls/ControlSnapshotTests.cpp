/*
 * Draws the parameter controls in many states and collects the pictures on sheets, with swatches
 * of the colours each one should show. The tests only assert that the sheet was saved; whether a
 * control looks right is for a person to judge against the swatches. Each picture follows one
 * path: build a parameter, put it into the wanted state, build the control on it, and take a
 * snapshot over a backdrop in the style sheet's base colour. State is written straight into the
 * parameter, so no audio, modulator or message loop is needed.
 */
#include "ui/controls/CustomMenuItem.h"
#include "ui/controls/QM_Button.h"
#include "ui/controls/QM_ComboBox.h"
#include "ui/controls/QM_IconComboBox.h"
#include "ui/controls/QM_Slider.h"

#include "ControlTestSupport.h"
#include "parameters/MySharedData.h"
#include "support/Snapshots.h"

#include <gtest/gtest.h>

namespace control_snapshot_tests
{
// Picture sheets of the parameter controls at the sizes panels give them, with
// the colours each look is meant to show.
namespace
{
using snapshots::Swatch;

// The caller owns the parameter and has to keep it alive for as long as a control is bound to it.
std::unique_ptr<MidiParam> makeParam (const juce::String& name, juce::Colour colour, float value, float end = 1.0f)
{
    auto p = std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, end));
    p->getValueObject()->setColour (colour, true);
    p->setValueInternal (value);
    return p;
}

/** A panel in the style sheet's base colour for the controls to sit in. */
struct Backdrop : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (findColour (StyleSheet::backgroundColourId)); }
};

// The snapshot is taken of the backdrop rather than of the control, so translucent parts blend
// with the panel colour as they would on screen. The control is only borrowed: it is moved to the
// origin, and it is without a parent afterwards.
juce::Image renderOnBackdrop (juce::Component& c)
{
    Backdrop backdrop;
    backdrop.setSize (c.getWidth(), c.getHeight());
    backdrop.addAndMakeVisible (c);
    c.setTopLeftPosition (0, 0);
    auto image = backdrop.createComponentSnapshot (backdrop.getLocalBounds());
    backdrop.removeChildComponent (&c);
    return image;
}

// Two clearly different hues, so that the value and its modulation can be told apart in the
// pictures.
const auto teal = juce::Colour (0xff20b0a0);
const auto violet = juce::Colour (0xff9050e0);
} // namespace

TEST (ControlSnapshots, KnobsAtSpecSizes)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    auto& sheet = styleSheet.get();
    const auto shadow = sheet.findColour (StyleSheet::shadowColourId);
    // Link mode is a flag in this shared data and not a property of a slider, which is why the
    // loop has to set and clear it.
    auto shared = getSharedData();

    snapshots::Sheet out ("Knobs 60x72 and 115x125", 6, 150, 210, sheet.findColour (StyleSheet::backgroundColourId));

    struct Variant
    {
        const char* name;
        float value;
        bool range, modulation, learning, mapped, linkMode, disabled;
    };

    const Variant variants[] = {
        { "0", 0.0f, false, false, false, false, false, false },
        { "0.5", 0.5f, false, false, false, false, false, false },
        { "1", 1.0f, false, false, false, false, false, false },
        { "0.5 range 25..75", 0.5f, true, false, false, false, false, false },
        { "0.3 modulated +0.3", 0.3f, false, true, false, false, false, false },
        { "0.5 range + modulation", 0.5f, true, true, false, false, false, false },
        { "learning (green)", 0.5f, false, false, true, false, false, false },
        { "learning, mapped (orange)", 0.5f, false, false, true, true, false, false },
        { "link mode", 0.5f, false, false, false, false, true, false },
        { "disabled", 0.5f, false, false, false, false, false, true },
    };

    // Ten variants at two sizes make twenty pictures on the sheet.
    for (const auto size : { juce::Point<int> (60, 72), juce::Point<int> (115, 125) })
    {
        for (const auto& v : variants)
        {
            // The full range goes up to 100 so that the narrowed range of 25 to 75 fits inside it.
            auto p = makeParam ("Drive", teal, v.value, 100.0f);
            p->modulationColour = violet;

            if (v.range)
            {
                p->setCurrentRange (25.0f, 75.0f);
                // The value is set again because it was first given under the full range, and the
                // picture should show it under the narrowed one.
                p->setValueInternal (v.value);
            }

            if (v.modulation)
                p->getValueObject()->displayedModulation = 0.3f;

            if (v.mapped)
                p->addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (1, 7, 64), juce::String()));

            if (v.learning)
                p->startMidiLearn();

            if (v.disabled)
                p->setActive (false);

            // Declared after the parameter, so the slider is destroyed before the parameter it
            // points to.
            QM_Slider s (p.get());
            s.setSize (size.x, size.y);
            shared->linkModeActive = v.linkMode;
            const auto image = renderOnBackdrop (s);
            // Cleared right after the snapshot, as the flag is shared and would otherwise show up
            // in whatever is drawn next.
            shared->linkModeActive = false;

            const auto valueColour = s.getValueColour();
            // The arc gets brighter with the value: 0 gives a brightness of 0.35, 0.5 gives 0.675
            // and 1 gives the full 1.0.
            std::vector<Swatch> swatches { { "value", valueColour }, { "arc at v", valueColour.withBrightness (v.value * 0.65f + 0.35f) } };

            if (v.range)
                swatches.push_back ({ "range", juce::Colours::yellow.withAlpha (0.3f) });

            if (v.modulation)
                swatches.push_back ({ "modulation", violet });

            if (v.linkMode)
                swatches.push_back ({ "link, white", juce::Colours::white.withAlpha (0.125f) });

            // Orange marks a parameter that already has a mapping, green one that has none.
            if (v.learning)
                swatches.push_back ({ "tint towards", v.mapped ? juce::Colours::orange : juce::Colours::green });

            // The rectangle covers the whole picture, because the control fills its backdrop.
            out.add (juce::String (size.x) + "x" + juce::String (size.y) + " " + v.name, image, swatches, { 0, 0, size.x, size.y });
        }
    }

    juce::ignoreUnused (shadow);
    EXPECT_TRUE (out.save ("controls-knobs").existsAsFile());
}

TEST (ControlSnapshots, BarsFadersSwitchAndValueBox)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    auto& sheet = styleSheet.get();
    snapshots::Sheet out ("Bars, faders, switch, value box", 5, 170, 190, sheet.findColour (StyleSheet::backgroundColourId));

    // One row per picture. The flags are independent, but a row sets at most one of modulated,
    // recording, switchFlag and valueBox, so each effect is seen on its own.
    struct Look
    {
        const char* name;
        int w, h, style;
        bool flipped, modulated, recording, switchFlag, valueBox;
        float value;
    };

    // Styles 7 and 3 both appear in a wide and a tall shape, so the sheet shows each of them lying
    // and standing with the same style number.
    const Look looks[] = {
        { "bar 120x20 at 0.6", 120, 20, 7, false, false, false, false, false, 0.6f },
        { "bar modulated +0.2", 120, 20, 7, false, true, false, false, false, 0.4f },
        { "bar recording", 120, 20, 7, false, false, true, false, false, 0.6f },
        { "bar flipped", 120, 20, 7, true, false, false, false, false, 0.3f },
        { "vertical bar 20x100", 20, 100, 7, false, false, false, false, false, 0.7f },
        { "fader style 1 40x120", 40, 120, 1, false, false, false, false, false, 0.7f },
        { "fader style 3 modulated", 40, 120, 3, false, true, false, false, false, 0.4f },
        { "horizontal fader 120x24", 120, 24, 3, false, false, false, false, false, 0.25f },
        { "switch off 40x40", 40, 40, 7, false, false, false, true, false, 0.0f },
        { "switch on 40x40", 40, 40, 7, false, false, false, true, false, 1.0f },
        { "value box 80x24", 80, 24, 7, false, false, false, false, true, 0.42f },
        { "value box 40x40", 40, 40, 7, false, false, false, false, true, 0.42f },
    };

    for (const auto& l : looks)
    {
        auto p = makeParam ("Mix", teal, l.value);
        p->modulationColour = violet;
        p->setUnits ("%");

        if (l.modulated)
            p->getValueObject()->displayedModulation = 0.2f;

        // Written for every row, false included, so the state always comes from the table.
        p->getValueObject()->isRecording = l.recording;

        if (l.switchFlag)
        {
            // A switch needs two pictures, so both the normal and the alternate icon are supplied,
            // each with its own outline fill. The two switch rows differ only in their value, 0
            // and 1.
            p->getValueObject()->isSwitch = true;
            p->getValueObject()->setIconPath (sheet.powerIcon.getPath());
            p->getValueObject()->iconOutline = juce::FillType (sheet.powerIcon.getStrokeFill());
            p->getValueObject()->setAlternateIconPath (sheet.powerOnIcon.getPath());
            p->getValueObject()->alternateIconOutline = juce::FillType (sheet.powerOnIcon.getStrokeFill());
        }

        QM_Slider s (p.get());
        // These are plain fields of the slider, so they are filled in before it is sized and
        // drawn.
        s.style = l.style;
        s.flipped = l.flipped;
        s.valueBoxMode = l.valueBox;
        s.setSize (l.w, l.h);

        const auto image = renderOnBackdrop (s);
        const auto mid = s.getValueColour().withMultipliedBrightness (0.5f);
        // The bar swatch starts from the value colour at half brightness and scales that by the
        // value: 0.6 gives 0.6 * 0.4 + 0.5 = 0.74, or 0.37 of the original brightness. The third
        // swatch shows modulation first, then recording, and otherwise the control colour.
        out.add (l.name, image,
                 { { "shadow 10034", sheet.findColour (StyleSheet::shadowColourId) },
                   { "bar fill", mid.withMultipliedBrightness (l.value * 0.4f + 0.5f) },
                   { l.modulated ? "modulation" : (l.recording ? "record" : "control 10020"),
                     l.modulated ? violet : (l.recording ? juce::Colours::red.withAlpha (0.5f) : sheet.findColour (StyleSheet::controlColourId)) } },
                 { 0, 0, l.w, l.h });
    }

    EXPECT_TRUE (out.save ("controls-bars-faders").existsAsFile());
}

TEST (ControlSnapshots, ButtonsInEveryState)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    auto& sheet = styleSheet.get();
    snapshots::Sheet out ("Parameter buttons", 6, 130, 150, sheet.findColour (StyleSheet::backgroundColourId));

    // Like the sliders' table, but here several flags may be set in a row, as in the disabled
    // button that is also on.
    struct State
    {
        const char* name;
        bool icon, on, disabled, alwaysOn, square, learning, modulated, highlightOff;
    };

    const State states[] = {
        { "name, off", false, false, false, false, false, false, false, false },
        { "name, on", false, true, false, false, false, false, false, false },
        { "icon, off", true, false, false, false, false, false, false, false },
        { "icon, on", true, true, false, false, false, false, false, false },
        { "icon, disabled", true, true, true, false, false, false, false, false },
        { "alwaysOn, off", true, false, false, true, false, false, false, false },
        { "square, on", true, true, false, false, true, false, false, false },
        { "learning glow", true, false, false, false, false, true, false, false },
        { "modulated glow", true, true, false, false, false, false, true, false },
        { "highlight when off", true, false, false, false, false, false, false, true },
    };

    for (const auto& st : states)
    {
        // On and off are simply the two ends of the parameter's range.
        auto p = makeParam ("Bypass", teal, st.on ? 1.0f : 0.0f);

        // Without an icon path the button is left to show its name, which is what the first two
        // rows are for.
        if (st.icon)
        {
            auto& vo = *p->getValueObject();
            vo.setIconPath (sheet.powerIcon.getPath());
            vo.iconOutline = juce::FillType (sheet.powerIcon.getStrokeFill());
            vo.setAlternateIconPath (sheet.powerOnIcon.getPath());
            vo.alternateIconOutline = juce::FillType (sheet.powerOnIcon.getStrokeFill());
        }

        p->highlightWhenOff = st.highlightOff;

        if (st.modulated)
            p->getValueObject()->modulationOffset = 0.2f;

        if (st.learning)
            p->startMidiLearn();

        QM_Button b (p.get());
        // Called by hand so that the button takes up the parameter's state at once, since this
        // test never runs the message loop that would deliver a change.
        b.changeListenerCallback (p.get());
        b.setSize (50, 40);
        b.setEnabled (! st.disabled);

        if (st.alwaysOn)
            b.getProperties().set ("alwaysOn", true);

        if (st.square)
            b.setSquare (1);

        // Room around the button for its glow.
        Backdrop backdrop;
        // 70 x 60 leaves a margin of 10 px on each side of the 50 x 40 button. A snapshot cut to
        // the button's own size would lose the glow.
        backdrop.setSize (70, 60);
        backdrop.addAndMakeVisible (b);
        b.setTopLeftPosition (10, 10);
        const auto image = backdrop.createComponentSnapshot (backdrop.getLocalBounds());

        // The rectangle marks where the button sits inside the larger picture, so it starts at 10,
        // 10 and not at the origin.
        out.add (st.name, image,
                 { { "on 10020-based", b.findColour (juce::TextButton::buttonOnColourId) },
                   { "off", b.findColour (juce::TextButton::buttonColourId) },
                   { "glow", b.getGlowColour() } },
                 { 10, 10, 50, 40 });
    }

    // Its value is fully on, so an empty picture can only come from the low height and not from an
    // off state. With nothing to show, it gets no swatches.
    auto tinyParam = makeParam ("Tiny", teal, 1.0f);
    QM_Button tiny (tinyParam.get());
    tiny.setSize (50, 8);
    out.add ("8 px high: nothing", renderOnBackdrop (tiny), {}, { 0, 0, 50, 8 });

    EXPECT_TRUE (out.save ("controls-buttons").existsAsFile());
}

TEST (ControlSnapshots, ComboBoxesAndMenuRows)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    auto& sheet = styleSheet.get();
    snapshots::Sheet out ("Combo boxes and menu rows", 4, 190, 110, sheet.findColour (StyleSheet::backgroundColourId));
    const std::vector<Swatch> swatches { { "shadow 10034 @0.25", sheet.findColour (StyleSheet::shadowColourId).withAlpha (0.25f) },
                                         { "control 10020", sheet.findColour (StyleSheet::controlColourId) },
                                         { "text 10006", sheet.findColour (StyleSheet::textColourId) } };

    // The 35 px box has a name but little room for it, and the 80 px box has room but no name; the
    // sheet shows both next to the ordinary case.
    const std::tuple<const char*, int, int, juce::String> boxes[] = {
        { "icon box 120x24 named", 120, 24, "Sine" },
        { "icon box 35x24", 35, 24, "Sine" },
        { "icon box 80x30 no name", 80, 30, "" },
    };

    for (const auto& [name, w, h, itemName] : boxes)
    {
        QM_IconComboBox box ("wave");
        box.addItem (sheet.sineIcon, -1, itemName);
        // A closed box shows just the selected item, so this second one never appears in the
        // picture.
        box.addItem (sheet.noiseIcon, -1, "Noise");
        box.setSize (w, h);
        out.add (name, renderOnBackdrop (box), swatches, { 0, 0, w, h });
    }

    QM_ComboBox combo ("mode", nullptr);
    combo.addItem ("Lowpass", 1);
    combo.setSelectedId (1);
    // Gold differs from the style sheet's text swatch, so the picture shows whether the box's own
    // colour reached its label.
    combo.setColour (juce::Label::textColourId, juce::Colours::gold);
    combo.setSize (120, 24);
    out.add ("QM_ComboBox, gold label", renderOnBackdrop (combo), { { "label", juce::Colours::gold } }, { 0, 0, 120, 24 });

    // A null icon stands for a row with text only, and an empty text for a row with an icon only.
    const std::tuple<const char*, bool, juce::String, const juce::DrawablePath*> rows[] = {
        { "row icon + text", false, "Low pass", &sheet.lowPassIcon },
        { "row marked", true, "High pass", &sheet.highPassIcon },
        { "row text only", false, "No icon", nullptr },
        { "row icon only", false, "", &sheet.peakIcon },
    };

    for (const auto& [name, marked, text, icon] : rows)
    {
        // The row takes a drawable and not a pointer, so a missing icon is passed as an empty
        // path. It is declared before the row and so outlives it.
        juce::DrawablePath empty;
        CustomMenuItem row (icon != nullptr ? *icon : empty, text, marked);
        int w = 0, h = 0;
        row.getIdealSize (w, h);
        // Rows are drawn at the size they ask for, as a popup would normally lay them out.
        row.setSize (w, h);
        // The marked swatch goes with every row, although only the second row is marked; on the
        // others it serves as a contrast.
        out.add (name, renderOnBackdrop (row),
                 { { "marked 10002 hue+0.15 @0.5", sheet.findColour (StyleSheet::deepColourId).withRotatedHue (0.15f).withAlpha (0.5f) },
                   { "text 10006", sheet.findColour (StyleSheet::textColourId) } },
                 { 0, 0, w, h });
    }

    // Saving comes last, after each picture has been added, and a missing file is the one thing
    // that fails this test.
    EXPECT_TRUE (out.save ("controls-combos").existsAsFile());
}

} // namespace control_snapshot_tests
