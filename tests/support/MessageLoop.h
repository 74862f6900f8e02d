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

/** Stands in, while it lives, for the processor timer that hands the work of
    parameters, value objects and learners over to the message thread
    (AsyncCallback::dispatchPending, about 30 times a second), for tests of those
    objects without a processor. */
class ScopedHandOffDrain : private juce::Timer
{
public:
    ScopedHandOffDrain();
    ~ScopedHandOffDrain() override;

private:
    void timerCallback() override;
};

/** Time enough for every processor's timer to have handed work over once, with room to spare. */
constexpr int handOffWaitMs = 100;
} // namespace testing_support
