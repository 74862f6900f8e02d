#pragma once

#include <juce_core/juce_core.h>

#include <dlfcn.h>

// Shared by the test and benchmark programs, which both open windows on a bare virtual display.
namespace testing_support
{
/** A bare virtual display has no window manager, which would have made the
    window-state atoms; the framework reads them from every desktop window and the
    display rejects an atom that does not exist. Makes them, on a connection held
    open until exit so the display does not reset and forget them. */
inline void makeWindowManagerAtoms()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return;

    auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

    if (x11 == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    auto setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler"));

    if (openDisplay == nullptr || internAtom == nullptr)
        return;

    // A plug-in's own copy of the framework puts back, when it goes, the error handler it
    // found; installed first, that is this one, and not the library's default, which ends
    // the process on an error about a window that is already gone.
    if (setErrorHandler != nullptr)
        setErrorHandler ([] (void*, void*) { return 0; });

    // Held in a static so the connection stays open (and reachable) until exit.
    static void* heldDisplay = openDisplay (nullptr);

    if (heldDisplay != nullptr)
        for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                            "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE" })
            internAtom (heldDisplay, name, 0);
}
} // namespace testing_support
