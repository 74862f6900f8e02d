/*
 * Keeps an effect slot's row in step with what the slot holds, and turns its buttons into loading,
 * unloading, plug-in windows and preset panels. The path runs through refresh, which drops a stale
 * embedded editor, sets the buttons and ends in resized. There the layout splits: a built-in
 * effect gets its own editor embedded, another plug-in gets generic knobs, and an empty slot gets
 * a large load button. Rows with an embedded editor also stand in one shared list, where
 * pluginInstanceRemoved finds the editors to delete.
 */
#include "EffectRowUI.h"

#include "EditorPanels.h"
#include "PluginMenu.h"
#include "processor/InternalPlugin.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/windows/PluginWindow.h"
#include "ui/windows/Screen.h"
#include "ui/windows/SettingsWindow.h"

namespace
{
constexpr int smallButton = 15, presetWidth = 100, presetHeight = 17, emptyLoadSize = 30;
constexpr int meterWidth = 10, meterHeight = 40, maxEmbeddedWidth = 450;

// Holds plain pointers and owns no row: embedNativeEditor adds a row, while dropNativeEditor and
// the destructor take it out.
juce::Array<EffectRowUI*>& editorRows()
{
    static juce::Array<EffectRowUI*> rows;
    return rows;
}

// Works on copies of the drawables, which icons owns. Without normalOn the toggled state shows the
// normal icon too; the three null images (hovered, pressed, disabled) make the button fall back on
// the normal one.
void setUpButton (juce::DrawableButton& b, juce::OwnedArray<juce::Drawable>& icons, const juce::DrawablePath* normal,
                  const juce::DrawablePath* normalOn, int edges, const juce::String& tooltip)
{
    auto* normalImage = normal != nullptr ? icons.add (normal->createCopy()) : nullptr;
    auto* onImage = normalOn != nullptr ? icons.add (normalOn->createCopy()) : normalImage;
    b.setImages (normalImage, nullptr, nullptr, nullptr, onImage);
    b.setConnectedEdges (edges);
    b.setTooltip (tooltip);
}
} // namespace

// The base class consumes s first, so the members are built from slot and not from the moved-from
// s. The slot must be non-null and already have its effect node, as both are dereferenced here.
EffectRowUI::EffectRowUI (PluginReferencer::Ptr s)
    : PluginRow ("Effect", std::move (s)), levelMeter (slot->getEffect()->strip, "name"), presetBox (slot.get()), sharedData (getSharedData())
{
    auto* node = slot->getEffect();
    levelMeter.setWantsKeyboardFocus (false);
    levelMeter.setSliderVisible (false);
    addAndMakeVisible (levelMeter);
    addChildComponent (presetBox);

    // Under a look-and-feel other than StyleSheet the cast gives null, and each icon lookup then
    // yields null as well.
    const auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel());
    auto icon = [sheet] (juce::DrawablePath StyleSheet::* member) { return sheet != nullptr ? &(sheet->*member) : nullptr; };
    constexpr int allEdges = juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight | juce::Button::ConnectedOnTop
                             | juce::Button::ConnectedOnBottom;

    setUpButton (loadButton, icons, icon (&StyleSheet::folderIcon), icon (&StyleSheet::removeIcon), allEdges,
                 "Load\nLoad a sample, or manage the library");
    loadButton.setButtonText ("load");
    loadButton.setWantsKeyboardFocus (false);

    setUpButton (viewButton, icons, icon (&StyleSheet::desktopIcon), nullptr, allEdges, "View Plugin\nView the UI");
    viewButton.setButtonText ("viewUI");
    viewButton.setAlwaysOnTop (true);
    viewButton.setWantsKeyboardFocus (false);

    setUpButton (saveButton, icons, icon (&StyleSheet::newFolderIcon), nullptr,
                 juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight, "save preset");
    setUpButton (browseButton, icons, icon (&StyleSheet::searchIcon), nullptr,
                 juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom, "browse presets");

    for (auto* b : { &loadButton, &viewButton, &saveButton, &browseButton })
    {
        b->addListener (this);
        addChildComponent (b);
    }

    setOpaque (false);
    setVisible (true);
    setName ("Effect");

    if (const int index = getSlotIndex(); index >= 0)
        setComponentID ("Effect" + juce::String (index));

    setEnableParam (&node->getEnabledParam());
    rememberedWidth = 250;
    // Comes last because it runs resized, which places the children added above and may already
    // embed a built-in effect's editor.
    refresh();
}

