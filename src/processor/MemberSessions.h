#pragma once

#include "InternalPlugin.h"

#include <initializer_list>

/** The sessions of processors an effect embeds, kept as children of the effect's own
    session under each member's session type. */
namespace member_sessions
{
inline void write (juce::ValueTree parent, std::initializer_list<InternalPlugin*> members)
{
    for (auto* member : members)
        member->writeSessionInto (parent);
}

/** Applies each member's stored session at once, in the order given, on the calling
    thread (the owner's loader): the member sounds as saved when the owner's load is
    over. A member without one keeps its settings. */
inline void apply (const juce::ValueTree& parent, std::initializer_list<InternalPlugin*> members)
{
    for (auto* member : members)
    {
        auto session = parent.getChildWithName (member->getSessionType());

        // Older sessions named the filter effect differently.
        if (! session.isValid() && member->getSessionType().toString() == "Sweepwell")
            session = parent.getChildWithName ("AutoFilter");

        if (session.isValid())
            member->applySessionNow (session);
    }
}
} // namespace member_sessions
