#pragma once

#include "ui/windows/DisplayMessage.h"

namespace testing_support
{
/** Records every display message shown while it is alive. */
class DisplayMessageRecorder
{
public:
    DisplayMessageRecorder()
    {
        previous = setDisplayMessageSink ([this] (const juce::String& text) { messages.add (text); });
    }

    ~DisplayMessageRecorder() { setDisplayMessageSink (std::move (previous)); }

    juce::StringArray messages;

private:
    DisplayMessageSink previous;
};
} // namespace testing_support
