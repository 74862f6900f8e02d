#pragma once

#include "toplevel/BrindlexProcessor.h"

namespace block_bench
{
/** Turns every control point on, each along its own horizontal line of the pad
    (odd ones inverted), so that every Control moves with X. */
inline void spreadControlPointsAlongX (BrindlexProcessor& processor)
{
    for (int j = 0; j < BrindlexProcessor::numControlPoints; ++j)
    {
        auto& cp = processor.getControlPoint (j);
        const float y = 0.1f * (float) (j + 1);
        cp.enabled = true;
        cp.radial = false;
        cp.start_x = 0.0f;
        cp.start_y = y;
        cp.end_x = 1.0f;
        cp.end_y = y;
        cp.invert = j % 2 == 1;
    }
}
} // namespace block_bench
