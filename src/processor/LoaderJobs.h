#pragma once

#include <atomic>

/** Counts the loader jobs running in this process (every processor's, a slot's module
    and an embedded processor's alike). A processor is busy only while a loader job runs
    somewhere below it, so while the count reads 0 none is, and the audio thread tells
    that from one load instead of walking its slots. Raised before a job counts as
    running and lowered after it stopped counting, so it is never below the jobs running. */
namespace LoaderJobs
{
namespace detail
{
    inline std::atomic<int> running { 0 };
} // namespace detail

/** Any thread. Inline: every slot asks it every block. */
inline bool anyRunning() noexcept { return detail::running.load() != 0; }
} // namespace LoaderJobs
