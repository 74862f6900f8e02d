/*
 * Shows a processor's modulators as a scrolling row of strips that expand and collapse, with a
 * panel for meta modulators on the left and one for MIDI modulators on the right. Change messages
 * from the processor's modulation broadcaster or from the shared data lead to rebuild(), which
 * matches strips to modulators by position; resized() then sends the strips to their new places.
 * The selected modulator is the link source in the shared data, which strips compare with their
 * own. A relay hands the strips mouse events from outside the row too, so in link mode a press on
 * a slider elsewhere toggles a link. stripsLock guards the strip array.
 */
#include "ui/editor/ModRow.h"

#include "parameters/MySharedData.h"
#include "processor/InternalPlugin.h"
#include "ui/controls/QM_Slider.h"
#include "ui/editor/MetaModPanel.h"
#include "ui/editor/MidiModPanel.h"
#include "ui/editor/ModLinkEditing.h"
#include "ui/editor/ModLinkViewer.h"
#include "ui/editor/SidePanelButtons.h"
#include "ui/foundation/StyleSheet.h"

#include <array>
#include <map>

namespace
{
constexpr int stripGap = 2, addButtonWidth = 20, panelGap = 4, ioButtonSize = 17;
constexpr int animationMs = 333, fadeMs = 500;
// An expanded strip narrower than this that is not being animated makes isOutOfDate() ask for a
// rebuild. ModContainer::expandedWidth must not fall below it, or each check would find the row
// out of date.
constexpr int minimumExpandedWidth = 240;

// Null while the default look and feel is of another class, so callers check before they take
// icons from it.
StyleSheet* defaultStyleSheet()
{
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

} // namespace

/** What every strip of one modulator colour draws with: the palette sheet that is its look
    and feel (its palette twice over and the framework's colour table) and the off and on
    images of its four drawn buttons. Making them cost a strip more than all the rest of
    its look, so they are made once per colour and kept. */
struct ModStripLook
{
    // The values index the off and on arrays, and numIcons sizes them, so it has to stay last.
    enum Icon
    {
        power,
        link,
        pin,
        faders,
        numIcons
    };

    explicit ModStripLook (juce::Colour colour)
        : sheet (std::make_unique<StyleSheet> (StyleSheet::PaletteOnly {}))
    {
        sheet->setSeedColour (colour);
        // withAlpha() replaces the alpha and keeps the colour the sheet gave the shadow.
        sheet->setColour (StyleSheet::shadowColourId, sheet->findColour (StyleSheet::shadowColourId).withAlpha (0.33f));

        // The off colour takes a fixed brightness and saturation whatever the strip's colour, and
        // the on colour lies 65% of the way back to it: a channel that is 100 in dim and 200 in
        // colour comes out near 165.
        const auto dim = colour.withBrightness (0.66f).withSaturation (0.25f);
        const auto lit = dim.interpolatedWith (colour, 0.65f);
        auto* icons = defaultStyleSheet();
        auto make = [&] (Icon icon, juce::DrawablePath StyleSheet::*path, float offStroke, float onStroke)
        {
            // Without a default sheet the shape is an empty path and the images draw nothing. That
            // is why the cache key records whether the sheet existed.
            const auto shape = icons != nullptr ? (icons->*path).getPath() : juce::Path();
            off[(size_t) icon] = SidePanelButtons::strokedIcon (shape, dim, offStroke);
            on[(size_t) icon] = SidePanelButtons::strokedIcon (shape, lit, onStroke);
        };

        make (power, &StyleSheet::powerIcon, 1.2f, 1.2f);
        make (link, &StyleSheet::linkIcon, 2.3f, 2.5f);
        make (pin, &StyleSheet::pinIcon, 1.5f, 1.7f);
        make (faders, &StyleSheet::fadersIcon, 1.5f, 1.7f);
    }

    // A unique_ptr, so that the cache can let go of the sheet at shutdown without deleting it a
    // second time.
    std::unique_ptr<StyleSheet> sheet;
    // The buttons copy these images in setImages(), so one set serves the strips of a colour.
    std::array<std::unique_ptr<juce::DrawablePath>, numIcons> off, on;
};

namespace
{
/** The strips' looks by colour, kept while the process runs (a few dozen at most: the
    unused ones go when more pile up). The framework deletes every style sheet at shutdown,
    newest first; this cache is older than each sheet it made, so when its own turn comes
    they are gone and it only lets go of them. Message thread. */
class StripLookCache : public juce::DeletedAtShutdown
{
public:
    static std::shared_ptr<const ModStripLook> lookFor (juce::Colour colour)
    {
        // Made on first use with a plain new, since DeletedAtShutdown deletes it.
        if (instance == nullptr)
            instance = new StripLookCache();

        return instance->find (colour);
    }

