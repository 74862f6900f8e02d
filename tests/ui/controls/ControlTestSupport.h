#pragma once

#include "ui/foundation/StyleSheet.h"

namespace testing_support
{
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
