/*
 * Polls a condition until it holds or a deadline passes, either dispatching messages or sleeping
 * between tests; the delivery, hand-off and fixed-time waits each pass their own condition to the
 * dispatching form.
 */
#include "MessageLoop.h"

#include "base/AsyncCallback.h"
#include "processor/InternalPlugin.h"

#include <atomic>
#include <memory>

namespace testing_support
{
bool runMessageLoopUntil (std::function<bool()> condition, int timeoutMs)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();

        if (remaining <= 0)
            return condition();

        // Slices of at most 10 ms get the condition tested again soon. The + 1 makes up for the
        // truncation: 0.4 ms left gives a slice of 1, not 0.
        mm->runDispatchLoopUntil (juce::jmin (10, (int) remaining + 1));
    }

    return true;
}

bool waitUntil (std::function<bool()> condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return condition();

        juce::Thread::sleep (1);
    }

    return true;
}

bool deliverPostedMessages (int timeoutMs)
{
    // Shared with the posted lambda, which may still run after a time-out has ended this call.
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return runMessageLoopUntil ([delivered] { return delivered->load(); }, timeoutMs);
}

bool waitForHandOff (const InternalPlugin& processor, int timeoutMs)
{
    // Taken before the loop runs, so that any later change of the count ends the wait.
    const int before = processor.getHandOffTicks();
    return runMessageLoopUntil ([&] { return processor.getHandOffTicks() != before; }, timeoutMs);
}

void runMessageLoopFor (int milliseconds)
{
    runMessageLoopUntil ([] { return false; }, milliseconds);
}

ScopedHandOffDrain::ScopedHandOffDrain() { startTimerHz (30); }
ScopedHandOffDrain::~ScopedHandOffDrain() { stopTimer(); }
void ScopedHandOffDrain::timerCallback() { AsyncCallback::dispatchPending(); }
} // namespace testing_support