    ~StripLookCache() override
    {
        for (auto& entry : looks)
            (void) entry.second->sheet.release();

        // Leaves no pointer to the deleted cache behind.
        instance = nullptr;
    }

private:
    StripLookCache() = default;

    // Returns the look for a colour and makes it on a miss. A look made before the default sheet
    // existed has empty icons; it sits under another key and is not handed out once the sheet is
    // there.
    std::shared_ptr<const ModStripLook> find (juce::Colour colour)
    {
        // The icons' shapes come from the default sheet, when there is one.
        const auto key = std::make_pair (colour.getARGB(), defaultStyleSheet() != nullptr);

        if (auto found = looks.find (key); found != looks.end())
            return found->second;

        // A use count of 1 means that only the map still holds the look. Looks in use stay, so the
        // map can grow past the limit: with 32 entries of which 5 are in use, 27 go and the new
        // one makes 6.
        if (looks.size() >= maxUnused)
            std::erase_if (looks, [] (const auto& entry) { return entry.second.use_count() == 1; });

        auto look = std::make_shared<ModStripLook> (colour);
        looks.emplace (key, look);
        return look;
    }

    static constexpr size_t maxUnused = 32;
    static inline StripLookCache* instance = nullptr;
    std::map<std::pair<juce::uint32, bool>, std::shared_ptr<ModStripLook>> looks;
};

bool isAnimating (juce::Component& c)
{
    return juce::Desktop::getInstance().getAnimator().isAnimating (&c);
}

// Has to leave out the same modulators as rebuild() does, because isOutOfDate() compares this
// count with the number of strips.
int countStripModulators (const juce::ReferenceCountedArray<AutoMod>& list)
{
    return (int) std::count_if (list.begin(), list.end(), [] (const AutoMod* m) { return m->getTypeCode() != AutoMod::midiType; });
}
} // namespace

//==============================================================================
ModRow::ModContainer::ModContainer (AutoMod::Ptr modulatorToShow)
    : modulator (std::move (modulatorToShow)), sharedData (getSharedData())
{
    jassert (modulator != nullptr);

    // The strip keeps its share of the look as a member because setLookAndFeel() does not take
    // ownership of the sheet.
    look = StripLookCache::lookFor (modulator->colour);
    setLookAndFeel (look->sheet.get());

    auto setUp = [&] (juce::DrawableButton& b, ModStripLook::Icon icon, bool toggles, const juce::String& tip)
    {
        // Only the normal images for off and on are given; the three nulls are the over, down and
        // disabled images, for which the button falls back on the normal one.
        b.setImages (look->off[(size_t) icon].get(), nullptr, nullptr, nullptr, look->on[(size_t) icon].get());
        b.setClickingTogglesState (toggles);
        b.setTooltip (tip);
        b.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        addAndMakeVisible (b);
    };

    setUp (io, ModStripLook::power, true, "Enable/Disable Modulator");
    setUp (link, ModStripLook::link, true, "Link\nLink this mod to a slider or knob");
    setUp (pin, ModStripLook::pin, true, "Pin Modulator open");
    setUp (showLinksButton, ModStripLook::faders, false, "Show Links\nView all parameters linked to this modulator");

    if (auto* sheet = defaultStyleSheet())
        clear.setImages (&sheet->removeIcon);

    clear.setTooltip ("Clear/Remove Modulator");
    clear.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (clear);

    // The states are set without notification, so that building the strip does not run the click
    // handlers.
    io.setToggleState (isActive(), juce::dontSendNotification);
    clear.setToggleState (modulator->getTypeCode() != AutoMod::plainType, juce::dontSendNotification);
    pin.setToggleState (true, juce::dontSendNotification);

    io.onClick = [this]
    {
        const bool enable = io.getToggleState();

        // exchange() returns the previous value, so listeners hear of a click only when it really
        // changed the flag.
        if (modulator->enabled.exchange (enable) != enable)
            modulator->sendChangeMessage();

        updateButtons();
        repaint();
    };
    clear.onClick = [this] { clearOrRemove(); };
    link.onClick = [this]
    {
        // Mode and colour are stored before the source, so code that runs from setLinkSource()
        // finds both up to date. Switching the button off ends link mode but still makes this
        // modulator the source, so the strip stays selected.
        sharedData->linkModeActive = link.getToggleState();
        sharedData->linkColour = modulator->colour;
        sharedData->setLinkSource (modulator.get());
        updateButtons();
    };
    pin.onClick = [this]
    {
        // The press on the pin selected this modulator; unpinning also lets it go, quietly,
        // so only this row lays out again and the strip collapses.
        if (! pin.getToggleState() && sharedData->getLinkSource() == modulator.get())
        {
            sharedData->linkSource = nullptr;

            if (auto* row = getRow())
                row->resized();
        }
    };
    showLinksButton.onClick = [this] { showLinks(); };

    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setColour (StyleSheet::seedColourId, modulator->colour);

    for (auto* b : { &io, &clear, &link })
        b->setVisible (false);

    // The buttons start transparent; updateButtons() sets their alpha to 1 once the mouse is over
    // the strip.
    for (auto* b : { &io, &clear, &link, &pin })
        b->setAlpha (0.0f);

    // Runs the setter on the modulator already held, to register the strip as its listener and
    // mark the editor as wanted. The setter takes its argument by value, so passing the member
    // itself is fine.
    setModulator (modulator);
}

ModRow::ModContainer::~ModContainer()
{
    auto& animator = juce::Desktop::getInstance().getAnimator();

    // The desktop's animator outlives the strip, so its animations are stopped first; false leaves
    // each component where it is instead of jumping to the end.
    for (auto* b : { &io, &clear, &link, &showLinksButton, &pin })
        animator.cancelAnimation (b, false);

    animator.cancelAnimation (this, false);
    modulator->removeChangeListener (this);
    // The editor goes while the modulator that made it is still held, and the look and feel is
    // detached before the strip gives up its share of the sheet.
    editor.reset();
    setLookAndFeel (nullptr);
}

// Moves the strip to another modulator, which lets rebuild() reuse strips; null is ignored. The
// old editor is deleted at once, but a new one is made only when the strip is painted open or
// getEditor() asks for it.
void ModRow::ModContainer::setModulator (AutoMod::Ptr newModulator)
{
    if (newModulator == nullptr)
        return;

    modulator->removeChangeListener (this);
    modulator = std::move (newModulator);
    modulator->addChangeListener (this);

    if (editor != nullptr)
        removeChildComponent (editor.get());

    editor.reset();
    editorWanted = true;

    clear.setToggleState (modulator->getTypeCode() != AutoMod::plainType, juce::dontSendNotification);
    io.setToggleState (isActive(), juce::dontSendNotification);
    resized();
    repaint();
}

// Makes the editor even for a collapsed strip. Code that only wants to look, such as
// isOutOfDate(), uses getEditorIfMade() instead.
juce::Component* ModRow::ModContainer::getEditor()
{
    makeEditor();
    return editor.get();
}

void ModRow::ModContainer::makeEditor()
{
    if (! editorWanted)
        return;

    // Cleared before createUI(), so a modulator that returns no editor is not asked again on each
    // paint, but only after the next setModulator().
    editorWanted = false;
    editor.reset (modulator->createUI());

    if (editor != nullptr)
    {
        addAndMakeVisible (*editor);
        layOutEditor();
    }
}

// Null while the strip is not inside a row, so callers check the result.
ModRow* ModRow::ModContainer::getRow() const
{
    return findParentComponentOfClass<ModRow>();
}

bool ModRow::ModContainer::isActive() const
{
    // A plain modulator counts as inactive even when its enabled flag is set.
    return modulator->enabled.load() && modulator->getTypeCode() != AutoMod::plainType;
}

bool ModRow::ModContainer::isSelected() const
{
    return getRow() != nullptr && sharedData->getLinkSource() == modulator.get();
}

juce::DrawableButton& ModRow::ModContainer::getButton (const juce::String& name)
{
    for (auto* b : { &io, &clear, &link, &showLinksButton, &pin })
        if (b->getName() == name)
            return *b;

    // An unknown name is a programming error; io is returned only so that the reference is valid.
    jassertfalse;
    return io;
}

void ModRow::ModContainer::updateButtons()
{
    // true counts the strip's children as well, so the buttons stay while the mouse is over one of
    // them or over the editor.
    updateButtons (isMouseOver (true));
}

// With the mouse over the strip, shows at once the buttons that suit its state; with the mouse
// away, fades them out. fadeOut() hides the real button immediately and fades a snapshot in its
// place, so running fades are cancelled before visibility is set.
void ModRow::ModContainer::updateButtons (bool mouseOver)
{
    auto& animator = juce::Desktop::getInstance().getAnimator();
    const bool expanded = isExpanded(), active = isActive();

    if (mouseOver)
    {
        for (auto* b : { &io, &clear, &link, &showLinksButton, &pin })
            animator.cancelAnimation (b, false);

        io.setVisible (expanded);

        for (auto* b : { &link, &showLinksButton, &pin })
            b->setVisible (active && expanded);

        // clear lies exactly over link, so the two must not show together: link needs an active
        // modulator, clear an inactive one.
        clear.setVisible (! active && ! modulator->locked && expanded);
        clear.setToggleState (modulator->getTypeCode() != AutoMod::plainType, juce::dontSendNotification);

        // A finished fade leaves a button's alpha at 0, so making it visible would not be enough
        // to show it.
        for (auto* b : { &io, &clear, &link, &showLinksButton, &pin })
            b->setAlpha (1.0f);

        return;
    }

    // Fading a hidden button again would cost a snapshot on every mouse move.
    auto fade = [&animator] (juce::Component& b)
    {
        if (b.isVisible())
            animator.fadeOut (&b, fadeMs);
    };

    fade (io);
    fade (clear);

    // Another modulator became the source, so this strip's link button no longer speaks for the
    // link mode.
    if (link.getToggleState() && sharedData->getLinkSource() != modulator.get())
        link.setToggleState (false, juce::dontSendNotification);

    // While this active modulator is being linked, its button stays in view as the sign of it.
    if (! (link.getToggleState() && active))
        fade (link);

    fade (showLinksButton);
    fade (pin);
}

// Works in two steps: the first click turns a modulator that has a type into a plain one, the next
// removes the plain one. Locked modulators are left alone.
void ModRow::ModContainer::clearOrRemove()
{
    auto* row = getRow();

    if (row == nullptr || modulator->locked)
        return;

    auto* processor = row->getProcessor();

    if (processor == nullptr)
        return;

    // Looked up at the click, since positions shift as modulators come and go.
    const int index = processor->indexOfModulator (modulator.get());

    if (index < 0)
        return;

    if (modulator->getTypeCode() != AutoMod::plainType)
    {
        // Asked before the type changes, so that the change cannot affect the answer.
        const bool wasSource = sharedData->getLinkSource() == modulator.get();
        processor->setModulatorType (index, AutoMod::plainType);

        if (wasSource)
            sharedData->setLinkSource (nullptr);

        row->rebuild();
        return;
    }

    // Kept as the last statement, because a rebuild that follows the removal can delete this
    // strip.
    processor->removeModulator (index);
}

void ModRow::ModContainer::showLinks()
{
    auto* row = getRow();

    if (row == nullptr || row->getProcessor() == nullptr)
        return;

    // Beside the header's link buttons, so that the next click on them still reaches them.
    auto* viewer = new ModLinkViewer (row->getProcessor(), modulator);
    // The area runs from the left edge of showLinksButton, at width - 37, to the right edge of
    // link, at width - 3, so it is 34 pixels wide.
    viewer->openBeside (showLinksButton.getScreenBounds().getUnion (link.getScreenBounds()));
}

void ModRow::ModContainer::mouseMove (const juce::MouseEvent&) { updateButtons(); }
void ModRow::ModContainer::mouseEnter (const juce::MouseEvent&) { updateButtons(); }
void ModRow::ModContainer::mouseExit (const juce::MouseEvent&) { updateButtons(); }

// Gets presses on the strip and, through the relay, those on other components of the program. A
// press on the strip's own surface selects its modulator. In link mode, the strip whose modulator
// is the source also takes a press on a slider as a request to link or unlink that parameter.
void ModRow::ModContainer::mouseDown (const juce::MouseEvent& e)
{
    // The component really under the mouse, which for a relayed press can lie outside the row.
    auto* pressed = e.originalComponent;
    auto* row = getRow();

    if (pressed == this && row != nullptr && sharedData->getLinkSource() != modulator.get())
    {
        sharedData->setLinkSource (modulator.get());
        updateButtons();
    }

    if (! sharedData->linkModeActive || sharedData->getLinkSource() != modulator.get() || row == nullptr)
        return;

    auto* slider = findPressedSlider (pressed);
    auto* param = slider != nullptr ? slider->getParam() : nullptr;
    auto* processor = row->getProcessor();

    // Another instance's parameters would be written by two audio threads and lost on reload.
    if (param == nullptr || processor == nullptr || ! isLinkableFrom (*processor, *param))
        return;

    toggleModLink (param, modulator);

    // One press makes one link: the mode and the selection end here unless the modifier keys keep
    // them.
    if (! keepsLinkMode (e.mods))
    {
        sharedData->linkModeActive = false;
        sharedData->setLinkSource (nullptr);
        link.setToggleState (false, juce::dontSendNotification);
        updateButtons();
    }
}

// Returns the modulator's recent values as a curve scaled to the strip's lower half, or an empty
// path when the strip is selected, inactive or pinned.
juce::Path ModRow::ModContainer::getGraphPath()
{
    juce::Path path;

    if (isSelected() || ! modulator->enabled.load() || modulator->getTypeCode() == AutoMod::plainType || isPinned())
        return path;

    const auto values = modulator->getValueHistory();
    // These two points stretch the bounds to cover -1 to 1, so a quiet signal stays small instead
    // of being blown up to the full height. Values are negated because y grows downwards.
    path.startNewSubPath (0.0f, 1.0f);
    path.startNewSubPath (0.0f, -1.0f);
    path.startNewSubPath (0.0f, -values[0]);

    for (int i = 1; i < values.size(); ++i)
        path.lineTo ((float) i, -values[i]);

    const auto bounds = path.getBounds();
    const juce::Rectangle<float> area (4.0f, (float) getHeight() / 2.0f - 6.0f, (float) getWidth() - 8.0f, (float) getHeight() / 2.0f - 8.0f);

    // A history of a single value has no width to scale, and a strip no more than 16 pixels high
    // or 8 wide leaves no area.
    if (bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f || area.isEmpty())
        return {};

    // Width and height scale separately. In a strip 200 high the area runs from y 94 to 186, so a
    // value of 0.5 lands at 94 + 0.25 * 92 = 117.
    path.applyTransform (path.getTransformToScaleToFit (area, false));
    return path;
}

void ModRow::ModContainer::paint (juce::Graphics& g)
{
    updateShiftedColours();

    // Painted open, the strip shows its editor from this frame on.
    if (isExpanded())
        makeEditor();

    if (getHeight() < 15 || getWidth() < 40)
        return;

    const bool selected = isSelected(), active = isActive();
    const auto base = getPaintColours().control;
    auto fill = selected ? base.withBrightness (0.4f).withSaturation (0.6f) : base.withBrightness (0.2f).withSaturation (0.3f);

    // Dims what was chosen above: a selected strip goes from brightness 0.4 to about 0.24, an
    // unselected one from 0.2 to about 0.12.
    if (! active)
        fill = fill.withSaturation (fill.getSaturation() * 0.6f).withBrightness (fill.getBrightness() * 0.6f);

    g.setGradientFill (juce::ColourGradient::vertical (fill, 0.0f, fill.withBrightness (0.1f), (float) getHeight()));
    g.fillRoundedRectangle (juce::Rectangle<float> (1.0f, 1.0f, (float) getWidth() - 2.0f, (float) getHeight() - 2.0f), 4.0f);

    g.setColour (fill.withLightness (0.6f).withMultipliedAlpha (active ? 1.0f : 0.5f));
    g.setFont (StyleSheet::withProductFace (juce::Font (14.0f), *this));
    g.drawText (modulator->getDisplayName(), 0, 4, getWidth(), 12, juce::Justification::centred, true);

    const auto graph = getGraphPath();

    if (! graph.isEmpty())
    {
        g.setColour (modulator->colour);
        g.strokePath (graph, juce::PathStrokeType (1.33f));
    }
}

void ModRow::ModContainer::focusLost (FocusChangeType)
{
    resized();
}

void ModRow::ModContainer::resized()
{
    // Header buttons are 17 pixels wide and touch in pairs: io covers 3 to 20 and pin 20 to 37,
    // with showLinksButton and link mirrored at the right edge.
    io.setBounds (3, 3, ioButtonSize, ioButtonSize);
    pin.setBounds (io.getRight(), 3, ioButtonSize, ioButtonSize);
    showLinksButton.setBounds (getWidth() - 37, 3, ioButtonSize, ioButtonSize);
    link.setBounds (getWidth() - 20, 3, ioButtonSize, ioButtonSize);
    clear.setBounds (link.getBounds());
    layOutEditor();
}

void ModRow::ModContainer::layOutEditor()
{
    if (editor != nullptr)
    {
        if (isExpanded())
        {
            editor->setVisible (true);
            editor->setAlpha (1.0f);
            editor->repaint();
        }
        else
        {
            // A collapsed strip hides its editor but keeps it, so opening again needs no new one.
            editor->setVisible (false);
        }

        // Starts just below the buttons, which end at 20, and stops 2 pixels above the bottom
        // edge.
        editor->setBounds (4, 22, getWidth() - 8, getHeight() - 24);
    }
}

void ModRow::ModContainer::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != modulator.get())
        return;

    io.setToggleState (isActive(), juce::dontSendNotification);
    updateButtons();
    // The change may have switched the strip between open and collapsed, so the editor is laid out
    // again.
    resized();
    repaint();
}