EffectRowUI::~EffectRowUI()
{
    // The list would otherwise keep a pointer to a dead row for pluginInstanceRemoved to follow.
    editorRows().removeFirstMatchingValue (this);

    for (auto* b : { &loadButton, &viewButton, &saveButton, &browseButton })
        b->removeListener (this);
}

const juce::Array<EffectRowUI*>& EffectRowUI::nativeEditorRows()
{
    return editorRows();
}

// Modules are compared by address, so swapping one built-in effect for another also drops the old
// editor. The closing resized then finds nativeEditor null and embeds the new one.
void EffectRowUI::refresh()
{
    auto* node = slot->getEffect();
    levelMeter.setChannelStrip (&node->strip);

    // An editor of a module the slot no longer holds goes, whatever replaced it.
    if (nativeEditor != nullptr && nativeEditorModule != node->getNativeModule())
        dropNativeEditor();

    if (node->hasInstance())
    {
        presetBox.setVisible (true);
        saveButton.setVisible (true);
        browseButton.setVisible (true);
    }
    else
    {
        presetBox.setVisible (false);
        saveButton.setVisible (false);
        browseButton.setVisible (false);
        setName ("Effect");
    }

    // Presets belong to the product's own effects only.
    const bool native = node->getNativeModule() != nullptr;
    saveButton.setEnabled (native);
    browseButton.setEnabled (native);

    loadButton.setToggleState (slot->hasPluginLoaded(), juce::dontSendNotification);
    resized();
}

// Editor, module pointer and list entry go together, so a listed row has an editor to drop.
// Calling it without an editor is harmless.
void EffectRowUI::dropNativeEditor()
{
    if (nativeEditor != nullptr)
        removeChildComponent (nativeEditor.get());

    nativeEditor.reset();
    nativeEditorModule = nullptr;
    editorRows().removeFirstMatchingValue (this);
}

void EffectRowUI::pluginInstanceRemoved (const juce::AudioProcessor* instance)
{
    if (instance == nullptr)
        return;

    auto& rows = editorRows();

    // Runs backwards because dropNativeEditor removes the row from this same array; the entries
    // still to visit keep their indices.
    for (int i = rows.size(); --i >= 0;)
        if (auto* row = rows[i]; row != nullptr && row->nativeEditorModule == instance)
            row->dropNativeEditor();
}

// Example: 250 x 180 with 10 parameters gives f = 90, columns = min (10 / 2 + 1, 220 / 65) = 3 and
// count = min (6, 10) = 6. The other four parameters get no knob.
EffectRowUI::KnobGrid EffectRowUI::knobGrid (int width, int height, int numParams)
{
    KnobGrid grid;
    grid.f = height / 2;

    // The knob's cell is f - 30 wide and f - 40 high: below that there is no knob to draw.
    if (numParams <= 0 || grid.f <= 40)
        return grid;

    // Half the parameters plus one is enough for two rows even with an odd count; the width may
    // allow fewer columns.
    grid.columns = juce::jmin (numParams / 2 + 1, (width - 30) / (grid.f - 25));

    if (grid.columns < 1)
        grid.columns = 0;
    else
        grid.count = juce::jmin (2 * grid.columns, numParams);

    return grid;
}

