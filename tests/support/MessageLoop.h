#pragma once

#include <juce_events/juce_events.h>
#include <functional>

class InternalPlugin;

namespace testing_support
{
/** How many times longer than the optimised build's a sanitizer build's code takes at
    worst, windows and their pictures above all: what deadlines are scaled by. */
#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
constexpr int instrumentedSlowdown = 4;
#else
constexpr int instrumentedSlowdown = 1;
#endif

/** How long a test waits at most for what should come at once: long enough for a
    loaded two-core machine (and a sanitizer build on one), and spent only when the test fails. */
constexpr int patientWaitMs = 30000 * instrumentedSlowdown;

/** Runs the message loop of the calling (message) thread for at most the given
    time, returning early once the condition holds. Returns the condition's last value. */
bool runMessageLoopUntil (std::function<bool()> condition, int timeoutMs = patientWaitMs);

/** Waits on the calling thread, without running the message loop, until the
    condition holds or the time is up. Returns the condition's last value. */
bool waitUntil (std::function<bool()> condition, int timeoutMs = patientWaitMs);

/** Runs the message loop until every message posted to it before the call has been
    delivered (messages are delivered in order). Returns false if that took longer
    than the given time. */
bool deliverPostedMessages (int timeoutMs = patientWaitMs);

/** Runs the message loop for the given time, for a test that checks that something
    does not happen: on a slow machine such a check only proves less, it never fails
    for that. A test that waits for something to happen uses runMessageLoopUntil. */
void runMessageLoopFor (int milliseconds);

/** Runs the message loop until the processor's timer has done once more the work
    handed over to the message thread, so all the work handed over before the call. */
bool waitForHandOff (const InternalPlugin& processor, int timeoutMs = patientWaitMs);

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

/** Time enough for every processor's timer to have handed work over once on an idle
    machine, for tests that check that something does not come (see runMessageLoopFor). */
constexpr int handOffWaitMs = 100;
} // namespace testing_support
