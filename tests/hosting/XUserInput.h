#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

/** Drives the X display as a user would: the real pointer moved and pressed
    through the XTest extension, so the events reach whichever window is under it,
    whatever process or copy of the framework owns that window. Also lists the
    top-level windows and reads the screen back, for a test that cannot reach the
    components it drives. Xlib stays inside the .cpp: its macros clash with the framework's. */
class XUserInput
{
public:
    XUserInput();
    ~XUserInput();

    /** False without a display or without the XTest extension. */
    bool isAvailable() const noexcept;

    void moveTo (juce::Point<int> screen);
    void press();
    void release();

    /** Types text key by key, as a keyboard would (letters, digits, blanks and common marks). */
    void type (const juce::String& text);
    /** Presses and releases one key by its X name ("Return", "a"), with Control held when asked. */
    void pressKey (const juce::String& keyName, bool withControl = false);
    /** Holds a key (by its X key symbol name, "Control_L") down or lets it go. */
    void holdKey (const char* keySymbolName, bool down);

    /** The top-level windows being shown now, by id, with their bounds on the screen. */
    struct Window
    {
        unsigned long id;
        juce::Rectangle<int> bounds;
    };
    std::vector<Window> shownTopLevelWindows();

    /** The screen's pixels in area, as an RGB image. */
    juce::Image grab (juce::Rectangle<int> area);

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};
