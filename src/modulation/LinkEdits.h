#pragma once

#include <atomic>
#include <cstdint>

/** Counts every published link edit and type change of any modulator, so that an
    audio thread that found nothing to run can tell, from one load, that it still has
    nothing to run. Raised after the edit is published. */
namespace LinkEdits
{
namespace detail
{
    // On a line of its own: audio threads load it every block, edits write it rarely.
    alignas (64) inline std::atomic<uint64_t> counter { 0 };
} // namespace detail

/** Audio or any thread. Inline: every processor asks it every block. */
inline uint64_t count() noexcept { return detail::counter.load (std::memory_order_acquire); }
/** Editing thread, after publishing the edit. */
inline void note() noexcept { detail::counter.fetch_add (1, std::memory_order_acq_rel); }
} // namespace LinkEdits