//==============================================================================
ModRow::StripMouseRelay::StripMouseRelay (ModRow& rowToServe) : row (rowToServe)
{
    // One desktop listener serves the whole row, so strips need not register and unregister
    // themselves.
    juce::Desktop::getInstance().addGlobalMouseListener (this);
}

ModRow::StripMouseRelay::~StripMouseRelay()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
}

template <typename Handler>
void ModRow::StripMouseRelay::tellStrips (Handler&& handler)
{
    // Newest strip first, as the desktop tells its listeners; a strip told may change the row.
    juce::Array<juce::Component::SafePointer<ModContainer>> told;

    {
        // The lock covers only the copying. A handler may rebuild the row and delete strips; the
        // safe pointers of those turn null and the loop skips them.
        const juce::ScopedLock sl (row.stripsLock);

        for (auto* s : row.strips)
            told.add (s);
    }

    for (int i = told.size(); --i >= 0;)
        if (auto* strip = told.getReference (i).getComponent())
            handler (*strip);
}

void ModRow::StripMouseRelay::mouseMove (const juce::MouseEvent& e)
{
    tellStrips ([&e] (ModContainer& s) { s.mouseMove (e); });
}

void ModRow::StripMouseRelay::mouseEnter (const juce::MouseEvent& e)
{
    tellStrips ([&e] (ModContainer& s) { s.mouseEnter (e); });
}

