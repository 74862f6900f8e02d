#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** On X11 a call that asks the display server something (where the pointer is, above
    all) reads whatever events arrived meanwhile into the program's queue, where the
    framework only looks when more data comes in: a key or a click can then wait until
    the next event, seconds later, or for good when nothing else happens. While events
    wait there, this watch sends one of the program's windows an empty message, whose
    arrival makes the framework read the whole queue. Message thread only; nothing on
    other platforms. */
class QueuedWindowEvents : private juce::Timer, private juce::DeletedAtShutdown
{
public:
    /** Starts the process-wide watch, once. */
    static void watch();

    /** Hands on events waiting in the queue; true when some waited. */
    static bool handOn();

private:
    QueuedWindowEvents();
    ~QueuedWindowEvents() override;
    void timerCallback() override;
};
