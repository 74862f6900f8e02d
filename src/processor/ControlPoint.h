#pragma once

#include <juce_core/juce_core.h>

/** One XY-pad control point of the top-level processor: binds a Control
    parameter to one parameter of one slot and describes how the pad position
    maps to it. Plain data; the processor does the mapping. */
struct ControlPoint
{
    bool enabled = true;
    int plugIndex = 0;  // slot in the chain
    int paramIndex = 0; // parameter in that slot's array
    juce::String paramName { "0" };
    float start_x = 0.0f, start_y = 0.0f;
    float end_x = 0.5f, end_y = 0.5f;
    bool radial = true;
    bool invert = false;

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
