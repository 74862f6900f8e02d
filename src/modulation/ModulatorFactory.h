#pragma once

#include "modulation/AutoMod.h"

namespace ModulatorFactory
{
/** A new modulator of the kind for a type code, or null when the code has none
    (the meta and MIDI codes are made by their own lists). */
AutoMod::Ptr create (int typeCode);
} // namespace ModulatorFactory