// Needs grid.columns of at least 1, as it divides by it; a grid with a count above 0 has that.
// Each further block of four columns is shifted 5 px. With f = 90 and three columns, index 4 is
// column 1, row 1: x = 65 + 25 = 90, y = 75 + 35 = 110, size 60 x 50.
juce::Rectangle<int> EffectRowUI::knobBounds (int index, const KnobGrid& grid)
{
    const int column = index % grid.columns, row = index / grid.columns;
    return { (column / 4) * 5 + (grid.f - 25) * column + 25, row * (grid.f - 15) + 35, grid.f - 30, grid.f - 40 };
}

// nativeEditor must be set before the setSize at the end: that call can re-enter resized, which
// would embed again if it still found no editor. When createUI returns null, the row stays
// unlisted and the next resized tries again.
void EffectRowUI::embedNativeEditor (InternalPlugin& module)
{
    nativeEditor.reset (module.createUI());

    if (nativeEditor == nullptr)
        return;

    nativeEditorModule = &module;
    editorRows().addIfNotAlreadyThere (this);
    nativeEditor->setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    nativeEditor->setWantsKeyboardFocus (true);
    copyAllExplicitColoursTo (*nativeEditor);

    const int ew = nativeEditor->getWidth(), eh = nativeEditor->getHeight();
    // A 400 x 200 editor sets limits of 280 x 140 to 800 x 400. The row then becomes 420 x 220,
    // where resized gives the editor 380 x 190.
    getSizeLimits().setSizeLimits ((int) (0.7 * ew), (int) (0.7 * eh), 2 * ew, 2 * eh);
    rememberedWidth = juce::jmin (ew + 20, maxEmbeddedWidth);
    addAndMakeVisible (*nativeEditor);
    nativeEditor->setTopLeftPosition (20, 22);
    // Lays the row out again at its new size.
    setSize (rememberedWidth, eh + 20);
}

void EffectRowUI::layOutKnobs (PluginEffect& node, int numParams)
{
    const auto grid = knobGrid (getWidth(), getHeight(), numParams);

    for (int i = 0; i < grid.count; ++i)
    {
        // Knobs are made on first need and kept. Since i rises by one, a new knob lands at index
        // i, matching its parameter.
        if (i >= paramSliders.size())
        {
            auto* knob = paramSliders.add (new QM_Slider (node.getOrCreateParam (i)));
            knob->paramOwner = &node;
            addAndMakeVisible (knob);
        }

        auto* knob = paramSliders[i];
        knob->setVisible (true);
        if (auto* param = node.getParam (i))
            setNameIfChanged (*knob, param->getParamName().substring (0, 10));
        knob->setBounds (knobBounds (i, grid));
    }

    // Surplus knobs are only hidden, so a row that grows again can reuse them.
    for (int i = grid.count; i < paramSliders.size(); ++i)
        paramSliders[i]->setVisible (false);
}

void EffectRowUI::resized()
{
    auto* node = slot->getEffect();
    const int w = getWidth(), h = getHeight();

    if (auto* instance = node->getInstance())
    {
        if (const int index = getSlotIndex(); index >= 0)
            setComponentID ("Effect" + juce::String (index));

        setName (node->getEffectName());

        // At 140 px or less these three keep their last bounds. At 250 px the box spans 75 to 175,
        // with the save button at 175 and the browse button at 192.
        if (w > 140)
        {
            presetBox.setBounds (w / 2 - presetWidth / 2, 3, presetWidth, presetHeight);
            saveButton.setBounds (presetBox.getRight(), 3, presetHeight, presetHeight);
            browseButton.setBounds (saveButton.getRight(), 3, presetHeight, presetHeight);
        }

        // A built-in effect is told by its module, never by what its description claims.
        if (auto* module = node->getNativeModule())
        {
            // Generic knobs may be left over from another plug-in that the slot held before.
            for (auto* knob : paramSliders)
                knob->setVisible (false);

            if (nativeEditor == nullptr)
            {
                const auto before = getBounds();
                embedNativeEditor (*module);

                // After a nested layout w and h are out of date, and going on would place
                // everything for the old size. With unchanged bounds no nested call came, so this
                // pass must finish the work.
                if (getBounds() != before)
                    return; // the new size has laid the row out
            }

            if (nativeEditor != nullptr && w > 20)
                nativeEditor->setSize (w - 40, h - 30);
        }
        else if (w > 50)
        {
            layOutKnobs (*node, instance->getParameters().size());
        }
        else
        {
            for (auto* knob : paramSliders)
                knob->setVisible (false);
        }
    }
    else
    {
        viewButton.setVisible (false);

        for (auto* knob : paramSliders)
            knob->setVisible (false);

        if (w <= 50)
            loadButton.setVisible (false);
    }

    layOutButtons();
    DynamicControl::resized();
    levelMeter.setBounds (w - 15, h - 50, meterWidth, meterHeight);
}

