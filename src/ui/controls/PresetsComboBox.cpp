/*
 * Shows the current preset or program of a processor and offers the others in a popup menu.
 * refresh chooses between two sources: an InternalPlugin lists preset files grouped by pack, any
 * other processor its numbered programs. Both rebuild text and menu, and handleMenuResult turns
 * the chosen id back into a preset name or a program number by the same rule that built the rows.
 * Processor notices are passed on to the message thread, and a click refreshes before the menu
 * opens.
 */
#include "PresetsComboBox.h"

#include "processor/InternalPlugin.h"
#include "parameters/MySharedData.h"
#include "hosting/PluginReferencer.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
const juce::Colour itemColour { 0xffadd8e6 };
}

PresetsComboBox::PresetsComboBox (juce::AudioPluginInstance* p) : processor (p), sharedData (getSharedData())
{
    if (processor != nullptr)
    {
        // An InternalPlugin is listened to in two ways, as a processor and as a change
        // broadcaster; the destructor has to undo both.
        processor->addListener (this);

        if (auto* internal = dynamic_cast<InternalPlugin*> (processor))
            internal->addChangeListener (this);
    }

    refresh();
}

PresetsComboBox::PresetsComboBox (PluginReferencer* s) : slot (s), sharedData (getSharedData())
{
    if (slot != nullptr)
        slot->addChangeListener (this);

    refresh();
}

PresetsComboBox::~PresetsComboBox()
{
    // Calls into the processor, which must therefore outlive the box.
    if (processor != nullptr)
    {
        processor->removeListener (this);

        if (auto* internal = dynamic_cast<InternalPlugin*> (processor))
            internal->removeChangeListener (this);
    }

    if (slot != nullptr)
        slot->removeChangeListener (this);
}

void PresetsComboBox::refresh()
{
    // A box made for a slot has nothing to list while there is no processor; paint then draws the
    // placeholder.
    if (processor == nullptr)
        return;

    if (dynamic_cast<InternalPlugin*> (processor) != nullptr)
        refreshPresets();
    else
        refreshPrograms();
}

void PresetsComboBox::refreshPresets()
{
    // The cast isn't checked, so this may run only after refresh has found an InternalPlugin.
    auto& plugin = *dynamic_cast<InternalPlugin*> (processor);
    auto name = plugin.getPresetName();

    if (plugin.isPresetModified())
        name = "*" + name + "*";

    text = name;
    menu.clear();
    presetForItem.clear();
    setEnabled (true);

    // The folders are read before the names are asked for, so the names are never held across disk access.
    const auto packFolders = plugin.getPackFolderNames();
    juce::StringArray packs (packFolders);
    // The empty name stands for files outside the packs and becomes "No Pack" below. files is
    // filled in the order of packs, so both share the index k.
    packs.add ({});
    juce::Array<juce::StringArray> files;
    juce::StringArray allFiles;

    if (! packFolders.isEmpty())
    {
        for (const auto& pack : packs)
        {
            files.add (plugin.getPackPresetFiles (pack));
            allFiles.addArray (files.getReference (files.size() - 1));
        }
    }

    // Names missing from the list go in first; the item ids then index the list as it stands.
    juce::StringArray names;

    // Without the names the box already shows the new text, but its menu stays empty until a later
    // refresh gets them.
    if (! plugin.tryGetPresetNames (names, allFiles))
    {
        repaint();
        return;
    }

    if (sharedData->showDebug)
        text << " - " << plugin.getMetaTree().getProperty ("product_version").toString();

    // A modified preset carries asterisks and so normally matches no listed name; the index is
    // then -1 and no row is ticked.
    const int current = names.indexOf (text);

    for (int k = 0; k < files.size(); ++k)
    {
        if (files.getReference (k).isEmpty())
            continue;

        juce::PopupMenu packMenu;

        for (const auto& f : files.getReference (k))
        {
            // Ignores case, so a file is found even if the list spells it differently; the row
            // shows the file's spelling, while the map keeps the list's for loading.
            const int u = names.indexOf (f, true);

            if (u < 0)
                continue;

            // Ids start at 1 because a menu answers 0 when it is dismissed. The hue shifts
            // slightly from pack to pack.
            packMenu.addColouredItem (u + 1, f, itemColour.withRotatedHue ((float) k / 500.0f), true, u == current);
            presetForItem[u + 1] = names[u];
        }

        std::unique_ptr<juce::Drawable> icon;

        // Under another look and feel the sub-menu simply has no icon.
        if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
            icon = sheet->copyIcon.createCopy();

        menu.addSubMenu (packs[k].isEmpty() ? juce::String ("No Pack") : packs[k], packMenu, true, std::move (icon));
    }

    repaint();
}

void PresetsComboBox::refreshPrograms()
{
    const int c = processor->getCurrentProgram();
    const auto name = processor->getProgramName (c);

    // An unnamed program equals the empty text of a new box: the first refresh fills the list regardless.
    if (programsListed && name == text)
        return;

    programsListed = true;
    text = name;
    menu.clear();
    // Program rows need no map, since their id is the program number plus one.
    presetForItem.clear();
    setEnabled (true);

    for (int i = 0; i < processor->getNumPrograms(); ++i)
    {
        auto programName = processor->getProgramName (i);

        // Gives an unnamed program a row that can be seen and chosen.
        if (programName.isEmpty())
            programName = "program";

        menu.addColouredItem (i + 1, programName, itemColour.withRotatedHue ((float) i / 500.0f), true, i == c);
    }

    repaint();
}

