/*
 * Fills in the switch icons of parameters from the default look and feel, provided that it is a
 * StyleSheet; under another look and feel the parameters are left unchanged.
 */
#include "SwitchIcons.h"

#include "parameters/MidiParam.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
StyleSheet* productSheet() { return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()); }

void giveIcons (MidiParam& p, const juce::Path& off, const juce::Path& on)
{
    // A parameter without a value object is passed over, and iconPath alone decides whether both
    // paths are set.
    if (auto* vo = p.getValueObject(); vo != nullptr && vo->iconPath.isEmpty())
    {
        vo->setIconPath (off);
        vo->setAlternateIconPath (on);
    }
}
} // namespace

void giveEnableAndLiveIcons (MidiParam& enabled, MidiParam& live)
{
    if (auto* sheet = productSheet())
    {
        giveIcons (enabled, sheet->powerIcon.getPath(), sheet->powerOnIcon.getPath());
        giveIcons (live, sheet->boltIcon.getPath(), sheet->boltIcon.getPath());
    }
}

void givePowerIcon (MidiParam& enabled)
{
    if (auto* sheet = productSheet())
        giveIcons (enabled, sheet->powerIcon.getPath(), sheet->powerOnIcon.getPath());
}