// Tells a collapsed row (50 px or less), a loaded slot and an empty one apart. For a loaded slot
// 250 px wide, the load button sits at x = 233 and the view button at 218. The view button of an
// empty slot is hidden by resized.
void EffectRowUI::layOutButtons()
{
    const int w = getWidth(), h = getHeight();

    if (w <= 50)
    {
        viewButton.setVisible (false);
        loadButton.setVisible (false);
    }
    else if (slot->hasPluginLoaded())
    {
        loadButton.setVisible (true);
        loadButton.setToggleState (true, juce::dontSendNotification);
        loadButton.setBounds (w - 17, 2, smallButton, smallButton);
        viewButton.setVisible (true);
        viewButton.setBounds (loadButton.getX() - smallButton, 2, smallButton, smallButton);
    }
    else
    {
        loadButton.setVisible (true);
        loadButton.setBounds (w / 2 - 15, h / 2 - 17, emptyLoadSize, emptyLoadSize);
    }
}

// The cast also gives null when there is no embedded editor, which leads to the row's own text.
juce::String EffectRowUI::getTooltip()
{
    if (auto* client = dynamic_cast<juce::TooltipClient*> (nativeEditor.get()))
        return client->getTooltip();

    return "Effect Control\nAdd an effect here";
}

// The toggle state and refresh run even if there was no instance, so the row is brought in line
// with the slot either way.
void EffectRowUI::unloadSlot()
{
    if (slot->getEffect()->hasInstance())
        slot->unloadPlugin();

    loadButton.setToggleState (false, juce::dontSendNotification);
    refresh();
}

bool EffectRowUI::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    if (! isRemoveKeyForThis (key, originatingComponent))
        return false;

    unloadSlot();
    return true;
}

// Only a built-in effect has a module here; with an empty slot or another plug-in nothing opens.
void EffectRowUI::openPresetPanel (bool save)
{
    auto* module = slot->getEffect()->getNativeModule();

    if (module == nullptr)
        return;

    if (save)
        new Screen (new SettingsWindow ("Save Preset", EditorPanels::createPresetSavePanel (module).release(), 1.25f), {});
    else
        new Screen (new SettingsWindow (module->getName() + " Presets", EditorPanels::createPresetBrowserLayout (module).release(), 1.25f), {});
}

void EffectRowUI::buttonClicked (juce::Button* b)
{
    if (b == &loadButton)
    {
        // One button serves both ways: it unloads a filled slot at once and opens the plug-in menu
        // for an empty one.
        if (slot->hasPluginLoaded())
            unloadSlot();
        else
            PluginMenu::showFor (*this, slot, juce::PopupMenu::Options().withTargetComponent (&loadButton));
    }
    else if (b == &viewButton)
    {
        if (auto* instance = slot->getEffect()->getInstance())
            getOrCreatePluginWindow (*instance, 0);
    }
    else if (b == &saveButton)
    {
        openPresetPanel (true);
        resized();
    }
    else if (b == &browseButton)
    {
        openPresetPanel (false);
    }
}
