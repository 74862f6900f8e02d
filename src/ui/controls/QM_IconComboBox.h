#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include <functional>

/** A compact chooser: shows the selected item's icon (and its name when there is
    room) and opens a popup of icon rows on a click. Listeners learn of a new
    selection through the change message or onSelectionChange and read
    getSelectedItemIndex(). Subclasses may replace the whole item list. */
class QM_IconComboBox : public ColorShiftingComponent,
                        public juce::ChangeBroadcaster
{
public:
    explicit QM_IconComboBox (const juce::String& name);
    ~QM_IconComboBox() override;

    /** Appends a copy of the icon; an id of -1 stands for the item's 1-based position. */
    void addItem (const juce::DrawablePath& icon, int id, const juce::String& name);

    /** Selects by index (not id) when it differs from the current one; not range-checked. */
    void setSelectedItemIndex (int index);
    int getSelectedItemIndex() const noexcept { return selectedIndex; }

    int getNumItems() const noexcept { return ids.size(); }
    int getItemId (int index) const { return ids[index]; }
    juce::String getItemName (int index) const { return names[index]; }

    /** The popup's row height: this box's height clamped to 20..30 px. */
    int getPopupItemHeight() const noexcept { return juce::jlimit (20, 30, getHeight()); }

    /** The popup menu a click opens: one icon row per item, result id = index + 1. */
    juce::PopupMenu createPopupMenu() const;

    /** What the popup's answer does: 0 (dismissed) or the current row changes nothing. */
    void handlePopupResult (int result);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void()> onSelectionChange;

protected:
    /** Replaces every item at once (icons, names and ids together). */
    void clearItems();

    int selectedIndex = 0;
    juce::OwnedArray<juce::DrawablePath> icons;
    juce::Array<int> ids;
    juce::StringArray names;

private:
    void selectionChanged();

    JUCE_DECLARE_WEAK_REFERENCEABLE (QM_IconComboBox)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_IconComboBox)
};
