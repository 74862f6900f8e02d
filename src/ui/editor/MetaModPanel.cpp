/*
 * Shows one knob per meta modulator and turns presses anywhere in the process into modulation
 * links. rebuildKnobs() copies the processor's list into two parallel arrays, so one index,
 * selected included, names both a knob and its modulator. Link mode, its colour and its source
 * live in MySharedData, which MidiModPanel uses too, so both panels check that the source is their
 * own before they link a pressed parameter. mouseDown() selects a knob or makes the link, and
 * updateLinkButton() then brings the button in line with the shared state.
 */
#include "ui/editor/MetaModPanel.h"

#include "parameters/MySharedData.h"
#include "processor/InternalPlugin.h"
#include "ui/controls/QM_Slider.h"
#include "ui/editor/ModLinkEditing.h"
#include "ui/editor/ModRow.h"
#include "ui/editor/SidePanelButtons.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
constexpr int buttonSize = 16, inset = 4, metaHeadingHeight = 22, minKnob = 30, maxKnob = 50;
} // namespace

MetaModPanel::MetaModPanel (InternalPlugin* processorToShow)
    : sharedData (getSharedData()), processor (processorToShow)
{
    addAndMakeVisible (collapseButton);
    SidePanelButtons::styleCollapseButton (collapseButton);
    collapseButton.onClick = [this] { setCollapsed (collapseButton.getToggleState()); };

    // Added hidden: without a selected knob there is no source to link from.
    SidePanelButtons::styleLinkButton (linkButton, "Link this meta knob to a slider or knob");
    addChildComponent (linkButton);
    linkButton.onClick = [this]
    {
        if (! juce::isPositiveAndBelow (selected, metaMods.size()))
            return;

        // The toggle state after the click is the wanted mode, so a click that switches the button
        // off ends link mode but leaves the source set.
        sharedData->linkModeActive = linkButton.getToggleState();
        sharedData->linkColour = findColour (StyleSheet::textColourId, true);

        if (auto* m = metaMods[selected].get())
            sharedData->setLinkSource (m);

        updateLinkButton();
    };

    // The controls to be linked lie outside this panel, so their presses reach mouseDown() only
    // through the desktop.
    juce::Desktop::getInstance().addGlobalMouseListener (this);
}

MetaModPanel::~MetaModPanel()
{
    // The desktop keeps a plain pointer to its listeners and would go on calling a deleted panel.
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
}

void MetaModPanel::rebuildKnobs()
{
    auto* p = processor.get();

    if (p == nullptr)
        return;

    const auto list = p->getMetaModulators();

    // Same modulators: nothing to do. A load with as many knobs brings new ones.
    if (list.size() == metaMods.size() && std::equal (list.begin(), list.end(), metaMods.begin()))
        return;

    // The knobs go first: each was built on its modulator's metaParam, and metaMods still holds a
    // reference to that modulator while they are deleted.
    knobs.clear();
    metaMods.clear();

    for (int j = 0; j < list.size(); ++j)
    {
        auto* meta = dynamic_cast<MetaMod*> (list[j].get());

        if (meta == nullptr)
            continue;

        // Both arrays grow in the same pass, after the type check, which keeps their indices
        // equal.
        metaMods.add (meta);
        auto* knob = knobs.add (new QM_Slider (&meta->metaParam));
        knob->forceKnobShape = true;
        setNameIfChanged (*knob, "Meta " + juce::String (j + 1));
        addAndMakeVisible (knob);
    }

    resized();
}

void MetaModPanel::setCollapsed (bool shouldBeCollapsed)
{
    collapsed = shouldBeCollapsed;
    collapseButton.setToggleState (collapsed, juce::dontSendNotification);
    collapseButton.setButtonText (collapsed ? ">>" : "<<");
    // Called directly because a row that gives the panel an unchanged size would not trigger it,
    // and the knobs and the link button would keep their old visibility.
    resized();
    layOutRow();
    repaint();
}

void MetaModPanel::layOutRow()
{
    // A panel that is not inside a ModRow has no row to lay out again.
    if (auto* row = findParentComponentOfClass<ModRow>())
        row->resized();
}