void ModRow::StripMouseRelay::mouseExit (const juce::MouseEvent& e)
{
    tellStrips ([&e] (ModContainer& s) { s.mouseExit (e); });
}

void ModRow::StripMouseRelay::mouseDown (const juce::MouseEvent& e)
{
    tellStrips ([&e] (ModContainer& s) { s.mouseDown (e); });
}

//==============================================================================
ModRow::ModRow (InternalPlugin* processorToShow)
    : processor (processorToShow), sharedData (getSharedData())
{
    metaPanel = std::make_unique<MetaModPanel> (processorToShow);
    addAndMakeVisible (*metaPanel);

    addAndMakeVisible (viewport);
    // false, because content is a member and the viewport must not delete it.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (false, true, false, false);
    content.addAndMakeVisible (addButton);
    addButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    addButton.getProperties().set ("square", true);
    addButton.getProperties().set ("alwaysOn", true);
    addButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::darkgrey);
    addButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    addButton.onClick = [this]
    {
        if (auto* p = processor.get())
            p->addModulator (AutoMod::plainType);

        // Only refreshes the strips that exist; the strip for the new modulator is made by
        // rebuild().
        updateStrips();
    };

    removeMouseListener (this);
    // true asks for events from nested children too, so mouseDown() also hears presses on controls
    // inside a strip's editor.
    addMouseListener (this, true);
    mouseRelay = std::make_unique<StripMouseRelay> (*this);

    // The first rebuild waits for the message loop, and the weak reference covers a row deleted
    // before then.
    juce::MessageManager::callAsync ([safe = juce::WeakReference<ModRow> (this)]
                                     {
                                         if (auto* row = safe.get())
                                             row->rebuild();
                                     });

    // Calls resized(), which uses metaPanel and the viewport, so both have to be set up by now.
    setSize (430, 210);

    if (auto* p = processor.get())
        p->getModulationBroadcaster().addChangeListener (this);

    sharedData->addChangeListener (this);
    updateStrips();
}

