#include "MessageLoop.h"

#include "base/AsyncCallback.h"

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

        mm->runDispatchLoopUntil (juce::jmin (10, (int) remaining + 1));
    }

    return true;
}

void runMessageLoopFor (int milliseconds)
{
    runMessageLoopUntil ([] { return false; }, milliseconds);
}

ScopedHandOffDrain::ScopedHandOffDrain() { startTimerHz (30); }
ScopedHandOffDrain::~ScopedHandOffDrain() { stopTimer(); }
void ScopedHandOffDrain::timerCallback() { AsyncCallback::dispatchPending(); }
} // namespace testing_support
