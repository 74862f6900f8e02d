#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** On X11 a call that asks the display server something (where the pointer is, above
    all) reads whatever events arrived meanwhile into the program's queue, where the
    framework only looks when more data comes in: a key or a click can then wait until
    the next event, seconds later, or for good when nothing else happens. While events
    wait there, this watch sends one of the program's windows an empty message, whose
    arrival makes the framework read the whole queue. Message thread only; nothing on
    other platforms. */
class QueuedWindowEvents : private juce::Timer
{
public:
    /** Keeps the process-wide watch running while it lives: the first starts it, the
        last stops and deletes it. The editors hold one each, so in a plug-in the watch's
        timer stops on the message thread when the last editor goes, never later, from
        whichever thread a host lets the plug-in go on. */
    class Watch
    {
    public:
        Watch();
        ~Watch();

    private:
        JUCE_DECLARE_NON_COPYABLE (Watch)
    };

    /** Hands on events waiting in the queue; true when some waited. */
    static bool handOn();

private:
    QueuedWindowEvents();
    ~QueuedWindowEvents() override;
    friend struct std::default_delete<QueuedWindowEvents>;
    void timerCallback() override;
};
