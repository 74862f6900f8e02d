#pragma once

#include "modulation/AutoMod.h"
#include "ui/foundation/ColorShiftingComponent.h"

class InternalPlugin;
class MySharedData;
class QM_Slider;

/** The meta knobs of a processor under the heading "META", two per row, at the
    left end of the modulation row. A pressed knob becomes the link source; its link
    button starts link mode, in which the next press on a parameter control links
    that parameter to the knob. Collapses to a narrow strip that the next press
    anywhere expands again. Message thread. */
class MetaModPanel : public ColorShiftingComponent
{
public:
    explicit MetaModPanel (InternalPlugin* processor);
    ~MetaModPanel() override;

    /** Makes one knob per meta modulator when the processor's list holds other ones than shown. */
    void rebuildKnobs();
    void updateLinkButton();

    bool isCollapsed() const noexcept { return collapsed; }
    void setCollapsed (bool shouldBeCollapsed);

    int getNumKnobs() const noexcept { return knobs.size(); }
    QM_Slider* getKnob (int index) const noexcept { return knobs[index]; }
    AutoMod* getKnobModulator (int index) const noexcept { return metaMods[index].get(); }
    int getSelected() const noexcept { return selected; }
    juce::TextButton& getCollapseButton() noexcept { return collapseButton; }
    juce::DrawableButton& getLinkButton() noexcept { return linkButton; }

    /** Every press in the process arrives here (the panel listens on the desktop). */
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int collapsedWidth = 20, expandedWidth = 120;

private:
    void layOutRow();

    std::shared_ptr<MySharedData> sharedData;
    juce::WeakReference<InternalPlugin> processor;
    bool collapsed = false;
    int selected = -1;
    juce::TextButton collapseButton { "<<" };
    juce::DrawableButton linkButton { "linkMeta", juce::DrawableButton::ImageFitted };
    juce::OwnedArray<QM_Slider> knobs;
    // Counted, so a knob never outlives its modulator when a load replaces the list.
    juce::ReferenceCountedArray<AutoMod> metaMods;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetaModPanel)
};
