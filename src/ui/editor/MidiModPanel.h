#pragma once

#include "modulation/MidiMod.h"
#include "ui/foundation/ColorShiftingComponent.h"

class CurveEditor;
class InternalPlugin;
class MySharedData;

/** The MIDI modulators' panel at the right end of the modulation row: under the
    heading "MIDI" a column of six source buttons (Velocity, Aftertouch, MPE X, MPE Y,
    Note, Release) and the curve of the selected MIDI modulator, a link button that
    starts link mode for it, and a button that collapses the panel to a narrow strip
    until the next press anywhere. Message thread. */
class MidiModPanel : public ColorShiftingComponent
{
public:
    explicit MidiModPanel (InternalPlugin* processor);
    ~MidiModPanel() override;

    /** Builds the buttons and curve anew when the processor's first MIDI modulator is
        another one than shown; otherwise keeps the selection and refreshes. */
    void rebuild();
    /** True when the processor's first MIDI modulator is not the one the panel was built for. */
    bool isOutOfDate() const;
    void updateSourceButtons();
    void updateLinkButton();

    bool isCollapsed() const noexcept { return collapsed; }
    void setCollapsed (bool shouldBeCollapsed);

    MidiMod* getSelected() const noexcept { return selected.get(); }
    CurveEditor* getCurveEditor() const noexcept { return curveEditor.get(); }
    int getNumSourceButtons() const noexcept { return sourceButtons.size(); }
    juce::DrawableButton* getSourceButton (int index) const noexcept { return sourceButtons[index]; }
    juce::TextButton& getCollapseButton() noexcept { return collapseButton; }
    juce::DrawableButton& getLinkButton() noexcept { return linkButton; }

    /** Every press in the process arrives here (the panel listens on the desktop). */
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int collapsedWidth = 20, expandedWidth = 180;

private:
    void selectSource (int index);
    void layOutRow();

    std::shared_ptr<MySharedData> sharedData;
    juce::WeakReference<InternalPlugin> processor;
    bool collapsed = false;
    juce::TextButton collapseButton { ">>" };
    juce::DrawableButton linkButton { "linkMidi", juce::DrawableButton::ImageFitted };
    juce::ReferenceCountedObjectPtr<MidiMod> selected;
    std::unique_ptr<CurveEditor> curveEditor;
    // Counted, so the curve shown never outlives its modulator when a load replaces the list.
    juce::ReferenceCountedArray<AutoMod> midiMods;
    AutoMod::Ptr builtFor;
    juce::OwnedArray<juce::DrawableButton> sourceButtons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiModPanel)
};
