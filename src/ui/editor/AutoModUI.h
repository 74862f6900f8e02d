#pragma once

#include "modulation/AutoMod.h"
#include "ui/foundation/ColorShiftingComponent.h"

/** The common base of the modulator kinds' editors: it keeps the edited modulator
    alive for as long as the editor exists, also after the processor replaced it, and
    gives the modulator's "Sync" switch its icon. */
class AutoModUI : public ColorShiftingComponent
{
public:
    explicit AutoModUI (AutoMod::Ptr modulatorToEdit);

    AutoMod* getModulator() const noexcept { return modulator.get(); }

protected:
    AutoMod::Ptr modulator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoModUI)
};
