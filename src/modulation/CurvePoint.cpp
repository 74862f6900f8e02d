/*
 * Converts one curve breakpoint to and from properties of a ValueTree, using the same six keys in
 * both directions.
 */
#include "CurvePoint.h"

namespace
{
float unitOr (const juce::ValueTree& tree, const char* key, float current)
{
    // The current value is the default, so a missing key returns it.
    const auto v = (float) (double) tree.getProperty (key, (double) current);
    // Finite values are clamped, so 1.5 loads as 1, while NaN or infinity leaves the field
    // unchanged.
    return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : current;
}
} // namespace

void CurvePoint::loadState (const juce::ValueTree& tree)
{
    x = unitOr (tree, "x", x);
    y = unitOr (tree, "y", y);
    active = (bool) tree.getProperty ("active", active);
    curve_x = unitOr (tree, "curve_x", curve_x);
    curve_y = unitOr (tree, "curve_y", curve_y);
    curveType = (int32_t) (int) tree.getProperty ("curveType", (int) curveType);
}

void CurvePoint::saveState (juce::ValueTree tree) const
{
    // The null undo manager keeps these writes out of any undo history.
    tree.setProperty ("x", x, nullptr);
    tree.setProperty ("y", y, nullptr);
    tree.setProperty ("active", active, nullptr);
    tree.setProperty ("curve_x", curve_x, nullptr);
    tree.setProperty ("curve_y", curve_y, nullptr);
    tree.setProperty ("curveType", (int) curveType, nullptr);
}