ModRow::~ModRow()
{
    // The relay goes first, so that no mouse event reaches the strips while the row is being taken
    // down.
    mouseRelay.reset();

    if (auto* p = processor.get())
        p->getModulationBroadcaster().removeChangeListener (this);

    sharedData->removeChangeListener (this);
    removeMouseListener (this);

    const juce::ScopedLock sl (stripsLock);
    strips.clear();
    // From here on weak references to the row, such as the one in a queued rebuild, read null.
    masterReference.clear();
}

MidiModPanel& ModRow::getMidiPanel()
{
    if (midiPanel == nullptr)
    {
        midiPanel = std::make_unique<MidiModPanel> (processor.get());
        // Added hidden, just above the meta panel in the child order; resized() shows it when the
        // processor has MIDI modulators.
        addChildComponent (*midiPanel, getIndexOfChildComponent (metaPanel.get()) + 1);
    }

    return *midiPanel;
}

MidiModPanel* ModRow::midiPanelIfNeeded()
{
    // Most processors have no MIDI modulators, so the panel is made with the first.
    auto* p = processor.get();

    if (midiPanel == nullptr && p != nullptr && ! p->getMidiModulators().isEmpty())
        getMidiPanel();

    return midiPanel.get();
}

int ModRow::getNumStrips() const
{
    const juce::ScopedLock sl (stripsLock);
    return strips.size();
}

