#pragma once

#include "MessageLoop.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace testing_support
{
/** Gives the component the keyboard focus and keeps asking until it has it. Tests run
    side by side on one display, and another test's window may take the display's
    focus at any moment; a grab made while another window holds it can come to nothing. */
inline bool takeKeyboardFocus (juce::Component& c, int timeoutMs = testing_support::patientWaitMs)
{
    return runMessageLoopUntil ([&c]
                                {
                                    if (! c.hasKeyboardFocus (false))
                                        c.grabKeyboardFocus();
                                    return c.hasKeyboardFocus (false);
                                },
                                timeoutMs);
}

/** Presses a key in the component's window while the component has the focus. The
    focus is taken right before the press, with no message handled in between, so a
    window of another test cannot send the key elsewhere. Returns whether the key was
    used; a focus that could not be had fails the test. */
inline bool pressWithFocusOn (juce::Component& c, const juce::KeyPress& key)
{
    auto* peer = c.getPeer();

    if (peer == nullptr || ! takeKeyboardFocus (c))
    {
        ADD_FAILURE() << "no keyboard focus for " << c.getName();
        return false;
    }

    return peer->handleKeyPress (key);
}
} // namespace testing_support
