#pragma once

#include <juce_core/juce_core.h>
#include <functional>

/** Shows a short transient message to the user: learn prompts, "Mapped …"
    confirmations and similar one-line notices.

    Call it on the message thread only. Every such notice in the product goes
    through this one function: to the sink when one is set, else as the user
    interface shows notices (a toast on the main display), else to the log.
*/
void showDisplayMessage (const juce::String& text);

/** Shows a notice from any thread: on the message thread at once, else posted to it. */
void showDisplayWindow (const juce::String& text);

/** Receives every message passed to showDisplayMessage(). */
using DisplayMessageSink = std::function<void (const juce::String&)>;

/** Replaces the receiver of display messages and returns the previous one.
    An empty sink restores the default, the toast. */
DisplayMessageSink setDisplayMessageSink (DisplayMessageSink newSink);
