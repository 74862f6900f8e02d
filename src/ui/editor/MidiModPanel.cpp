/*
 * Shows the processor's MIDI modulators as a column of source buttons beside one curve editor, and
 * links the chosen one to a pressed parameter. rebuild() takes over the processor's list and
 * builds the controls only when its first entry has changed; otherwise it just refreshes them.
 * selectSource() moves the selection, the curve and the shared link source together. Link mode
 * itself lives in MySharedData, and mouseDown(), which hears presses from the whole desktop, acts
 * on it only while the source is this panel's selected modulator.
 */
#include "ui/editor/MidiModPanel.h"

#include "parameters/MySharedData.h"
#include "processor/InternalPlugin.h"
#include "ui/controls/QM_Slider.h"
#include "ui/editor/ModLinkEditing.h"
#include "ui/editor/ModRow.h"
#include "ui/editor/SidePanelButtons.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/CurveEditor.h"

namespace
{
constexpr int buttonSize = 16, collapseSize = 17, headingSpace = 34, listTop = 32, columnLeft = 6, gap = 4;

// Names the icon by a pointer to member, so the table can be constant while the path is read from
// whichever StyleSheet is the default when a button is made.
struct SourceEntry
{
    const char* name;
    juce::DrawablePath StyleSheet::*icon;
};

// The order matters: an entry's index is also the index into midiMods that its button selects and
// the value getSource() is compared with.
const SourceEntry sources[MidiMod::numSources] = {
    { "Velocity", &StyleSheet::velocityIcon },         { "Aftertouch", &StyleSheet::aftertouchIcon },
    { "MPE X", &StyleSheet::horizontalArrowsIcon },    { "MPE Y", &StyleSheet::verticalArrowsIcon },
    { "Note", &StyleSheet::noteIcon },                 { "Release", &StyleSheet::releaseIcon },
};

// Null while the default look and feel is of another class.
StyleSheet* defaultSheet() { return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()); }

// Makes a separate drawable from the style sheet's path, so the fill set here does not touch the
// shared icon. Without a StyleSheet the path stays empty and the button shows no icon.
std::unique_ptr<juce::DrawablePath> iconImage (juce::DrawablePath StyleSheet::*icon, juce::Colour fill)
{
    auto image = std::make_unique<juce::DrawablePath>();

    if (auto* sheet = defaultSheet())
        image->setPath ((sheet->*icon).getPath());

    image->setFill (fill);
    return image;
}
} // namespace

MidiModPanel::MidiModPanel (InternalPlugin* processorToShow)
    : sharedData (getSharedData()), processor (processorToShow)
{
    addAndMakeVisible (collapseButton);
    SidePanelButtons::styleCollapseButton (collapseButton);
    collapseButton.onClick = [this] { setCollapsed (collapseButton.getToggleState()); };

    SidePanelButtons::styleLinkButton (linkButton, "Link this MIDI mod to a slider or knob");
    // Hidden until updateLinkButton() finds a selected modulator in an expanded panel.
    addChildComponent (linkButton);
    linkButton.onClick = [this]
    {
        if (selected == nullptr)
            return;

        sharedData->linkModeActive = linkButton.getToggleState();
        sharedData->linkColour = findColour (StyleSheet::textColourId, true);
        sharedData->setLinkSource (selected.get());
        updateLinkButton();
    };

    // Needed to hear presses on controls outside the panel; the destructor has to undo it, since
    // the desktop does not own its listeners.
    juce::Desktop::getInstance().addGlobalMouseListener (this);
}

MidiModPanel::~MidiModPanel()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
}

bool MidiModPanel::isOutOfDate() const
{
    auto* p = processor.get();

    if (p == nullptr)
        return false;

    const auto list = p->getMidiModulators();
    // Compares only the first entry, the same test by which rebuild() decides whether to make new
    // controls.
    return list[0] != builtFor;
}

