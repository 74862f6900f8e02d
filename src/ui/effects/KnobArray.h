#pragma once

#include "ui/controls/QM_Slider.h"

#include <functional>
#include <memory>

class ObjectWithParamArray;

/** The knobs of an effect panel: one QM_Slider per parameter of its processor, in
    parameter order, so knob k controls parameter k. Layouts ask for knobs by index
    and get null for one the processor does not have, so a processor with fewer
    parameters than a layout expects leaves those places empty instead of crashing. */
class KnobArray
{
public:
    using Factory = std::function<std::unique_ptr<QM_Slider> (MidiParam*)>;

    /** Makes one knob (style 7) per parameter and adds each to owner as a visible child
        on top of the others; the factory, when given, makes a subclass instead. */
    void build (juce::Component& owner, ObjectWithParamArray& processor, const Factory& factory = {});

    /** Knob k, or null when there is none. */
    QM_Slider* knob (int k) const noexcept { return knobs[k]; }
    int size() const noexcept { return knobs.size(); }

    /** Places knob k when it exists; false when it does not. */
    bool place (int k, juce::Rectangle<int> bounds) const;

    QM_Slider* const* begin() const noexcept { return knobs.begin(); }
    QM_Slider* const* end() const noexcept { return knobs.end(); }

private:
    juce::OwnedArray<QM_Slider> knobs;
};
