/*
 * Fills an empty modulator slot with the kind the user picks. The constructor makes a button from
 * each row of a fixed table and stores the row's type code in the button's click handler. A click
 * runs changeType, which finds the slot's current index through the enclosing ModRow's processor
 * and then changes or replaces the slot there. Without a ModRow around it, or without a modulator,
 * a click does nothing.
 */
#include "ui/editor/BlankModUI.h"

#include "processor/InternalPlugin.h"
#include "ui/editor/ModRow.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
// The icon is a pointer to a StyleSheet member, not an icon, so the table can stay constant while
// the sheet itself is looked up when the buttons are made.
struct TypeEntry
{
    const char* text;
    juce::DrawablePath StyleSheet::*icon;
    int typeCode;
};

// The row order is the grid order: rows 0 to 2 form the top line and 3 to 5 the second.
// getTypeButton counts the same way.
const TypeEntry typeEntries[BlankModUI::numTypes] = {
    { "meta", &StyleSheet::powerOnIcon, AutoMod::metaType },
    { "adsr", &StyleSheet::envelopeIcon, AutoMod::adsrType },
    { "lfo", &StyleSheet::sineIcon, AutoMod::lfoType },
    { "env fol", &StyleSheet::zigzagIcon, AutoMod::envelopeFollowerType },
    { "Seq", &StyleSheet::barsIcon, AutoMod::stepSequencerType },
    { "Curve", &StyleSheet::zigzagIcon, AutoMod::curveType },
};

constexpr int minimumButtonSide = 20;
} // namespace

//==============================================================================
BlankModUI::ModTypeSelector::ModTypeSelector (const juce::String& buttonText, const juce::DrawablePath& iconToCopy)
    : KeepsPaintColours<juce::TextButton> (buttonText), icon (iconToCopy.createCopy())
{
}

void BlankModUI::ModTypeSelector::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    if (w < minimumButtonSide || h < minimumButtonSide)
        return;

    g.setColour (getInheritedPaintColours().panel);
    g.fillRect (getLocalBounds().reduced (2));

    g.setColour (getInheritedPaintColours().text);
    g.drawText (getButtonText(), 0, 0, w, h / 3, juce::Justification::centred, true);

    // Label and icon share the height: a 60 x 60 button has its label in the top 20 px and the
    // icon area at (6, 26), 48 wide and 28 high.
    const juce::Rectangle<float> iconArea (6.0f, (float) (h / 3 + 6), (float) juce::jmax (w - 12, 0), (float) juce::jmax (h - h / 3 - 12, 0));
    g.setColour (juce::Colours::darkgrey);
    g.fillRect (iconArea);

    if (icon != nullptr)
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);

    if (isMouseOver (false))
    {
        g.setColour (getInheritedPaintColours().accent.withAlpha (0.5f));
        g.drawRect (getLocalBounds().toFloat(), 3.0f);
    }
}

//==============================================================================
BlankModUI::BlankModUI (AutoMod::Ptr modulatorToEdit) : modulator (std::move (modulatorToEdit))
{
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());

    for (const auto& entry : typeEntries)
    {
        const juce::DrawablePath noIcon;
        // Without a StyleSheet the button gets a copy of an empty path, so it still works but
        // shows just its label and the grey area.
        auto* b = buttons.add (new ModTypeSelector (entry.text, sheet != nullptr ? sheet->*(entry.icon) : noIcon));
        b->onClick = [this, code = entry.typeCode] { changeType (code); };
        addAndMakeVisible (b);
    }
}

void BlankModUI::changeType (int typeCode)
{
    auto* row = findParentComponentOfClass<ModRow>();

    if (row == nullptr || modulator == nullptr)
        return;

    auto* processor = row->getProcessor();

    if (processor == nullptr)
        return;

    // Looked up at click time rather than stored, since the slot's place may have changed after
    // this editor was made.
    const int index = processor->indexOfModulator (modulator.get());

    if (index < 0)
        return;

    // The main list has no meta kind: a meta choice becomes a knob of the meta panel
    // and the empty slot goes, instead of the slot being replaced by another empty one.
    if (typeCode == AutoMod::metaType)
    {
        // A locked slot ends the call before the meta knob is added, so the choice leaves no
        // half-done change.
        if (modulator->locked)
            return;

        processor->addMetaModulator();
        processor->removeModulator (index);
        return;
    }

    processor->setModulatorType (index, typeCode);
}

juce::Rectangle<int> BlankModUI::typeButtonBounds (int index, int width, int height)
{
    const float w = (float) width, h = (float) height;
    const float side = juce::jmin ((h - 4.0f) / 2.0f, (w - 8.0f) / 3.0f);

    // Heights up to 4 px or widths up to 8 px leave no room beyond the gaps, so the bounds are
    // empty.
    if (side <= 0.0f)
        return {};

    const float pitch = side + 4.0f;
    const float left = (w - (3.0f * side + 8.0f)) / 2.0f;
    const float top = (h - (2.0f * side + 4.0f)) / 2.0f;
    return { (int) (left + (float) (index % 3) * pitch), (int) (top + (float) (index / 3) * pitch), (int) side, (int) side };
}

void BlankModUI::paint (juce::Graphics&)
{
    updateShiftedColours();
}

void BlankModUI::resized()
{
    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->setBounds (typeButtonBounds (i, getWidth(), getHeight()));
}