void MetaModPanel::resized()
{
    collapseButton.setBounds (2, 2, buttonSize, buttonSize);

    if (collapsed)
    {
        for (auto* k : knobs)
            k->setVisible (false);

        linkButton.setVisible (false);
        return;
    }

    linkButton.setBounds (getWidth() - buttonSize - 2, 2, buttonSize, buttonSize);

    auto area = getLocalBounds().reduced (inset);
    area.removeFromTop (juce::jmin (metaHeadingHeight, area.getHeight()));
    const int n = knobs.size();

    if (n > 0)
    {
        // Rounds the row count up for an odd number of knobs. For 4 knobs in a 120 x 130 panel the
        // area is 112 x 100 from y = 26, so rows are 50 high, columns 56 wide and the side is min
        // (50, 56) - 8 = 42. Knob 0 lands at (11, 30) and knob 3 at (67, 80).
        const int rowHeight = area.getHeight() / ((n + 1) / 2);
        const int columnWidth = area.getWidth() / 2;
        const int side = juce::jlimit (minKnob, maxKnob, juce::jmin (rowHeight, columnWidth) - 8);

        for (int j = 0; j < n; ++j)
        {
            knobs[j]->setBounds ((j % 2) * columnWidth + inset + (columnWidth - side) / 2,
                                 (j / 2) * rowHeight + area.getY() + (rowHeight - side) / 2, side, side);
            knobs[j]->setVisible (true);
        }
    }

    updateLinkButton();
}

void MetaModPanel::updateLinkButton()
{
    if (! juce::isPositiveAndBelow (selected, metaMods.size()))
    {
        linkButton.setVisible (false);
        return;
    }

    linkButton.setVisible (! collapsed);

    // The button is lit only while link mode runs from the selected knob, not from some other
    // source.
    if (auto* m = metaMods[selected].get())
        linkButton.setToggleState (sharedData->linkModeActive && sharedData->getLinkSource() == m, juce::dontSendNotification);
}

void MetaModPanel::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const auto bounds = getLocalBounds().toFloat();
    const auto base = getInheritedPaintColours().control;
    const auto text = getInheritedPaintColours().text.withAlpha (0.5f);

    if (collapsed)
    {
        g.setColour (base.withBrightness (0.3f));
        g.fillRoundedRectangle (bounds, 3.0f);
        g.setColour (text);
        g.setFont (juce::Font (10.0f, juce::Font::bold));
        const float w = (float) getWidth(), h = (float) getHeight();
        // A quarter turn anticlockwise about the centre makes the text read upwards. In a 20 x 100
        // strip the unrotated box starts at (-40, 40) and is 100 x 20.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, w / 2.0f, h / 2.0f));
        // The rotated text box (h x w) centred where the panel's centre is.
        g.drawText ("META", juce::Rectangle<float> (w / 2.0f - h / 2.0f, h / 2.0f - w / 2.0f, h, w), juce::Justification::centred, false);
        return;
    }

    g.setColour (base.withBrightness (0.25f));
    g.fillRoundedRectangle (bounds, 3.0f);

    // The array returns null for an index outside it, so the initial selection of -1 draws no
    // highlight.
    if (auto* knob = knobs[selected]; knob != nullptr && knob->isVisible())
    {
        g.setColour (getInheritedPaintColours().text.withAlpha (0.15f));
        g.fillRoundedRectangle (knob->getBounds().expanded (2).toFloat(), 3.0f);
    }

    g.setColour (text);
    g.setFont (14.0f);
    g.drawText ("META", juce::Rectangle<int> (0, 4, getWidth(), juce::jmin (14, getHeight())), juce::Justification::centred, true);
}

void MetaModPanel::mouseDown (const juce::MouseEvent& e)
{
    auto* pressed = e.originalComponent;

    if (collapsed)
    {
        // The collapse button expands the panel through its own click. Expanding here as well
        // would clear its toggle state before that click flips it, and the panel would collapse
        // again.
        if (pressed != &collapseButton)
            setCollapsed (false);

        return;
    }

    const int knobIndex = knobs.indexOf (dynamic_cast<QM_Slider*> (pressed));

    if (knobIndex >= 0)
    {
        selected = knobIndex;
        auto* m = metaMods[knobIndex].get();

        // With link mode off, or on for this very knob, the press only selects. With it on for
        // another source, the press falls through and this knob is treated as a possible link
        // target.
        if (! sharedData->linkModeActive || sharedData->getLinkSource() == m)
        {
            if (! sharedData->linkModeActive && m != nullptr)
                sharedData->setLinkSource (m);

            updateLinkButton();
            repaint();
            return;
        }
    }

    auto* source = sharedData->getLinkSource();

    if (! sharedData->linkModeActive || source == nullptr || ! metaMods.contains (source))
        return;

    auto* slider = findPressedSlider (pressed);
    auto* param = slider != nullptr ? slider->getParam() : nullptr;
    auto* p = processor.get();

    // A press that hits no linkable parameter leaves link mode on, so the next press can still
    // find a target.
    if (param == nullptr || p == nullptr || ! isLinkableFrom (*p, *param))
        return;

    toggleModLink (param, source);

    if (! keepsLinkMode (e.mods))
    {
        // One link ends the mode unless the modifier keys of this press ask to keep it for further
        // targets.
        sharedData->linkModeActive = false;
        sharedData->setLinkSource (nullptr);
        linkButton.setToggleState (false, juce::dontSendNotification);
    }

    updateLinkButton();
}
