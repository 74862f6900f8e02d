#pragma once

#include <cstdint>

/** Counts every published link edit and type change of any modulator, so that an
    audio thread that found nothing to run can tell, from one load, that it still has
    nothing to run. Raised after the edit is published. */
namespace LinkEdits
{
/** Audio or any thread. */
uint64_t count() noexcept;
/** Editing thread, after publishing the edit. */
void note() noexcept;
} // namespace LinkEdits