ModRow::ModContainer* ModRow::getStrip (int index) const
{
    const juce::ScopedLock sl (stripsLock);
    // Null for an index out of range. The lock ends on return, so the pointer holds only until a
    // rebuild removes the strip.
    return strips[index];
}

void ModRow::updateStrips()
{
    auto* p = processor.get();
    const auto mods = p != nullptr ? p->getModulators() : juce::ReferenceCountedArray<AutoMod>();

    {
        const juce::ScopedLock sl (stripsLock);

        for (int k = 0; k < strips.size(); ++k)
        {
            strips[k]->setVisible (true);

            // Strip k matches modulator k because MIDI modulators come last in the list. Past the
            // end, or with the processor gone, the entry is null and the strip keeps its colour.
            if (auto* m = mods[k].get())
                strips[k]->setColour (juce::TextButton::buttonColourId, m->colour);
        }
    }

    addButton.setVisible (true);
    resized();
    repaint();
}

// Brings strips, knobs and the MIDI panel in line with the processor. Strips are reused by
// position: when the second of three modulators goes, strip 1 takes over the third and the last
// strip is deleted.
void ModRow::rebuild()
{
    auto* p = processor.get();

    if (p == nullptr)
        return;

    const auto mods = p->getModulators();
    int shown = 0;

    {
        const juce::ScopedLock sl (stripsLock);

        for (int j = 0; j < mods.size(); ++j)
        {
            auto* m = mods.getObjectPointerUnchecked (j);

            // MIDI modulators sit at the end of the list and have a panel of their own.
            if (m->getTypeCode() == AutoMod::midiType)
                continue;

            // The array gives null past its end, which means a further strip is needed.
            if (auto* strip = strips[shown])
            {
                if (strip->getModulator() != m)
                    strip->setModulator (m);
            }
            else
            {
                content.addAndMakeVisible (strips.add (new ModContainer (m)));
            }

            strips[shown]->setColour (juce::TextButton::buttonColourId, m->colour);
            ++shown;
        }

        while (strips.size() > shown)
        {
            content.removeChildComponent (strips.getLast());
            strips.removeLast();
        }
    }

    // A processor without meta modulators gets two. As this is done only for an empty list, a
    // rebuild set off by the first addition adds no more.
    if (p->getMetaModulators().isEmpty())
    {
        p->addMetaModulator();
        p->addMetaModulator();
    }

    metaPanel->rebuildKnobs();

    if (auto* midi = midiPanelIfNeeded())
        midi->rebuild();

    resized();
    repaint();
}

