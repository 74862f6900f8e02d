#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testing_support
{
/** The first component of a kind in c or below it, depth first; null when there is none. */
template <typename Kind>
Kind* findFirstOf (juce::Component& c)
{
    if (auto* found = dynamic_cast<Kind*> (&c))
        return found;

    for (auto* child : c.getChildren())
        if (auto* found = findFirstOf<Kind> (*child))
            return found;

    return nullptr;
}
} // namespace testing_support
