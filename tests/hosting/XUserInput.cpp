/*
 * Sends synthetic pointer and key input to an X server and reads windows and pixels back, over one
 * display connection opened in the constructor and closed in the destructor. Input methods issue
 * XTest requests and finish with XSync, so the server has handled them before the call returns.
 * Key names and characters are turned into keysyms, then keycodes; a main key with code 0, meaning
 * no key carries it, sends nothing. Only isAvailable checks the display, so it must be true before
 * other methods are called.
 */
#include "XUserInput.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

struct XUserInput::Connection
{
    ::Display* display = nullptr;
    bool hasTest = false;
};

XUserInput::XUserInput() : connection (std::make_unique<Connection>())
{
    // A null name makes Xlib take the display from the DISPLAY environment variable.
    connection->display = XOpenDisplay (nullptr);

    if (connection->display != nullptr)
    {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        connection->hasTest = XTestQueryExtension (connection->display, &eventBase, &errorBase, &major, &minor) != 0;
    }
}

XUserInput::~XUserInput()
{
    if (connection->display != nullptr)
        XCloseDisplay (connection->display);
}

bool XUserInput::isAvailable() const noexcept { return connection->display != nullptr && connection->hasTest; }

void XUserInput::moveTo (juce::Point<int> screen)
{
    // Screen -1 means the one the pointer is on; x and y are absolute there.
    XTestFakeMotionEvent (connection->display, -1, screen.x, screen.y, CurrentTime);
    XSync (connection->display, False);
}

void XUserInput::press()
{
    XTestFakeButtonEvent (connection->display, 1, True, CurrentTime);
    XSync (connection->display, False);
}

void XUserInput::release()
{
    XTestFakeButtonEvent (connection->display, 1, False, CurrentTime);
    XSync (connection->display, False);
}

namespace
{
/** One key down and up, with a modifier key held around it when one is given. */
void tap (::Display* d, KeyCode code, KeyCode modifier)
{
    // The server applies whatever modifiers are down when a key arrives, so the modifier must go
    // down first and come up last.
    if (modifier != 0)
        XTestFakeKeyEvent (d, modifier, True, CurrentTime);

    XTestFakeKeyEvent (d, code, True, CurrentTime);
    XTestFakeKeyEvent (d, code, False, CurrentTime);

    if (modifier != 0)
        XTestFakeKeyEvent (d, modifier, False, CurrentTime);

    XSync (d, False);
}
} // namespace

void XUserInput::pressKey (const juce::String& keyName, bool withControl)
{
    auto* d = connection->display;

    if (const auto code = XKeysymToKeycode (d, XStringToKeysym (keyName.toRawUTF8())); code != 0)
        tap (d, code, withControl ? XKeysymToKeycode (d, XStringToKeysym ("Control_L")) : (KeyCode) 0);
}

void XUserInput::type (const juce::String& text)
{
    auto* d = connection->display;
    const auto shift = XKeysymToKeycode (d, XStringToKeysym ("Shift_L"));

    for (auto c : text)
    {
        // Latin-1 keysyms are the characters themselves; a key's first level is its plain character.
        const auto sym = (KeySym) c;

        // For 'A' the key's first level is 'a', which differs, so Shift is held; for 'a' they
        // match and it is not.
        if (const auto code = XKeysymToKeycode (d, sym); code != 0)
            tap (d, code, XkbKeycodeToKeysym (d, code, 0, 0) != sym ? shift : (KeyCode) 0);
    }
}

void XUserInput::holdKey (const char* keySymbolName, bool down)
{
    const auto code = XKeysymToKeycode (connection->display, XStringToKeysym (keySymbolName));

    if (code == 0)
        return;

    // The server keeps the key down until a matching call with down false, so it also modifies
    // later presses and clicks.
    XTestFakeKeyEvent (connection->display, code, down ? True : False, CurrentTime);
    XSync (connection->display, False);
}

std::vector<XUserInput::Window> XUserInput::shownTopLevelWindows()
{
    std::vector<Window> shown;
    auto* d = connection->display;
    ::Window root = DefaultRootWindow (d), rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (d, root, &rootReturn, &parent, &children, &count) == 0)
        return shown;

    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes a {};

        // Positions are relative to the parent, here the root window, so they serve as screen
        // coordinates.
        if (XGetWindowAttributes (d, children[i], &a) != 0 && a.map_state == IsViewable)
            shown.push_back ({ (unsigned long) children[i], { a.x, a.y, a.width, a.height } });
    }

    // Xlib allocated the list, and it is null when the root has no children.
    if (children != nullptr)
        XFree (children);

    return shown;
}

juce::Image XUserInput::grab (juce::Rectangle<int> area)
{
    auto* d = connection->display;
    juce::Image result (juce::Image::RGB, juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()), true);
    auto* xImage = XGetImage (d, DefaultRootWindow (d), area.getX(), area.getY(), (unsigned) area.getWidth(),
                              (unsigned) area.getHeight(), AllPlanes, ZPixmap);

    if (xImage == nullptr)
        return result;

    juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            // The pixel is read as 0xRRGGBB: 0x336699 gives red 0x33, green 0x66, blue 0x99.
            const auto p = XGetPixel (xImage, x, y);
            pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff), (juce::uint8) (p & 0xff)));
        }

    XDestroyImage (xImage);
    return result;
}