bool ModRow::isOutOfDate()
{
    auto* p = processor.get();

    if (p == nullptr)
        return false;

    {
        // Only tries the lock, so the check does not wait for a thread that is changing the list;
        // the strips then go unchecked this time. The list's lock is taken before stripsLock, an
        // order to keep wherever both are needed.
        const juce::ScopedTryLock tl (p->getModulatorListLock());

        if (tl.isLocked())
        {
            const auto mods = p->getModulators();

            if (countStripModulators (mods) != getNumStrips())
                return true;

            const juce::ScopedLock sl (stripsLock);
            int k = 0;

            for (auto* m : mods)
            {
                if (m->getTypeCode() == AutoMod::midiType)
                    continue;

                // The counts matched above, so there is a strip for each modulator that is not
                // skipped.
                auto* strip = strips[k++];

                if (strip->getModulator() != m)
                    return true;

                if (! strip->isExpanded())
                    continue;

                // A strip still growing towards its full width is not out of date.
                if (strip->getWidth() < minimumExpandedWidth && ! isAnimating (*strip))
                    return true;

                if (auto* ed = strip->getEditorIfMade())
                    if (! ed->isVisible() || ed->getWidth() <= 0 || ed->getHeight() <= 0 || ed->getAlpha() < 0.1f)
                        return true;
            }
        }
    }

    // With no panel yet, the first MIDI modulator is enough to call for a rebuild, which makes the
    // panel.
    const bool midiOutOfDate = midiPanel != nullptr ? midiPanel->isOutOfDate() : ! p->getMidiModulators().isEmpty();
    return metaPanel->getNumKnobs() != p->getMetaModulators().size() || midiOutOfDate;
}

void ModRow::rebuildIfOutOfDate()
{
    if (isOutOfDate())
        rebuild();
}

