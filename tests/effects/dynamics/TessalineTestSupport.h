#pragma once

#include "effects/dynamics/TessalineAP.h"

#include <initializer_list>
#include <utility>

namespace effect_testing
{
/** Replaces a bank's points with (input dB, output dB) pairs and refills its curve table. */
inline void setBankLevels (TessalineContour& contour, int bank, std::initializer_list<std::pair<float, float>> levels)
{
    {
        const juce::ScopedLock sl (contour.getBankLock (bank));
        auto& points = contour.getPoints (bank);
        points.clear();

        for (const auto& [in, out] : levels)
            points.add (new ContourPoint())->setLevels (in, out);
    }
    contour.refillCurveTable (bank);
}
} // namespace effect_testing
