/*
 * Maps a filter mode to the address of an icon held by the style sheet passed in. The pointer is
 * borrowed: callers must not delete it or keep it longer than the sheet, and must test for
 * nullptr, which a mode outside the ten cases yields.
 */
#pragma once

#include "dsp/filters/FilterTopology.h"
#include "ui/foundation/StyleSheet.h"

/** The style sheet's icon for a filter mode, or nullptr for a mode without one. */
inline const juce::DrawablePath* filterModeIcon (const StyleSheet& sheet, int mode)
{
    switch (mode)
    {
        case FilterMode::lowPass: return &sheet.lowPassIcon;
        case FilterMode::highPass: return &sheet.highPassIcon;
        case FilterMode::bandPass: return &sheet.bandPassIcon;
        case FilterMode::notch: return &sheet.notchIcon;
        case FilterMode::lowShelf: return &sheet.lowShelfIcon;
        case FilterMode::highShelf: return &sheet.highShelfIcon;
        case FilterMode::peak: return &sheet.peakIcon;
        case FilterMode::lowBandHigh: return &sheet.lpBpHpIcon;
        case FilterMode::lowNotchHigh: return &sheet.lpNotchHpIcon;
        case FilterMode::shelfPeakShelf: return &sheet.lsPeakHsIcon;
        default: return nullptr;
    }
}
