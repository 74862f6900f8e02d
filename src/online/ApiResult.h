#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

/** One finished request or download, as kept in a web client's result cache. */
struct ApiResult
{
    int status = 0;           // HTTP status of the reply, 0 when none arrived
    juce::String text;        // reply text, or a finished download's full path
    juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject> object;
    juce::ValueTree tree { "response" }; // the reply converted from JSON
    juce::uint32 time = 0;    // millisecond counter when stored
    juce::URL url;            // the request, with its parameters
};
