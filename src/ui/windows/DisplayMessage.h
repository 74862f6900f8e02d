#pragma once

#include "base/Notices.h"

/** The user interface's notice: a toast (DisplayWindow) on the main display, or the
    log where there is no display. Message thread only. */
void showNoticeToast (const juce::String& text);
