#pragma once

#include "base/Notices.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The user interface's notice: a toast (DisplayWindow) over the window the user
    is working in (the one with the keyboard focus, else under the mouse, else the
    active one; the main display when there is none), or the log where there is no
    display. Message thread only. */
void showNoticeToast (const juce::String& text);

/** A notice caused by an action in origin: a toast over origin's window, or the
    display-message sink where one is set (as for every notice). Message thread only. */
void showNoticeOver (const juce::Component& origin, const juce::String& text);
