#pragma once

#include "QuindleEditor.h"
#include "ui/controls/QM_ComboBox.h"
#include "ui/foundation/ColorShiftingComponent.h"

/** The band chooser: shows the selected band's number in its colour and pops up all
    ten bands, placed or not, each with its mode's icon. Message thread only. */
class QuindleEditor::FilterSelectorCombo : public KeepsPaintColours<QM_ComboBox>
{
public:
    explicit FilterSelectorCombo (QuindleEQAP* equaliser);

    /** The popup's items: id i + 1 for band i, ticked for the selected one. */
    juce::PopupMenu createBandMenu() const;
    /** What a chosen id does (0: dismissed). */
    void handleBandMenuResult (int result);

    void paint (juce::Graphics& g) override;
    void showPopup() override;

private:
    QuindleEQAP* const processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterSelectorCombo)
};
