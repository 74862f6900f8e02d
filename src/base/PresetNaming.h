#pragma once

#include <juce_core/juce_core.h>

/** The display form of a preset or pack name: blanks and "_" separate words,
    each word starts upper-case, and a space goes between a lower-case letter
    and a following upper-case one ("my_preset" -> "My Preset", "bigRoom" ->
    "Big Room"). Look-ups, downloads and preset lists all compare this form. */
juce::String makeDisplayName (const juce::String& text);
