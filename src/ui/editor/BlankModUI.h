#pragma once

#include "modulation/AutoMod.h"
#include "ui/foundation/ColorShiftingComponent.h"

/** The editor of an empty modulator slot: six buttons that give the slot its kind
    (meta, ADSR, LFO, envelope follower, step sequencer, curve) through the
    enclosing modulation row's processor. Message thread. */
class BlankModUI : public ColorShiftingComponent
{
public:
    /** One kind's button: its label over its icon; smaller than 20 px it draws nothing. */
    class ModTypeSelector : public KeepsPaintColours<juce::TextButton>
    {
    public:
        ModTypeSelector (const juce::String& buttonText, const juce::DrawablePath& iconToCopy);

        void paint (juce::Graphics&) override;

    private:
        std::unique_ptr<juce::Drawable> icon;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModTypeSelector)
    };

    explicit BlankModUI (AutoMod::Ptr modulatorToEdit);

    /** The buttons in grid order: meta, adsr, lfo, env fol, Seq, Curve. */
    ModTypeSelector* getTypeButton (int index) const noexcept { return buttons[index]; }
    static constexpr int numTypes = 6;

    /** What clicking the button of a type code does: the enclosing row's processor
        turns the modulator into that kind ("meta" adds a meta knob in its place). */
    void changeType (int typeCode);

    /** The grid's button bounds for a size: 3 x 2 centred squares, 4 px apart. */
    static juce::Rectangle<int> typeButtonBounds (int index, int width, int height);

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    AutoMod::Ptr modulator;
    juce::OwnedArray<ModTypeSelector> buttons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlankModUI)
};
