#pragma once

#include "parameters/MidiParam.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QM_Slider;

/** The caption of a QM_Slider: the control's name, or for a while its value as
    text (500 ms after the pointer enters, 1 s after every change), or a text field
    while a value is typed. formatValue() is the product's one rule for turning a
    parameter value into text. Message thread. */
class NameAndValueLabel : public KeepsPaintColours<juce::Label>,
                          public juce::Timer,
                          public juce::ChangeListener
{
public:
    NameAndValueLabel (QM_Slider* owner, juce::String name);
    ~NameAndValueLabel() override;

    void setName (const juce::String& newName) override;

    /** The owner's parameter value as text; empty without one. */
    juce::String formatValue() const;

    /** Shows the formatted value for the given time, then the name again. */
    void showValueFor (int milliseconds);

    /** Listens to this parameter's change messages (and stops listening to the previous one). */
    void watch (MidiParam* p);

    const juce::String& getDisplayName() const noexcept { return displayName; }

    void paint (juce::Graphics&) override;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    void paintValueBox (juce::Graphics&, juce::Colour c);

    juce::String displayName;
    QM_Slider* owner = nullptr;
    mutable float lastValue = -1.0f;
    juce::WeakReference<MidiParam> watchedParam;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NameAndValueLabel)
};

namespace ValueText
{
/** Everything formatValue reads of a parameter, so the rule can be tested on its own. */
struct Input
{
    float value = 0.0f;             // the effective value in units
    juce::String prefix, units;
    int beatQuantisation = 0;
    juce::StringArray choices;
    bool showFractions = false;
    juce::NormalisableRange<float> fullRange { 0.0f, 1.0f };
};

juce::String format (const Input&);

/** A formatted value shortened until it fits the width in the font, squashed no
    further than minScale: first without its unit, then with fewer decimals. A text
    that is not a plain number and unit comes back as it is. */
juce::String fitted (const juce::String& text, const juce::Font&, float width, float minScale);

/** What format reads of a parameter, for a value in its units. */
Input inputFor (const MidiParam&, double value);

/** Note-length reading of a bar fraction's reciprocal d: "trip" or "dot" when d
    is exactly such a length (d rewritten to the plain note), else empty. */
juce::String noteLengthKind (double& d);
} // namespace ValueText
