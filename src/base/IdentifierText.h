#pragma once

#include <juce_core/juce_core.h>

/** The text of a tree identifier made from a display name: only A-Z, a-z, 0-9
    and "_" are kept. Parameter identifiers and session types both use it. */
inline juce::String makeIdentifierText (const juce::String& name)
{
    return name.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_");
}

/** The child name to use for an identifier: "invalid" stands in for an empty one. */
inline juce::Identifier identifierOrInvalid (const juce::Identifier& id)
{
    return id.isValid() && id.toString().isNotEmpty() ? id : juce::Identifier ("invalid");
}
