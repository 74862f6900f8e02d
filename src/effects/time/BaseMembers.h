#pragma once

#include "core/InternalPlugin.h"

/** The one place the modulation effects reach the base's data members, so a
    change of how the base exposes them touches only these lines. */
namespace base_members
{
inline MidiParam& enabledOf (InternalPlugin& p) noexcept { return p.enabledParam; }
inline MidiParam& mixOf (InternalPlugin& p) noexcept { return p.mixParam; }
inline void clearDefaultPreset (InternalPlugin& p) noexcept { p.usesDefaultPreset = false; }

/** A fresh effect plays at its defaults: each parameter's default becomes the value it starts with. */
inline void adoptStartValuesAsDefaults (InternalPlugin& p)
{
    for (int i = 0; i < p.getNumParams(); ++i)
        if (auto* param = p.getParam (i))
            param->setDefaultValue (param->getValue(), true);
}
} // namespace base_members
