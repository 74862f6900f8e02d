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

/** Applies each member's stored session in the order given; a member without one keeps its settings. */
inline void apply (const juce::ValueTree& parent, std::initializer_list<InternalPlugin*> members)
{
    for (auto* member : members)
        if (const auto session = parent.getChildWithName (member->getSessionType()); session.isValid())
            member->applySessionNow (session);
}
} // namespace member_sessions
