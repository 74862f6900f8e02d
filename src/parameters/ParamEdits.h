#pragma once

#include <cstdint>

/** Counts every change of a parameter's value or effective value, and every swap of
    the value object a parameter reads, anywhere in the process, so that the audio
    thread can tell from one load that the values it last read still stand. Raised
    after the change is stored. */
namespace ParamEdits
{
/** Any thread. */
uint64_t count() noexcept;
/** Any thread, after storing the change. */
void note() noexcept;
} // namespace ParamEdits
