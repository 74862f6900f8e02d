#include "QueuedWindowEvents.h"

#if JUCE_LINUX || JUCE_BSD
 // The framework's own display connection, as its X11 layer declares it (last here: the
 // X headers define names that clash with the framework's).
 #include <dlfcn.h>
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
 #include <X11/Xresource.h>
 #include <X11/XKBlib.h>
 #undef KeyPress
 #include <juce_gui_basics/native/x11/juce_linux_XWindowSystem.h>

namespace
{
/** The calls needed, from the X library the framework loaded (null where it did not). */
struct XCalls
{
    decltype (&::XEventsQueued) eventsQueued = nullptr;
    decltype (&::XSendEvent) sendEvent = nullptr;
    decltype (&::XFlush) flush = nullptr;
    decltype (&::XInternAtom) internAtom = nullptr;

    XCalls()
    {
        if (auto* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
        {
            eventsQueued = reinterpret_cast<decltype (eventsQueued)> (dlsym (library, "XEventsQueued"));
            sendEvent = reinterpret_cast<decltype (sendEvent)> (dlsym (library, "XSendEvent"));
            flush = reinterpret_cast<decltype (flush)> (dlsym (library, "XFlush"));
            internAtom = reinterpret_cast<decltype (internAtom)> (dlsym (library, "XInternAtom"));
        }
    }

    bool usable() const noexcept { return eventsQueued != nullptr && sendEvent != nullptr && flush != nullptr && internAtom != nullptr; }
};
} // namespace
#endif

namespace
{
int numWatches = 0;
std::unique_ptr<QueuedWindowEvents> watcher;
} // namespace

QueuedWindowEvents::Watch::Watch()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (numWatches++ == 0)
        watcher.reset (new QueuedWindowEvents());
}

QueuedWindowEvents::Watch::~Watch()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    if (--numWatches == 0)
        watcher.reset();
}

QueuedWindowEvents::QueuedWindowEvents() { startTimer (15); }

QueuedWindowEvents::~QueuedWindowEvents() { stopTimer(); }

void QueuedWindowEvents::timerCallback() { handOn(); }

bool QueuedWindowEvents::handOn()
{
#if JUCE_LINUX || JUCE_BSD
    static const XCalls x;
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;

    if (! x.usable() || display == nullptr || juce::ComponentPeer::getNumPeers() == 0)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;

    if (x.eventsQueued (display, QueuedAlready) == 0)
        return false;

    // The empty message comes back through the connection, and the framework reads it
    // together with everything queued before it.
    static const auto messageType = x.internAtom (display, "BRINDLEX_HAND_ON", False);
    XEvent nudge {};
    nudge.xclient.type = ClientMessage;
    nudge.xclient.window = (::Window) juce::ComponentPeer::getPeer (0)->getNativeHandle();
    nudge.xclient.message_type = messageType;
    nudge.xclient.format = 32;
    x.sendEvent (display, nudge.xclient.window, False, NoEventMask, &nudge);
    x.flush (display);
    return true;
#else
    return false;
#endif
}
