#pragma once

#include "ui/controls/QM_Slider.h"
#include "ui/foundation/ColorShiftingComponent.h"

class BrindlexProcessor;
class InternalPlugin;

/** The editor of one control point k of the top-level processor: switches it on
    and off, chooses the slot and the parameter its Control (host parameter k + 6)
    drives, its mode (linear or radial), inversion and colour, and the part of the
    parameter's range the pad covers. 120 px tall while the point is on, 60 px
    while it is off. Message thread only. */
class XY_ControlPoint : public ColorShiftingComponent,
                        public juce::ChangeListener
{
public:
    static constexpr int enabledHeight = 120;
    static constexpr int disabledHeight = 60;

    XY_ControlPoint (BrindlexProcessor* processor, int index);
    ~XY_ControlPoint() override;

    /** Rebuilds the editor from the processor; does nothing while the processor is
        busy or its loader holds the loader lock (the next change message refreshes). */
    void refreshFromProcessor();
    /** The combo boxes changed: binds the Control to the chosen slot and parameter. */
    void applyComboSelection();

    /** The part of the full range (0..1 ends) a dragged range slider stands for:
        the low end at most 0.99, the high end at least 0.1 and 0.01 above the low end. */
    static juce::Range<float> clampRangeProportions (float lo, float hi) noexcept;

    /** The text over the range slider for its two ends in the parameter's units. */
    static juce::String rangeText (float a, float b, const juce::String& units);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    int getIndex() const noexcept { return index; }
    QM_Slider& getKnob() noexcept { return *controlKnob; }
    juce::ComboBox& getPlugCombo() noexcept { return plugCombo; }
    juce::ComboBox& getParamCombo() noexcept { return paramCombo; }
    juce::DrawableButton& getModeButton() noexcept { return modeButton; }
    juce::DrawableButton& getInvertButton() noexcept { return invertButton; }
    juce::DrawableButton& getColourButton() noexcept { return colourButton; }
    juce::DrawableButton& getEnableButton() noexcept { return enableButton; }
    juce::Slider& getRangeSlider() noexcept { return rangeSlider; }
    juce::Colour getPointColour() const noexcept { return pointColour; }
    /** How often a refresh found the processor busy or its loader lock held and did nothing. */
    int getNumSkippedRefreshes() const noexcept { return skippedRefreshes; }

private:
    BrindlexProcessor* top() const noexcept;
    MidiParam* control() const;
    void rangeChanged();
    void openColourPicker();
    void listParameters (int slot);
    void updateComboColours (bool selected, bool enabled);

    /** The row's fill in each state: selected, enabled, switched off. */
    static juce::Colour rowFill (juce::Colour point, bool selected, bool enabled) noexcept;

    BrindlexProcessor* processor;
    juce::WeakReference<InternalPlugin> processorRef;
    std::unique_ptr<QM_Slider> controlKnob;
    juce::ComboBox plugCombo { "plug" };
    juce::ComboBox paramCombo { "parameter" };
    juce::DrawableButton modeButton { "mode", juce::DrawableButton::ImageFitted };
    juce::DrawableButton invertButton { "Invert", juce::DrawableButton::ImageFitted };
    juce::DrawableButton colourButton { "color", juce::DrawableButton::ImageFitted };
    int index;
    juce::Slider rangeSlider { juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox };
    juce::DrawableButton enableButton { "enable", juce::DrawableButton::ImageFitted };
    juce::Colour pointColour { 0x00000000 };
    bool rangeDragging = false;
    bool listeningToPicker = false;
    int skippedRefreshes = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XY_ControlPoint)
};
