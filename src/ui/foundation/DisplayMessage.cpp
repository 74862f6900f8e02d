/*
 * Hands a text to the one installed sink, or to the framework's log while there is none; setting a
 * sink returns the old one for restoring.
 */
#include "DisplayMessage.h"

namespace
{
DisplayMessageSink& currentSink()
{
    static DisplayMessageSink sink;
    return sink;
}
} // namespace

void showDisplayMessage (const juce::String& text)
{
    if (auto& sink = currentSink())
        sink (text);
    else
        juce::Logger::writeToLog (text);
}

DisplayMessageSink setDisplayMessageSink (DisplayMessageSink newSink)
{
    auto old = std::move (currentSink());
    currentSink() = std::move (newSink);
    return old;
}
