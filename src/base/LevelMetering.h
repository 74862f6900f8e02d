#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

/** Whether the level windows of the channel strips run. They exist for meters: while
    nothing shows a strip's level, the strip applies its gains and leaves its windows
    alone, so a strip nobody reads pays no copy of its samples.

    A meter holds a StripReader on the strip it shows, for as long as it shows it. A
    Reader reads every strip in the process (a test or a benchmark that measures all).
    A strip takes its answer once per block (see BlockScope), so that all its calls in
    one block agree; a strip run outside any block asks the counts each time. */
namespace LevelMetering
{
namespace detail
{
    inline std::atomic<int> readers { 0 };
    // The outermost block's answer on this thread: -1 outside any block.
    inline thread_local signed char blockAnswer = -1;
    inline thread_local int blockDepth = 0;
    // The outermost block's number on this thread (0 outside any block), and the last given.
    inline thread_local uint32_t blockNumber = 0;
    inline thread_local uint32_t lastBlockNumber = 0;
} // namespace detail

/** True while any Reader exists (any thread). */
inline bool anyReader() noexcept { return detail::readers.load (std::memory_order_acquire) > 0; }

/** Audio thread: whether every strip measures levels in the block running now. */
inline bool isOn() noexcept
{
    const auto answer = detail::blockAnswer;
    return answer >= 0 ? answer != 0 : anyReader();
}

/** Audio thread: the number of the outermost block running on this thread, 0 outside any. */
inline uint32_t currentBlock() noexcept { return detail::blockNumber; }

/** Held by whatever reads every strip's levels, for as long as it reads them. */
class Reader
{
public:
    Reader() noexcept { detail::readers.fetch_add (1, std::memory_order_acq_rel); }
    ~Reader() { detail::readers.fetch_sub (1, std::memory_order_acq_rel); }
    Reader (const Reader&) noexcept : Reader() {}
    Reader& operator= (const Reader&) noexcept { return *this; }
};

/** The count of one strip's readers. Shared by the strip and its readers, so that a
    reader may outlive its strip (a slot's effect swapped while its panel still shows it). */
using ReaderCount = std::shared_ptr<std::atomic<int>>;

/** Held by a meter on the strip it shows (see ChannelStripParams::makeLevelReader); an
    empty one reads nothing. Message thread. */
class StripReader
{
public:
    StripReader() noexcept = default;
    explicit StripReader (ReaderCount countToJoin) noexcept : count (std::move (countToJoin)) { join(); }
    ~StripReader() { leave(); }

    StripReader (const StripReader& other) noexcept : StripReader (other.count) {}
    StripReader (StripReader&& other) noexcept : count (std::move (other.count)) {}
    StripReader& operator= (StripReader other) noexcept
    {
        std::swap (count, other.count);
        return *this;
    }

    /** Stops reading (the strip stops measuring once no reader is left). */
    void reset() noexcept
    {
        leave();
        count.reset();
    }

    bool isReading() const noexcept { return count != nullptr; }

private:
    void join() noexcept
    {
        if (count != nullptr)
            count->fetch_add (1, std::memory_order_acq_rel);
    }

    void leave() noexcept
    {
        if (count != nullptr)
            count->fetch_sub (1, std::memory_order_acq_rel);
    }

    ReaderCount count;
};

/** Audio thread: brackets a processor's block; the outermost one on a thread numbers it
    and takes the answer for every strip. */
class BlockScope
{
public:
    BlockScope() noexcept
    {
        if (detail::blockDepth++ == 0)
        {
            detail::blockAnswer = anyReader() ? 1 : 0;
            // 0 stands for no block.
            if (++detail::lastBlockNumber == 0)
                detail::lastBlockNumber = 1;

            detail::blockNumber = detail::lastBlockNumber;
        }
    }

    ~BlockScope()
    {
        if (--detail::blockDepth == 0)
        {
            detail::blockAnswer = -1;
            detail::blockNumber = 0;
        }
    }

    BlockScope (const BlockScope&) = delete;
    BlockScope& operator= (const BlockScope&) = delete;
};
} // namespace LevelMetering
