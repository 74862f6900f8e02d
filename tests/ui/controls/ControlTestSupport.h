#pragma once

#include "ui/foundation/StyleSheet.h"

namespace testing_support
{
/** A mouse event on a component as the framework would deliver it. */
inline juce::MouseEvent mouseEventOn (juce::Component& c, juce::Point<float> position, juce::Point<float> downPosition,
                                      juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, bool dragged = false,
                                      int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, downPosition, now, clicks, dragged);
}

/** Sets the modifier keys the framework reports as held, and puts them back after. */
class ScopedHeldModifiers
{
public:
    explicit ScopedHeldModifiers (juce::ModifierKeys held) : previous (juce::ModifierKeys::currentModifiers)
    {
        juce::ModifierKeys::currentModifiers = held;
    }

    ~ScopedHeldModifiers() { juce::ModifierKeys::currentModifiers = previous; }

private:
    juce::ModifierKeys previous;
};

/** Makes a fresh style sheet the default look and feel while it lives, as an
    editor would have it, so controls find every product colour. */
class ScopedDefaultStyleSheet
{
public:
    ScopedDefaultStyleSheet() : previous (&juce::LookAndFeel::getDefaultLookAndFeel())
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&sheet);
    }

    ~ScopedDefaultStyleSheet()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (previous == &sheet ? nullptr : previous.get());
    }

    StyleSheet& get() noexcept { return sheet; }

private:
    StyleSheet sheet;
    juce::WeakReference<juce::LookAndFeel> previous;
};
} // namespace testing_support
