/*
 * Adds ready-made rows to a context menu that the caller owns and shows. The caller also chooses
 * the item ids and handles the results; the functions here only read the value's modes and current
 * settings to decide which rows appear and which are ticked. The style sheet supplies icons only,
 * so each function accepts a null one and still adds its rows.
 */
#include "ParameterMenuParts.h"

#include "CustomMenuItem.h"
#include "QuantisationMenus.h"
#include "parameters/ParameterValueObject.h"
#include "ui/foundation/StyleSheet.h"

namespace ParameterMenuParts
{
const StyleSheet* findStyleSheet (const juce::Component& c)
{
    if (auto* sheet = dynamic_cast<const StyleSheet*> (&c.getLookAndFeel()))
        return sheet;

    return dynamic_cast<const StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

std::unique_ptr<juce::Drawable> iconCopy (const StyleSheet* sheet, juce::DrawablePath StyleSheet::*icon)
{
    // The pointer to member picks the icon; the copy belongs to the caller, so the sheet keeps its
    // own.
    return sheet != nullptr ? (sheet->*icon).createCopy() : nullptr;
}

void addModeMenus (juce::PopupMenu& menu, ParameterValueObject& vo, const StyleSheet* sheet, int firstBaseKeyId)
{
    // The titles name beat or pitch only when both are offered; a single one is just
    // "Quantization".
    const bool beat = vo.getMode (ParameterValueObject::beatModeIndex).enabled;
    const bool pitch = vo.getMode (ParameterValueObject::pitchModeIndex).enabled;

    if (beat)
    {
        juce::PopupMenu choices;
        addQuantisationMenus (choices, vo.beatQuantisation.load(), 0);
        menu.addSubMenu (pitch ? "Beat Quantization" : "Quantization", choices, true, iconCopy (sheet, &StyleSheet::gridIcon));
    }

    if (! pitch)
        return;

    juce::PopupMenu choices;
    addQuantisationMenus (choices, vo.pitchQuantisation.load(), 1);
    menu.addSubMenu (beat ? "Pitch Quantization" : "Quantization", choices, true, iconCopy (sheet, &StyleSheet::gridIcon));

    // Reached only with the pitch mode enabled, so a base key is never offered without it.
    const auto& pitchMode = vo.getMode (ParameterValueObject::pitchModeIndex);

    if (! pitchMode.baseKeySelectable)
        return;

    static const char* const keys[] = { "C ", "C#", "D ", "Eb", "E ", "F ", "F#", "G ", "Ab", "A ", "Bb", "B " };
    juce::PopupMenu baseKeys;

    // Takes twelve consecutive ids from firstBaseKeyId, which the caller must keep free. The index
    // doubles as the key number compared with baseKey.
    for (int i = 0; i < 12; ++i)
        baseKeys.addColouredItem (firstBaseKeyId + i, keys[i], juce::Colours::lightblue.withRotatedHue (0.02f * (float) i),
                                  true, pitchMode.baseKey == i);

    menu.addSubMenu ("Base Key", baseKeys);
}

void addMixAndInvertItems (juce::PopupMenu& menu, const StyleSheet* sheet, bool isCrossfade, bool inverted, int mixModsId, int invertId)
{
    // An empty drawable for use without a sheet, since the custom rows take an icon by reference
    // to a drawable and not a pointer that could be null.
    const juce::DrawablePath noIcon;
    menu.addCustomItem (mixModsId, std::make_unique<CustomMenuItem> (sheet != nullptr ? sheet->curvePointsIcon : noIcon, "Mix Mods", false),
                        nullptr, "Mods");

    // The crossfade row is a standard item with the menu's own tick; the other row is handed the
    // inverted state to show itself.
    if (isCrossfade)
        menu.addItem (invertId, "Hamster Style (inverted)", true, inverted);
    else
        menu.addCustomItem (invertId, std::make_unique<CustomMenuItem> (sheet != nullptr ? sheet->swapIcon : noIcon, "Invert", inverted),
                            nullptr, "Invert");
}
} // namespace ParameterMenuParts
