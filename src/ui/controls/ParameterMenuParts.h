#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ParameterValueObject;
class StyleSheet;

/** The pieces a parameter's context menu is built from, shared by the slider's menu and
    the band menus of the equaliser's graph so that both offer the same choices. */
namespace ParameterMenuParts
{
/** The style sheet c is drawn with, else the default look's, or nullptr when neither is one. */
const StyleSheet* findStyleSheet (const juce::Component& c);

/** A copy of one of the sheet's icons for a menu row; nullptr without a sheet. */
std::unique_ptr<juce::Drawable> iconCopy (const StyleSheet* sheet, juce::DrawablePath StyleSheet::*icon);

/** The quantisation sub-menus the value's beat and pitch modes offer and, where its
    base key is selectable, "Base Key" (items firstBaseKeyId + key, C first). */
void addModeMenus (juce::PopupMenu& menu, ParameterValueObject& vo, const StyleSheet* sheet, int firstBaseKeyId);

/** "Mix Mods", then "Invert" ("Hamster Style (inverted)" on a crossfade), ticked when inverted. */
void addMixAndInvertItems (juce::PopupMenu& menu, const StyleSheet* sheet, bool isCrossfade, bool inverted, int mixModsId, int invertId);
} // namespace ParameterMenuParts