void ModRow::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto* p = processor.get();

    if (source == sharedData.get() || (p != nullptr && source == &p->getModulationBroadcaster()))
        rebuild();
}

// Gives the place a strip is heading for while it is animated, else where it is, and an empty
// rectangle for an index without a strip.
juce::Rectangle<int> ModRow::getStripTarget (int index) const
{
    auto* strip = getStrip (index);

    if (strip == nullptr)
        return {};

    auto& animator = juce::Desktop::getInstance().getAnimator();
    return animator.isAnimating (strip) ? animator.getComponentDestination (strip) : strip->getBounds();
}

// Gives the side panels their widths first and the viewport what is left, then centres the strips
// and the add button in it, or lets them scroll when they are too wide.
void ModRow::resized()
{
    auto* p = processor.get();
    int metaWidth = 0;

    if (p != nullptr && ! p->getMetaModulators().isEmpty())
    {
        metaWidth = metaPanel->isCollapsed() ? metaCollapsedWidth : metaExpandedWidth;
        metaPanel->setBounds (0, 0, metaWidth, getHeight());
        metaPanel->setVisible (true);
    }
    else
    {
        metaPanel->setVisible (false);
    }

    // The MIDI modulators' panel is there only while the processor has some.
    int midiWidth = 0;

    if (auto* midi = midiPanelIfNeeded(); midi != nullptr && p != nullptr && ! p->getMidiModulators().isEmpty())
    {
        midiWidth = midiPanel->isCollapsed() ? MidiModPanel::collapsedWidth : MidiModPanel::expandedWidth;
        midiPanel->setBounds (getWidth() - midiWidth, 0, midiWidth, getHeight());
        midiPanel->setVisible (true);
    }
    else if (midi != nullptr)
    {
        midi->setVisible (false);
    }

    viewport.setBounds (metaWidth + panelGap, 0, getWidth() - midiWidth - metaWidth - 2 * panelGap, getHeight());

    const juce::ScopedLock sl (stripsLock);
    // The width of the whole line: the add button plus each strip and the gap after it. Strips of
    // 240 and 40 pixels, for example, would give 20 + 242 + 42 = 304.
    int total = addButtonWidth;

    for (auto* s : strips)
        total += (s->isExpanded() ? ModContainer::expandedWidth : ModContainer::collapsedWidth) + stripGap;

    const int viewWidth = viewport.getWidth();
    content.setSize (juce::jmax (viewWidth, total), viewport.getHeight());
    // When the line is too wide the scroll bar shows, and the strips end above it.
    const int stripHeight = total > viewWidth ? viewport.getHeight() - viewport.getScrollBarThickness() : viewport.getHeight();
    // In a view 500 wide, a total of 304 starts at 250 - 152 = 98. A line wider than the view
    // starts at 0.
    int x = juce::jmax (viewWidth, total) / 2 - total / 2;
    auto& animator = juce::Desktop::getInstance().getAnimator();

    for (auto* s : strips)
    {
        const int w = s->isExpanded() ? ModContainer::expandedWidth : ModContainer::collapsedWidth;
        const juce::Rectangle<int> target (x, 0, w, stripHeight);
        // Compared with the destination rather than the current bounds, so another layout during
        // an animation does not start it afresh.
        const auto current = animator.isAnimating (s) ? animator.getComponentDestination (s) : s->getBounds();

        if (current != target)
        {
            // A strip without a size is new and goes straight to its place; the others glide
            // there.
            if (s->getWidth() > 0 && s->getHeight() > 0)
                animator.animateComponent (s, target, 1.0f, animationMs, false, 1.0, 0.5);
            else
                s->setBounds (target);
        }

        x += w + stripGap;
    }

    // The button is not animated, so it is at its final place before the strips arrive.
    addButton.setBounds (x, 0, addButtonWidth, stripHeight);
}

void ModRow::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const auto panel = getInheritedPaintColours().panel;
    g.setGradientFill (juce::ColourGradient::vertical (panel.withAlpha (0.0f), 0.0f, panel, (float) getHeight()));
    g.fillAll();
}

void ModRow::mouseDown (const juce::MouseEvent& e)
{
    // Climbs from the pressed component to the strip that holds it, so a press on a control inside
    // a strip selects that modulator too. The strip's own handler selects only on a press on its
    // bare surface.
    for (auto* c = e.originalComponent; c != nullptr && c != this; c = c->getParentComponent())
    {
        if (auto* strip = dynamic_cast<ModContainer*> (c); strip != nullptr && strip->getParentComponent() == &content)
        {
            sharedData->setLinkSource (strip->getModulator());
            return;
        }
    }
}
