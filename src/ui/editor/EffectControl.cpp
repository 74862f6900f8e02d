/*
 * Shows one effect slot as a strip with a chooser, switches, a preset list and macro knobs. The
 * constructor builds all the children once, and updateLayout then fits them to the slot's state:
 * an empty slot shows just the chooser, a loaded one everything. The flag switchedOff, set there,
 * links the greyed knobs, the veil in paintOverChildren and the comparison in followSwitch.
 * Positions come from resized, which also branches on whether a plug-in is loaded.
 */
#include "EffectControl.h"

#include "EditorPanels.h"
#include "ui/controls/SwitchIcons.h"
#include "processor/InternalPlugin.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/windows/Screen.h"
#include "ui/windows/SettingsWindow.h"

namespace
{
constexpr int stripWidth = 250, stripHeight = 180;
constexpr int margin = 4, sideButton = 22, chooserHeight = 20, closeSize = 20;
constexpr int emptyChooserWidth = 120, emptyChooserHeight = 22;

// Copies the icon into keep, which belongs to the caller, and uses it for both the normal and the
// toggled-on state. A null icon leaves the button as it is.
void setIcon (juce::DrawableButton& button, std::unique_ptr<juce::Drawable>& keep, const juce::DrawablePath* icon)
{
    if (icon == nullptr)
        return;

    keep = icon->createCopy();
    button.setImages (keep.get(), nullptr, nullptr, nullptr, keep.get());
}
} // namespace

EffectControl::EffectControl (PluginReferencer::Ptr s) : slot (std::move (s)), sharedData (getSharedData())
{
    // The slot and its effect are used without further checks, here and in updateLayout, so both
    // must exist even while no plug-in is loaded.
    jassert (slot != nullptr);
    auto* node = slot->getEffect();
    setName ("Effects");

    selector = std::make_unique<EffectSelector> (slot);
    enableButton = std::make_unique<QM_Button> (&node->getEnabledParam());
    liveButton = std::make_unique<QM_Button> (&node->getLiveParam());
    presetBox = std::make_unique<PresetsComboBox> (slot.get());

    giveEnableAndLiveIcons (node->getEnabledParam(), node->getLiveParam());
    addAndMakeVisible (*selector);
    addAndMakeVisible (*enableButton);
    addAndMakeVisible (*presetBox);
    addAndMakeVisible (*liveButton);
    liveButton->setTooltip ("Live mode\n only trigger with mouse or midi");

    auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel());
    setIcon (viewButton, viewImage, sheet != nullptr ? &sheet->desktopIcon : nullptr);
    viewButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    viewButton.setTooltip ("View plugin controls and UI");
    viewButton.setColour (StyleSheet::controlColourId, juce::Colours::transparentBlack);
    viewButton.onClick = [this] { slot->openPluginWindow(); };
    addAndMakeVisible (viewButton);

    setIcon (browseButton, browseImage, sheet != nullptr ? &sheet->searchIcon : nullptr);
    browseButton.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    browseButton.setTooltip ("browse presets");
    browseButton.setColour (StyleSheet::controlColourId, juce::Colours::transparentBlack);
    browseButton.onClick = [this] { browsePresets(); };
    addAndMakeVisible (browseButton);

    for (int i = 0; i < numKnobs; ++i)
    {
        // Past the slot's macros a knob stays unbound.
        auto* knob = macroKnobs.add (new QM_Slider (i < slot->getNumParams() ? slot->getParam (i) : nullptr));
        knob->paramOwner = node;
        knob->forceKnobShape = true;
        addAndMakeVisible (knob);
    }

    closeButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    onClose = [this] { updateLayout(); };
    // Looks up onClose at the moment of the press, so a handler assigned after construction takes
    // effect. The default one only refreshes the layout.
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    setRepaintsOnMouseActivity (true);
    // Has to follow the creation of the children, since it runs resized, which uses the chooser,
    // switches, preset list and knobs.
    setSize (stripWidth, stripHeight);
    slot->addChangeListener (this);
    // Effects that start switched off (and any switched off later) show it on the strip.
    node->getEnabledParam().addChangeListener (this);
    updateLayout();
}

EffectControl::~EffectControl()
{
    slot->getEffect()->getEnabledParam().removeChangeListener (this);
    slot->removeChangeListener (this);
}

void EffectControl::updateLayout()
{
    const bool loaded = slot->hasPluginLoaded();

    // A plug-in loaded into the slot can leave the switches without their icons, and an
    // 18 px square shows no more of "Enabled" or "Live" than a letter.
    giveEnableAndLiveIcons (slot->getEffect()->getEnabledParam(), slot->getEffect()->getLiveParam());

    // The chooser stays visible in an empty slot because it is the way to load something into it.
    for (auto* child : getChildren())
        if (child != selector.get())
            child->setVisible (loaded);

    // The browser is for the product's own effects only.
    browseButton.setEnabled (slot->getEffect()->getNativeModule() != nullptr);

    // Switched off, the strip must say so beyond its small power switch: the knobs grey
    // as a switched-off panel's do, under a veil.
    switchedOff = loaded && slot->getEffect()->getEnabledParam().getValue() == 0.0f;

    for (auto* knob : macroKnobs)
        knob->setEnabled (! switchedOff);

    // Called directly because loading or unloading changes the layout without changing the strip's
    // size, and JUCE calls resized only for a new size.
    resized();
    repaint();
}