void MidiModPanel::rebuild()
{
    auto* p = processor.get();

    if (p == nullptr)
        return;

    midiMods = p->getMidiModulators();
    auto first = midiMods[0];

    // The same first modulator: keep what the user picked while it is still listed.
    if (first == builtFor)
    {
        // The picked modulator can have left the list although the first one stayed; the selection
        // then falls back to the first.
        if (selected != nullptr && ! midiMods.contains (selected.get()))
            selectSource (0);

        updateSourceButtons();
        updateLinkButton();
        return;
    }

    // The controls belong to the former first modulator, so they all go before new ones are made.
    // If the new first entry is not a MidiMod, nothing replaces them and the panel shows only its
    // heading and collapse button.
    curveEditor.reset();
    sourceButtons.clear();
    selected = nullptr;
    builtFor = first;

    if (auto* midi = dynamic_cast<MidiMod*> (first.get()))
    {
        selected = midi;
        curveEditor = std::make_unique<CurveEditor> (midi->curve);
        addAndMakeVisible (*curveEditor);

        for (int i = 0; i < MidiMod::numSources; ++i)
        {
            auto* b = sourceButtons.add (new juce::DrawableButton (sources[i].name, juce::DrawableButton::ImageFitted));
            b->setClickingTogglesState (true);
            const auto normal = iconImage (sources[i].icon, juce::Colours::white.withAlpha (0.6f));
            const auto on = iconImage (sources[i].icon, juce::Colours::purple);
            // The button keeps its own copies, so both images may be freed at the end of this
            // pass. The last argument is the image for the toggled-on state.
            b->setImages (normal.get(), nullptr, nullptr, nullptr, on.get());
            b->setTooltip (juce::String (sources[i].name) + " Modulation Source");
            b->setTitle (sources[i].name);
            b->onClick = [this, i] { selectSource (i); };
            addAndMakeVisible (b);
        }
    }

    updateSourceButtons();
    resized();
    repaint();
}

void MidiModPanel::selectSource (int index)
{
    // An entry of another type leaves the selection as it was.
    if (auto* midi = dynamic_cast<MidiMod*> (midiMods[index].get()))
    {
        selected = midi;

        if (curveEditor != nullptr)
            curveEditor->setCurve (&midi->curve);

        // Set whether or not link mode is on, so picking another source during link mode carries
        // on with that one.
        sharedData->setLinkSource (midi);
    }

    // Needed even when the choice is unchanged: clicking the lit button has just toggled it off,
    // and this lights it again.
    updateSourceButtons();
    updateLinkButton();
}

void MidiModPanel::updateSourceButtons()
{
    if (selected == nullptr)
        return;

    for (int i = 0; i < sourceButtons.size(); ++i)
        sourceButtons[i]->setToggleState (i == selected->getSource(), juce::dontSendNotification);
}

void MidiModPanel::updateLinkButton()
{
    if (selected == nullptr || collapsed)
    {
        linkButton.setVisible (false);

        // A collapsed panel goes on to set the toggle state of its hidden button, and only a
        // missing selection ends here.
        if (selected == nullptr)
            return;
    }
    else
    {
        linkButton.setVisible (true);
    }

    linkButton.setToggleState (sharedData->linkModeActive && sharedData->getLinkSource() == selected.get(),
                               juce::dontSendNotification);
}

void MidiModPanel::setCollapsed (bool shouldBeCollapsed)
{
    collapsed = shouldBeCollapsed;
    collapseButton.setToggleState (collapsed, juce::dontSendNotification);
    collapseButton.setButtonText (collapsed ? "<<" : ">>");
    // The row may leave the panel's size unchanged, in which case only this direct call shows or
    // hides the controls.
    resized();
    layOutRow();
    repaint();
}

void MidiModPanel::layOutRow()
{
    if (auto* row = findParentComponentOfClass<ModRow>())
        row->resized();
}

