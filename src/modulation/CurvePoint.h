#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** One breakpoint of a Curve: a position and value (0..1) and the kind of the
    segment that starts here (0 straight, 1 bent by curve_y; 0.5 is straight). */
struct CurvePoint
{
    bool active = false;
    float x = 0.5f;
    float y = 0.5f;
    float curve_x = 0.5f;
    float curve_y = 0.5f;
    int32_t curveType = 1;

    /** Reads the point keys; a missing or invalid key keeps the current value. */
    void loadState (const juce::ValueTree& tree);
    void saveState (juce::ValueTree tree) const;
};
