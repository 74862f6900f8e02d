#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <vector>

/** Per-sample values of one block in storage reserved once: sizing within the
    capacity never allocates and shrinking never gives memory back, so the audio
    thread can size it every block. The size is atomic because the display reads
    the last value while the audio thread writes the block. */
class ModBuffer
{
public:
    explicit ModBuffer (int capacityToReserve)
        : storage ((size_t) juce::jmax (0, capacityToReserve), 0.0f)
    {
    }

    int size() const noexcept { return numUsed.load (std::memory_order_relaxed); }
    int capacity() const noexcept { return (int) storage.size(); }
    bool isEmpty() const noexcept { return size() == 0; }

    /** Sizes to n values, clamped to 0..capacity; new values are 0. Returns the size reached. */
    int resize (int n) noexcept
    {
        n = juce::jlimit (0, capacity(), n);
        const int old = size();

        if (n > old)
            std::fill (storage.begin() + old, storage.begin() + n, 0.0f);

        numUsed.store (n, std::memory_order_relaxed);
        return n;
    }

    /** Appends a value; a full buffer keeps its values. */
    void add (float v) noexcept
    {
        const int n = size();

        if (n < capacity())
        {
            storage[(size_t) n] = v;
            numUsed.store (n + 1, std::memory_order_relaxed);
        }
    }

    void clear() noexcept { numUsed.store (0, std::memory_order_relaxed); }

    /** The value at index, 0 outside the used range. */
    float operator[] (int index) const noexcept { return juce::isPositiveAndBelow (index, size()) ? storage[(size_t) index] : 0.0f; }
    float& getReference (int index) noexcept
    {
        jassert (juce::isPositiveAndBelow (index, size()));
        return storage[(size_t) index];
    }
    /** The last value, 0 when empty. */
    float getLast() const noexcept
    {
        const int n = size();
        return n > 0 ? storage[(size_t) n - 1] : 0.0f;
    }

    float* getRawDataPointer() noexcept { return storage.data(); }
    const float* getRawDataPointer() const noexcept { return storage.data(); }
    float* begin() noexcept { return storage.data(); }
    float* end() noexcept { return storage.data() + size(); }
    const float* begin() const noexcept { return storage.data(); }
    const float* end() const noexcept { return storage.data() + size(); }

private:
    std::vector<float> storage;
    std::atomic<int> numUsed { 0 };

    JUCE_DECLARE_NON_COPYABLE (ModBuffer)
};
