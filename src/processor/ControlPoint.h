#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

/** A value the message thread writes while the audio thread reads it: an atomic
    that copies like a plain value, so records holding it stay easy to copy. Each
    field is atomic on its own; a reader may see one field new and another old. */
template <typename T>
class RelaxedField
{
public:
    RelaxedField (T initial = T()) noexcept : value (initial) {}
    RelaxedField (const RelaxedField& other) noexcept : value (other.get()) {}
    RelaxedField& operator= (const RelaxedField& other) noexcept { set (other.get()); return *this; }
    RelaxedField& operator= (T v) noexcept { set (v); return *this; }

    operator T() const noexcept { return get(); }
    T get() const noexcept { return value.load (std::memory_order_relaxed); }
    void set (T v) noexcept { value.store (v, std::memory_order_relaxed); }

private:
    std::atomic<T> value;
};

/** One XY-pad control point of the top-level processor: binds a Control
    parameter to one parameter of one slot and describes how the pad position
    maps to it. The processor does the mapping on the audio thread while the
    editor moves the point, so every field the audio thread reads is atomic;
    the parameter's name is read and written on the message thread only. */
struct ControlPoint
{
    RelaxedField<bool> enabled { true };
    RelaxedField<int> plugIndex { 0 };  // slot in the chain
    RelaxedField<int> paramIndex { 0 }; // parameter in that slot's array
    juce::String paramName { "0" };
    RelaxedField<float> start_x { 0.0f }, start_y { 0.0f };
    RelaxedField<float> end_x { 0.5f }, end_y { 0.5f };
    RelaxedField<bool> radial { true };
    RelaxedField<bool> invert { false };

    /** The initial point j of the pad (0..7). */
    static ControlPoint makeInitial (int j)
    {
        ControlPoint p;
        p.enabled = j < 4;
        p.plugIndex = j / 2;
        p.paramIndex = j % 2;
        p.start_y = (j % 4) < 2 ? 1.0f : 0.0f;
        return p;
    }
};
