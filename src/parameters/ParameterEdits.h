#pragma once

#include <cstdint>

/** Counts every change of any parameter's effective value, ranges, range mode or
    value object, process-wide, so that an audio thread that formed something from
    parameters can tell from one load that it still holds. Raised after the change
    is stored; a reader loads the count before it reads the values it keeps. */
namespace ParameterEdits
{
/** Any thread. */
uint64_t count() noexcept;
/** The changing thread, after storing the change. */
void note() noexcept;
} // namespace ParameterEdits
