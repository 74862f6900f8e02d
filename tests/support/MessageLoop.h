#pragma once

#include <juce_events/juce_events.h>
#include <functional>

namespace testing_support
{
/** Runs the message loop of the calling (message) thread for at most the given
    time, returning early once the condition holds. Returns the condition's last value. */
bool runMessageLoopUntil (std::function<bool()> condition, int timeoutMs = 2000);

/** Runs the message loop for the given time. */
void runMessageLoopFor (int milliseconds);
} // namespace testing_support