// Does the full update only when the on or off state differs from the one last shown, so other
// notifications cost little. Off means a value of exactly 0, and an empty slot never counts as
// off.
void EffectControl::followSwitch()
{
    const bool off = slot->hasPluginLoaded() && slot->getEffect()->getEnabledParam().getValue() == 0.0f;

    if (off != switchedOff)
        updateLayout();
}

void EffectControl::browsePresets()
{
    auto* module = slot->getEffect()->getNativeModule();

    // Effects without a native module have no presets to browse here; updateLayout also disables
    // the button for them.
    if (module == nullptr)
        return;

    auto content = EditorPanels::createPresetBrowserLayout (module);
    // After release() this function no longer owns the panel, and it keeps no pointer to the new
    // Screen either, so the strip can't close or delete them later.
    new Screen (new SettingsWindow (module->getName() + " Presets", content.release(), 1.25f), {});
}

// Lays the knobs out three to a row, in two rows, right of the side buttons and below the top row.
// At 250 x 180, d = 220 / 3 = 73 and c = 146 / 2 = 73, so index 4 (second column, second row) sits
// at (102, 103).
juce::Rectangle<int> EffectControl::knobBounds (int index, int width, int height)
{
    const int d = (width - 2 * margin - sideButton) / 3;
    const int c = (height - (margin + sideButton) - 2 * margin) / 2;
    return { 29 + (index % 3) * d, 30 + (index / 3) * c, d, c };
}

// A press brightens only together with hovering: 1.3 for hover, 1.95 for hover and press, and 1
// for a press whose pointer has left the strip.
float EffectControl::panelBrightness (bool hovered, bool pressed) noexcept
{
    float b = 1.0f;

    if (hovered)
    {
        b *= 1.3f;

        if (pressed)
            b *= 1.5f;
    }

    return b;
}

void EffectControl::paint (juce::Graphics& g)
{
    updateShiftedColours();
    // Passing true includes the children, so the strip also lights up while the pointer is on a
    // knob.
    drawPanel (g, getLocalBounds().toFloat(), getPaintColours().panel, getPaintColours().deep,
               panelBrightness (isMouseOver (true), isMouseButtonDown (true)));
}

void EffectControl::paintOverChildren (juce::Graphics& g)
{
    // switchedOff implies a loaded slot, so the chooser and power switch measured below are in
    // their loaded positions. On a 250 x 180 strip the veil starts at (31, 29).
    if (! switchedOff)
        return;

    // Over the knobs only: the switches, the chooser and the preset list stay as they are.
    const auto top = selector->getBottom() + margin;
    g.setColour (getPaintColours().shadow.withAlpha (switchedOffVeil));
    g.fillRoundedRectangle (getLocalBounds().withTrimmedTop (top).withTrimmedLeft (enableButton->getRight() + margin).reduced (1).toFloat(), 4.0f);
}

void EffectControl::drawPanel (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour fill, juce::Colour outline, float brightness)
{
    g.setColour (fill.withMultipliedBrightness (brightness));
    g.fillRoundedRectangle (bounds, 4.0f);
    g.setColour (outline.withMultipliedBrightness (brightness));
    // The outline is drawn one pixel in, so its full thickness stays inside the bounds.
    g.drawRoundedRectangle (bounds.reduced (1.0f), 4.0f, 1.0f);
}

void EffectControl::resized()
{
    const int w = getWidth(), h = getHeight();

    // Centres the chooser, at (65, 79) in a 250 x 180 strip. The other children keep their old
    // bounds, which doesn't show because updateLayout hides them.
    if (! slot->hasPluginLoaded())
    {
        selector->setBounds (getLocalBounds().withSizeKeepingCentre (emptyChooserWidth, emptyChooserHeight));
        return;
    }

    enableButton->setBounds (margin, margin, sideButton, sideButton);
    liveButton->setBounds (margin, 26, sideButton, sideButton);
    viewButton.setBounds (margin, 52, sideButton, sideButton);
    browseButton.setBounds (margin, 74, sideButton, sideButton);

    const int x1 = enableButton->getRight() + margin;
    // Chooser and preset list share equally what the side buttons and close button leave. At width
    // 250 each gets (250 - 30 - 20 - 8) / 2 = 96, so the list ends at 222, 4 short of the close
    // button.
    const int b = (w - x1 - closeSize - 2 * margin) / 2;
    selector->setBounds (x1, margin, b, chooserHeight);
    presetBox->setBounds (selector->getRight(), margin, b, chooserHeight);

    for (int i = 0; i < numKnobs; ++i)
        macroKnobs[i]->setBounds (knobBounds (i, w, h));

    closeButton.setBounds (w - closeSize - margin, margin, closeSize, closeSize);
}