void PresetsComboBox::handleMenuResult (int result)
{
    // 0 means that the menu was dismissed without a choice.
    if (result < 1 || processor == nullptr)
        return;

    if (auto* plugin = dynamic_cast<InternalPlugin*> (processor))
    {
        // find, unlike the map's subscript, adds no entry for an id that isn't there, such as one
        // dropped by a refresh while the menu was open.
        if (const auto it = presetForItem.find (result); it != presetForItem.end())
            plugin->loadPreset (it->second, false);
    }
    else
    {
        processor->setCurrentProgram (result - 1);
    }

    // text is not set here; it changes only with the next refresh.
    repaint();
}

// Rows are as high as the box within 12 to 24 pixels: a box of 18 gives 18, one of 40 gives 24.
juce::PopupMenu::Options PresetsComboBox::getMenuOptions()
{
    return juce::PopupMenu::Options()
        .withTargetComponent (this)
        .withMinimumWidth (getWidth())
        .withMaximumNumColumns (1)
        .withStandardItemHeight (juce::jlimit (12, 24, getHeight()));
}

void PresetsComboBox::mouseDown (const juce::MouseEvent&)
{
    // Brings rows and tick up to date even if no notice came since the last refresh.
    refresh();

    // The box may go while its menu is open; the answer then goes nowhere.
    menu.showMenuAsync (getMenuOptions(), juce::ModalCallbackFunction::forComponent (+
                                              [] (int result, PresetsComboBox* box)
                                              {
                                                  if (box != nullptr)
                                                      box->handleMenuResult (result);
                                              },
                                              this));
}

void PresetsComboBox::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    // A processor may send this from any thread, so the work is posted to the message thread. The
    // box may be deleted before the message runs, and the safe pointer then reads null.
    juce::Component::SafePointer<PresetsComboBox> safe (this);
    juce::MessageManager::callAsync ([safe]
                                     {
                                         if (auto* box = safe.getComponent())
                                             box->refresh();
                                     });
}

void PresetsComboBox::resized()
{
    // Keeps the height to half the width: 100 by 80 becomes 100 by 50. setSize calls this method
    // again, and the second call finds the limit met and stops.
    if (getHeight() > getWidth() / 2)
        setSize (getWidth(), (int) (getWidth() * 0.5));
}

void PresetsComboBox::paint (juce::Graphics& g)
{
    updateShiftedColours();

    const auto w = getWidth();
    const auto h = getHeight();

    g.fillAll (getPaintColours().shadow.withAlpha (0.25f));
    const auto control = getPaintColours().control;
    const auto outlineAlpha = isEnabled() ? 0.9f : 0.9f * StyleSheet::disabledAlpha;
    // The outline fades in from nothing at the top edge to its full strength at the bottom.
    g.setGradientFill (juce::ColourGradient (control.withAlpha (0.0f), 0.0f, 0.0f, control.withAlpha (outlineAlpha), 0.0f, (float) h, false));
    g.drawRect (0, 0, w, h, 1);

    const auto t = getPaintColours().text.withMultipliedAlpha (isEnabled() ? 1.0f : StyleSheet::disabledAlpha);
    const juce::Rectangle<int> area (4, 3, w - 8, h - 6);
    g.setFont (StyleSheet::withProductFace (g.getCurrentFont(), *this));

    if (processor != nullptr)
    {
        if (text.isEmpty())
        {
            g.setFont (StyleSheet::withProductFace (juce::Font (12.0f, juce::Font::italic).withExtraKerningFactor (0.1f), *this));
            g.setColour (t);
            g.drawText (" presets ", area, juce::Justification::centred, true);
        }
        else
        {
            // Only an enabled box tells a changed preset by its tint; a disabled one just fades.
            g.setColour (text.containsChar ('*') && isEnabled() ? t.withRotatedHue (0.1f) : t);
            g.drawText (text, area, juce::Justification::centred, true);
        }
    }
    else
    {
        g.setColour (t);
        g.drawText (" presets ", area, juce::Justification::centred, true);
    }

    // The arrow is laid out in a square of the shorter side at the right end. With 100 by 20, m is
    // 20 and d is 80, so the tip points down at (90, 13) from a base between 86 and 94 at height
    // 9.
    const auto m = (float) juce::jmin (w, h);
    const auto d = (float) w - m;
    juce::Path arrow;
    arrow.addTriangle (0.5f * m + d, 0.65f * m, 0.7f * m + d, 0.45f * m, 0.3f * m + d, 0.45f * m);
    // t is already faded on a disabled box, so the further factor of 0.3 makes the arrow fainter
    // than the text.
    g.setColour (t.withMultipliedAlpha (isEnabled() ? 0.15f : 0.15f * 0.3f));
    g.fillPath (arrow);
}
