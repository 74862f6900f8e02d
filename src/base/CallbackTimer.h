#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** A message-thread timer that calls a function: for owners that keep several
    timers as members. Stopped when destroyed. */
class CallbackTimer : private juce::Timer
{
public:
    explicit CallbackTimer (std::function<void()> onTick) : callback (std::move (onTick)) {}
    ~CallbackTimer() override { stopTimer(); }

    void start (int intervalMs) { startTimer (intervalMs); }
    void startHz (int timesPerSecond) { startTimerHz (timesPerSecond); }
    void stop() { stopTimer(); }

private:
    void timerCallback() override { callback(); }

    std::function<void()> callback;

    JUCE_DECLARE_NON_COPYABLE (CallbackTimer)
};
