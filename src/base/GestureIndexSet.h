#pragma once

#include <array>
#include <atomic>
#include <cstdint>

/** The parameter indices whose change gesture is in progress. Gestures start and
    end on the message thread (controls, host) and on the audio thread (learned
    MIDI), so the set is changed and read from both without locks or allocation:
    one bit per index, plus a count for indices past the bits (whose repeats are
    not told apart). */
class GestureIndexSet
{
public:
    static constexpr int numBits = 1024;

    /** Returns true when the index was not in the set before. */
    bool add (int index) noexcept
    {
        if (! isBitIndex (index))
        {
            if (index < 0)
                return false;

            outside.fetch_add (1);
            return true;
        }

        const auto bit = bitOf (index);

        if ((words[wordOf (index)].fetch_or (bit) & bit) != 0)
            return false;

        count.fetch_add (1);
        return true;
    }

    /** Returns true when the index was in the set. */
    bool remove (int index) noexcept
    {
        if (! isBitIndex (index))
        {
            for (int n = outside.load(); n > 0;)
                if (outside.compare_exchange_weak (n, n - 1))
                    return true;

            return false;
        }

        const auto bit = bitOf (index);

        if ((words[wordOf (index)].fetch_and (~bit) & bit) == 0)
            return false;

        count.fetch_sub (1);
        return true;
    }

    bool contains (int index) const noexcept
    {
        return isBitIndex (index) ? (words[wordOf (index)].load() & bitOf (index)) != 0 : (index >= 0 && outside.load() > 0);
    }

    int size() const noexcept { return count.load() + outside.load(); }
    bool isEmpty() const noexcept { return size() == 0; }

private:
    static bool isBitIndex (int index) noexcept { return index >= 0 && index < numBits; }
    static std::size_t wordOf (int index) noexcept { return (std::size_t) index / 64; }
    static uint64_t bitOf (int index) noexcept { return uint64_t (1) << (index % 64); }

    std::array<std::atomic<uint64_t>, numBits / 64> words {};
    std::atomic<int> count { 0 }, outside { 0 };
};
