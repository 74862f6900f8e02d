#include "ui/editor/AutoModUI.h"

#include "ui/foundation/StyleSheet.h"

AutoModUI::AutoModUI (AutoMod::Ptr modulatorToEdit) : modulator (std::move (modulatorToEdit))
{
    // "Sync" is a switch that shows the icon set's metronome, which the modulator itself cannot reach.
    auto* sync = modulator != nullptr ? modulator->syncParam.getValueObject() : nullptr;
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());

    if (sync != nullptr && sheet != nullptr && sync->iconPath.isEmpty())
    {
        sync->setIconPath (sheet->metronomeIcon.getPath());
        sync->setAlternateIconPath (sheet->metronomeIcon.getPath());
    }
}
