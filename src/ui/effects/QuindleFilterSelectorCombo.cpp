/*
 * Draws the band chooser as a coloured ellipse holding the band's number, and replaces the combo
 * box's own list with a menu built afresh at each opening. The equaliser holds the selection:
 * painting and menu building read it there, and a chosen item writes it back through selectBand.
 * Item ids are the band index plus one, because a menu result of zero means that nothing was
 * chosen.
 */
#include "QuindleFilterSelectorCombo.h"

#include "EqualiserDrawing.h"
#include "effects/eq/QuindleEQAP.h"
#include "FilterModeIcons.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
const juce::Colour noBandText (0xff808080);
} // namespace

QuindleEditor::FilterSelectorCombo::FilterSelectorCombo (QuindleEQAP* equaliser)
    : KeepsPaintColours<QM_ComboBox> ("Filter Select", nullptr)
    , processor (equaliser)
{
    setTitle ("Band");
    setTextWhenNothingSelected ("filter");
}

juce::PopupMenu QuindleEditor::FilterSelectorCombo::createBandMenu() const
{
    juce::PopupMenu menu;
    // The mode icons come from the style sheet. Under another look and feel the cast gives null
    // and the items get an empty icon path.
    const auto* sheet = dynamic_cast<const StyleSheet*> (&getLookAndFeel());

    for (int i = 0; i < QuindleEQAP::numBands; ++i)
    {
        const auto& band = *processor->getBand (i);
        const auto own = equaliser_drawing::bandColour (i);
        // A switched-off band keeps its hue but only a twentieth of its saturation, so it looks
        // almost grey and can still be chosen.
        const auto colour = band.bandEnabled.load() ? own : own.withMultipliedSaturation (0.05f);

        juce::PopupMenu::Item item (juce::String (i + 1));
        item.itemID = i + 1;
        item.colour = colour;
        item.isTicked = i == processor->getSelectedBand();

        auto icon = std::make_unique<juce::DrawablePath>();

        if (const auto* shape = sheet != nullptr ? filterModeIcon (*sheet, band.getFilterMode()) : nullptr)
            icon->setPath (shape->getPath());

        icon->setFill (colour);
        icon->setStrokeFill (colour.withMultipliedAlpha (0.2f));
        icon->setStrokeThickness (1.5f);
        item.image = std::move (icon);
        menu.addItem (std::move (item));
    }

    return menu;
}

void QuindleEditor::FilterSelectorCombo::handleBandMenuResult (int result)
{
    // A dismissed menu gives 0 and leaves the selection alone; id 3 selects band 2.
    if (result > 0)
        processor->selectBand (result - 1);

    repaint();
}

void QuindleEditor::FilterSelectorCombo::showPopup()
{
    // The call returns at once and the result comes later. The callback tracks the combo weakly,
    // so it receives null when the combo was deleted while the menu was open.
    createBandMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                                    juce::ModalCallbackFunction::forComponent (+[] (int result, FilterSelectorCombo* combo)
                                                                               {
                                                                                   if (combo != nullptr)
                                                                                       combo->handleBandMenuResult (result);
                                                                               },
                                                                               this));
}

void QuindleEditor::FilterSelectorCombo::paint (juce::Graphics& g)
{
    g.fillAll (getKeptColour (juce::ComboBox::backgroundColourId));
    const auto area = getLocalBounds().toFloat();
    const auto* band = processor->getBand (processor->getSelectedBand());

    // With no band selected there is neither a colour nor a number to show, so the prompt is drawn
    // and the rest is left out.
    if (band == nullptr)
    {
        g.setColour (noBandText);
        g.setFont (StyleSheet::withProductFace (juce::Font (StyleSheet::captionHeight), *this));
        g.drawText (getTextWhenNothingSelected(), area, juce::Justification::centred, true);
        return;
    }

    const auto k = equaliser_drawing::bandColour (processor->getSelectedBand());
    const auto ellipse = area.reduced (2.0f);
    g.setColour (k);
    g.drawEllipse (ellipse, 1.5f);
    g.setColour (k.withAlpha (0.3f));
    g.fillEllipse (ellipse);
    g.setColour (k);
    g.setFont (StyleSheet::withProductFace (juce::Font (StyleSheet::captionHeight), *this));
    g.drawText (juce::String (processor->getSelectedBand() + 1), ellipse, juce::Justification::centred, true);
}
