#pragma once

#include "core/InternalPlugin.h"

/** The one place the modulation effects reach the base's data members, so a
    change of how the base exposes them touches only these lines. */
namespace base_members
{
inline MidiParam& enabledOf (InternalPlugin& p) noexcept { return p.enabledParam; }
inline MidiParam& mixOf (InternalPlugin& p) noexcept { return p.mixParam; }
inline void clearDefaultPreset (InternalPlugin& p) noexcept { p.usesDefaultPreset = false; }
} // namespace base_members
