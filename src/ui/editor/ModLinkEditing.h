#pragma once

#include "modulation/AutoMod.h"

class InternalPlugin;
class QM_Slider;

/** Links a parameter (its master when it has one) to a modulator. Without shift,
    ctrl or alt held it leaves one link at depth 1 (re-arming an existing one); with
    one of them held it toggles: a live link goes, an inactive (depth 0) one is
    re-armed, a missing one is added. Links to parameters sharing a value object
    count as one. The targets' link counts change only as links come and go.
    Message thread. */
void toggleModLink (MidiParam* parameter, AutoMod::Ptr modulator);

/** The first link of the modulator whose live target has the value object; -1 for none. */
int findModLink (const juce::Array<ModLink>& links, const ParameterValueObject* valueObject);

/** Whether link mode started from a modulator of source may link the parameter:
    only parameters of source, of its modulators' knobs and of processors nested in it,
    since links are kept, run and saved by the processor that owns the modulator. */
bool isLinkableFrom (InternalPlugin& source, const MidiParam& parameter);

/** The parameter control a press landed on: the component itself or its nearest
    enclosing one; null when there is none. */
QM_Slider* findPressedSlider (juce::Component* pressed);

/** Whether a press with these keys keeps link mode on (shift, ctrl or alt held). */
inline bool keepsLinkMode (juce::ModifierKeys mods) noexcept
{
    return mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown();
}
