#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testing_support
{
/** Presses and releases the left button at a point of a component that is shown in
    a desktop window, through the window's peer: the framework finds the component
    under the mouse and delivers the events as it would for a user. */
inline bool clickThroughPeer (juce::Component& c, juce::Point<int> local)
{
    auto* peer = c.getPeer();

    if (peer == nullptr)
        return false;

    const auto at = peer->getComponent().getLocalPoint (&c, local).toFloat();
    const auto now = juce::Time::currentTimeMillis();
    using Source = juce::MouseInputSource;

    for (const auto& [mods, time] : { std::pair { juce::ModifierKeys(), now },
                                      std::pair { juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), now + 1 },
                                      std::pair { juce::ModifierKeys(), now + 2 } })
    {
        // The press may have taken the window away.
        if (! juce::ComponentPeer::isValidPeer (peer))
            break;

        peer->handleMouseEvent (Source::InputSourceType::mouse, at, mods, Source::defaultPressure, Source::defaultOrientation, time);
    }

    return true;
}

/** One mouse event (a move, or with the left button held a press or drag) at a point
    of a component shown in a desktop window, through the window's peer. */
inline bool mouseThroughPeer (juce::Component& c, juce::Point<int> local, juce::ModifierKeys mods)
{
    auto* peer = c.getPeer();

    if (peer == nullptr)
        return false;

    using Source = juce::MouseInputSource;
    peer->handleMouseEvent (Source::InputSourceType::mouse, peer->getComponent().getLocalPoint (&c, local).toFloat(), mods,
                            Source::defaultPressure, Source::defaultOrientation, juce::Time::currentTimeMillis());
    return true;
}

inline bool clickThroughPeer (juce::Component& c)
{
    return clickThroughPeer (c, c.getLocalBounds().getCentre());
}
} // namespace testing_support
