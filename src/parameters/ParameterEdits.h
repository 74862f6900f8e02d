#pragma once

#include <atomic>
#include <cstdint>

/** Counts every change of any parameter's effective value, ranges, range mode or
    value object, process-wide, so that an audio thread that formed something from
    parameters can tell from one load that it still holds. Raised after the change
    is stored; a reader loads the count before it reads the values it keeps. */
namespace ParameterEdits
{
namespace detail
{
    // On a line of its own: audio threads load it every block, edits write it rarely.
    alignas (64) inline std::atomic<uint64_t> counter { 0 };
} // namespace detail

/** Any thread. Inline: asked several times in every block. */
inline uint64_t count() noexcept { return detail::counter.load (std::memory_order_acquire); }
/** The changing thread, after storing the change. */
inline void note() noexcept { detail::counter.fetch_add (1, std::memory_order_acq_rel); }
} // namespace ParameterEdits
