/*
 * Keeps one process-wide counter without a lock; note() raises it, count() reads it.
 */
#include "ParamEdits.h"

#include <atomic>

namespace
{
std::atomic<uint64_t> edits { 0 };
} // namespace

uint64_t ParamEdits::count() noexcept
{
    return edits.load (std::memory_order_acquire);
}

void ParamEdits::note() noexcept
{
    edits.fetch_add (1, std::memory_order_acq_rel);
}
