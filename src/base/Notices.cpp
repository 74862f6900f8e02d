/*
 * Routes one-line notices to a replaceable receiver, else to the user interface's hook, else to
 * the log. A notice from a worker is posted to the message thread, carrying its own copy of the
 * text.
 */
#include "Notices.h"

#include "UiHooks.h"

#include <juce_events/juce_events.h>

namespace
{
DisplayMessageSink& currentSink()
{
    static DisplayMessageSink sink;
    return sink;
}
} // namespace

void showDisplayMessage (const juce::String& text)
{
    if (auto& sink = currentSink())
        sink (text);
    else if (auto* show = UiHooks::get().showNotice; show != nullptr && juce::MessageManager::existsAndIsCurrentThread())
        show (text);
    else
        juce::Logger::writeToLog (text);
}

void showDisplayWindow (const juce::String& text)
{
    // Never block on the message thread from a worker: it may be waiting for that worker.
    if (juce::MessageManager::existsAndIsCurrentThread())
        showDisplayMessage (text);
    else
        juce::MessageManager::callAsync ([text] { showDisplayMessage (text); });
}

DisplayMessageSink setDisplayMessageSink (DisplayMessageSink newSink)
{
    // Taken out before the slot is overwritten, so the caller can hand it back later.
    auto old = std::move (currentSink());
    currentSink() = std::move (newSink);
    return old;
}
