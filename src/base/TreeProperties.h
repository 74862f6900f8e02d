#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

/** Many properties into or out of one value tree in time linear in their number.

    The framework offers a tree's properties one by one by name, and every
    setProperty or getProperty walks the properties before it: a tree of n
    properties costs n * n / 2 steps to fill or to read in order. Readers of
    outside data (web replies, tree files, pack records) use these instead.
*/
namespace TreeProperties
{
using Property = juce::NamedValueSet::NamedValue;

/** A new tree of the given type that holds the given properties in their order.
    The names must differ from each other (the caller drops repeats). */
juce::ValueTree makeTree (const juce::Identifier& type, const std::vector<Property>& properties);

/** The values of tree's properties, in their order. */
std::vector<juce::var> valuesOf (const juce::ValueTree& tree);
} // namespace TreeProperties