void MidiModPanel::mouseDown (const juce::MouseEvent& e)
{
    auto* pressed = e.originalComponent;

    if (collapsed)
    {
        // A press on the collapse button is left to its click handler; expanding here too would
        // make that click collapse the panel again.
        if (pressed != &collapseButton)
            setCollapsed (false);

        return;
    }

    // Presses for other link sources belong to their own panels and strips.
    if (! sharedData->linkModeActive || selected == nullptr || sharedData->getLinkSource() != selected.get())
        return;

    auto* slider = findPressedSlider (pressed);
    auto* param = slider != nullptr ? slider->getParam() : nullptr;
    auto* p = processor.get();

    // The panel's own sliders are no targets. A press that fails this test leaves link mode
    // running for the next one.
    if (param == nullptr || p == nullptr || isParentOf (slider) || ! isLinkableFrom (*p, *param))
        return;

    toggleModLink (param, selected.get());

    if (! keepsLinkMode (e.mods))
    {
        // Clearing the source along with the mode means that the link button has to set it again
        // before the next link.
        sharedData->linkModeActive = false;
        sharedData->setLinkSource (nullptr);
        linkButton.setToggleState (false, juce::dontSendNotification);
    }

    updateLinkButton();
}

void MidiModPanel::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const auto bounds = getLocalBounds().toFloat();
    const auto base = getInheritedPaintColours().control;
    const auto text = getInheritedPaintColours().text;
    const int w = getWidth(), h = getHeight();

    if (collapsed)
    {
        g.setColour (base);
        g.fillRoundedRectangle (bounds, 3.0f);
        g.setColour (text.withAlpha (0.5f));
        g.setFont (StyleSheet::withProductFace (juce::Font (10.0f, juce::Font::bold), *this));
        // Turns the text to read upwards. In a 20 x 120 strip the box is 120 x 20 from (-50, 50),
        // which shares its centre (10, 60) with the panel.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, (float) w / 2.0f, (float) h / 2.0f));
        // The rotated text box (h x w) centred where the panel's centre is.
        g.drawText ("MIDI", juce::Rectangle<float> ((float) (w - h) / 2.0f, (float) (h - w) / 2.0f, (float) h, (float) w),
                    juce::Justification::centred, false);
        return;
    }

    g.setColour (base.withBrightness (0.25f));
    g.fillRoundedRectangle (bounds, 3.0f);
    g.setColour (text.withAlpha (0.6f));
    g.setFont (StyleSheet::withProductFace (juce::Font (14.0f), *this));
    // The box is 16 px high from a panel height of 20 on, and shrinks to 0 rather than going
    // negative in a smaller panel.
    g.drawText ("MIDI", 2, 2, juce::jmax (0, w - 4), juce::jmax (0, juce::jmin (20, h) - 4), juce::Justification::centred, true);
}

void MidiModPanel::resized()
{
    const int w = getWidth(), h = getHeight();

    if (collapsed)
    {
        collapseButton.setBounds (w - 18, 2, buttonSize, buttonSize);

        if (curveEditor != nullptr)
            curveEditor->setVisible (false);

        for (auto* b : sourceButtons)
            b->setVisible (false);

        linkButton.setVisible (false);
        return;
    }

    collapseButton.setBounds (w - 19, 2, collapseSize, collapseSize);
    linkButton.setBounds (2, 2, buttonSize, buttonSize);
    // Brings the link button back after the collapsed branch has hidden it.
    updateLinkButton();

    if (selected == nullptr || sourceButtons.isEmpty())
        return;

    // At 160 x 130 with six sources, lh is 96 and f is 16, so c is 16 and bw is 12. The buttons
    // are 12 x 12 at y = 32, 48 and so on to 112. The curve editor starts at (24, 34) and measures
    // 128 x 88, which leaves 8 px free on its right and below.
    const int lh = juce::jmax (h - headingSpace, 0);
    const int f = lh / MidiMod::numSources;
    // The column is as wide as a button slot is high, which keeps the buttons square, unless the
    // panel is too narrow for that.
    const int c = juce::jmin (juce::jmax (w - 8, 0), f);
    // A column under 5 px leaves nothing once the gap is taken off, so the width becomes 0 instead
    // of negative.
    const int bw = c >= 5 ? c - gap : 0;

    for (int i = 0; i < sourceButtons.size(); ++i)
    {
        sourceButtons[i]->setBounds (columnLeft, listTop + i * f, bw, juce::jmax (f - gap, 0));
        sourceButtons[i]->setVisible (true);
    }

    if (curveEditor != nullptr)
    {
        curveEditor->setBounds (c + 8, headingSpace, juce::jmax (w - 8 - c - 8, 0), juce::jmax (lh - 8, 0));
        curveEditor->setVisible (true);
    }
}
