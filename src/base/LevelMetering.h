#pragma once

#include <atomic>

/** Whether the level windows of the channel strips run. They exist for meters: while
    nothing in the process shows a level, the strips apply their gains and leave the
    windows alone, so a processor whose editor is closed pays no copy of its samples.

    A meter holds a Reader while it exists. An audio thread takes the answer once, as its
    outermost block starts (BlockScope), so that every strip of that block agrees; a strip
    run outside any block asks the count itself. */
namespace LevelMetering
{
namespace detail
{
    inline std::atomic<int> readers { 0 };
    // The outermost block's answer on this thread: -1 outside any block.
    inline thread_local signed char blockAnswer = -1;
    inline thread_local int blockDepth = 0;
} // namespace detail

/** True while any Reader exists (any thread). */
inline bool anyReader() noexcept { return detail::readers.load (std::memory_order_acquire) > 0; }

/** Audio thread: whether the strips measure levels in the block running now. */
inline bool isOn() noexcept
{
    const auto answer = detail::blockAnswer;
    return answer >= 0 ? answer != 0 : anyReader();
}

/** Held by whatever reads the strips' levels, for as long as it reads them. */
class Reader
{
public:
    Reader() noexcept { detail::readers.fetch_add (1, std::memory_order_acq_rel); }
    ~Reader() { detail::readers.fetch_sub (1, std::memory_order_acq_rel); }
    Reader (const Reader&) noexcept : Reader() {}
    Reader& operator= (const Reader&) noexcept { return *this; }
};

/** Audio thread: brackets a processor's block; the outermost one on a thread takes the answer. */
class BlockScope
{
public:
    BlockScope() noexcept
    {
        if (detail::blockDepth++ == 0)
            detail::blockAnswer = anyReader() ? 1 : 0;
    }

    ~BlockScope()
    {
        if (--detail::blockDepth == 0)
            detail::blockAnswer = -1;
    }

    BlockScope (const BlockScope&) = delete;
    BlockScope& operator= (const BlockScope&) = delete;
};
} // namespace LevelMetering
