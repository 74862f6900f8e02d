#pragma once

#include <juce_events/juce_events.h>

/** True when the calling thread was asked to stop: a worker (a loader, a scan, a
    download) that should give up its job. The message thread is never asked to stop
    by this product, yet it can carry the flag: inside a host, the plug-in's own message
    thread (Linux) is retired by setting it while that thread may still be running one
    of our callbacks, which must finish its work rather than drop a load half done. */
inline bool currentThreadAskedToStop()
{
    return ! juce::MessageManager::existsAndIsCurrentThread() && juce::Thread::currentThreadShouldExit();
}
