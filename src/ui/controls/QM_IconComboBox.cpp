/*
 * Keeps icons, names and ids in three parallel lists and shows the entry at the selected index. A
 * click builds a fresh popup from the lists and opens it without blocking; the answer returns
 * through handlePopupResult, which stores a changed index before listeners are told. The lists
 * must stay equal in length and order, because one index reads them all.
 */
#include "QM_IconComboBox.h"

#include "CustomMenuItem.h"
#include "ui/foundation/StyleSheet.h"

QM_IconComboBox::QM_IconComboBox (const juce::String& name)
{
    setName (name);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

QM_IconComboBox::~QM_IconComboBox() = default;

void QM_IconComboBox::addItem (const juce::DrawablePath& icon, int id, const juce::String& name)
{
    // Only path, fill and stroke are copied, so the caller's icon need not outlive the call. The
    // owned array takes over the released pointer.
    auto copy = std::make_unique<juce::DrawablePath>();
    copy->setPath (icon.getPath());
    copy->setFill (icon.getFill());
    copy->setStrokeFill (icon.getStrokeFill());
    copy->setStrokeType (icon.getStrokeType());
    icons.add (copy.release());
    names.add (name);
    // The size is read before the append, so the first item added with -1 gets id 1.
    ids.add (id == -1 ? ids.size() + 1 : id);
}

void QM_IconComboBox::clearItems()
{
    // The selected index is left as it was; paint checks it against the list before using it.
    icons.clear();
    ids.clear();
    names.clear();
}

void QM_IconComboBox::setSelectedItemIndex (int index)
{
    if (index == selectedIndex)
        return;

    selectedIndex = index;
    selectionChanged();
}

void QM_IconComboBox::selectionChanged()
{
    // The callback runs at once, whereas the change message is delivered later. Both find the new
    // index already stored.
    if (onSelectionChange)
        onSelectionChange();

    sendChangeMessage();
    repaint();
}

juce::PopupMenu QM_IconComboBox::createPopupMenu() const
{
    juce::PopupMenu menu;

    for (int i = 0; i < icons.size(); ++i)
        menu.addCustomItem (i + 1, std::make_unique<CustomMenuItem> (*icons[i], names[i], false), nullptr, "title");

    return menu;
}

void QM_IconComboBox::handlePopupResult (int result)
{
    // Rows count from 1 because 0 means dismissed: with index 2 selected, answer 3 changes nothing
    // and answer 1 selects index 0.
    if (result == 0 || result - 1 == selectedIndex)
        return;

    selectedIndex = result - 1;
    selectionChanged();
}

void QM_IconComboBox::mouseDown (const juce::MouseEvent&)
{
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withMinimumWidth (getWidth())
                             .withMaximumNumColumns (1)
                             .withStandardItemHeight (getPopupItemHeight());

    // The box may go while its menu is open; the answer then goes nowhere.
    createPopupMenu().showMenuAsync (options, juce::ModalCallbackFunction::forComponent (+
                                                  [] (int result, QM_IconComboBox* box)
                                                  {
                                                      if (box != nullptr)
                                                          box->handlePopupResult (result);
                                                  },
                                                  this));
}

void QM_IconComboBox::paint (juce::Graphics& g)
{
    updateShiftedColours();

    const auto w = getWidth();
    const auto h = getHeight();

    if (w < 10 || h < 10)
        return;

    g.fillAll (getPaintColours().shadow.withAlpha (0.25f));

    const auto control = getPaintColours().control;
    g.setGradientFill (juce::ColourGradient (control.withAlpha (0.0f), 0.0f, 0.0f, control.withAlpha (0.9f), 0.0f, (float) h, false));
    g.drawRect (0, 0, w, h, 1);

    if (! juce::isPositiveAndBelow (selectedIndex, icons.size()))
        return;

    auto& icon = *icons[selectedIndex];
    const auto& name = names[selectedIndex];
    const auto s = (float) juce::jmax (h - 8, 0);

    // At height 24 the icon gets a 16 px square at 4,4 and the name starts at x = 24. Without a
    // name, or at 35 px and narrower, the icon is stretched over the box instead.
    if (name.isNotEmpty() && w > 35)
    {
        if (icon.getDrawableBounds().getWidth() > 0.0f)
            icon.drawWithin (g, { 4.0f, 4.0f, s, s }, juce::RectanglePlacement::centred, 1.0f);

        g.setColour (getPaintColours().text);
        g.drawText (name, h, 0, w - h, h, juce::Justification::centredLeft, true);
    }
    else
    {
        icon.drawWithin (g, { 4.0f, 4.0f, (float) juce::jmax (w - 8, 0), s }, juce::RectanglePlacement::stretchToFit, 1.0f);
    }
}
