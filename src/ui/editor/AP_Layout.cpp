/*
 * Lays out and paints the bar of a processor's editor: a strip of switches and preset controls,
 * the panel, and the optional quick-launch and modulation rows around it. The layout runs from top
 * to bottom and then sets the bar's own height, so opening a row makes the whole bar grow. Button
 * clicks and menu results change that layout, call the processor or open a window tied to it.
 * Painting over the children adds a veil, a status glow and a cached light image, which is rebuilt
 * after size changes or when the window moves on the screen.
 */
#include "ui/editor/AP_Layout.h"

#include "parameters/MySharedData.h"
#include "processor/InternalPlugin.h"
#include "ui/controls/AudioLevelIndicator.h"
#include "ui/controls/CustomMenuItem.h"
#include "ui/controls/PresetsComboBox.h"
#include "ui/controls/QM_Button.h"
#include "ui/controls/SwitchIcons.h"
#include "ui/editor/AudioSettingsLayout.h"
#include "ui/editor/CPU_Monitor.h"
#include "ui/editor/ColorShifter.h"
#include "ui/editor/EditorPanels.h"
#include "ui/editor/NotificationScreen.h"
#include "ui/editor/PresetQuickLaunch.h"
#include "ui/foundation/FrameBlit.h"
#include "ui/foundation/SheenLight.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/windows/SettingsWindow.h"

namespace
{
constexpr int controlY = 2, controlSize = 21, tempoWidth = 130, inset = 4;

// A parameter without a value object gives a clear colour, so the band of glow painted from it
// does not show.
juce::Colour displayColour (MidiParam& p)
{
    if (auto* vo = p.getValueObject())
        return vo->getColour();

    return juce::Colours::transparentBlack;
}

// Any value but zero counts as on here, while isSwitchedOn wants 1: at 0.5 the first says yes and
// the second no.
bool isOn (MidiParam& p)
{
    return p.getValue() != 0.0f;
}

bool isSwitchedOn (MidiParam& p)
{
    return juce::approximatelyEqual (p.getValue(), 1.0f);
}

/** Whether the program owns the audio devices. A nested processor made inside a plug-in
    says "undefined" itself, so the form the program was loaded as decides too. */
bool isStandaloneForm (const juce::AudioProcessor& p)
{
    auto standaloneOrUndefined = [] (juce::AudioProcessor::WrapperType t)
    {
        return t == juce::AudioProcessor::wrapperType_Standalone || t == juce::AudioProcessor::wrapperType_Undefined;
    };

    return standaloneOrUndefined (p.wrapperType) && standaloneOrUndefined (juce::PluginHostType::getPluginLoadedAs());
}

std::unique_ptr<juce::Drawable> starImage()
{
    juce::Path star;
    star.addStar ({ 10.0f, 10.0f }, 5, 5.0f, 10.0f, 0.0f);
    auto image = std::make_unique<juce::DrawablePath>();
    image->setPath (star);
    image->setFill (juce::Colours::transparentBlack);
    image->setStrokeFill (juce::Colours::yellow);
    image->setStrokeType (juce::PathStrokeType (2.0f));
    return image;
}

void setIcon (juce::DrawableButton& button, const juce::DrawablePath* icon, bool alsoOn)
{
    // With a look and feel that is no StyleSheet the callers pass null, and the button gets no
    // image. DrawableButton copies what it is given, so the sheet's icon stays its own.
    if (icon == nullptr)
        return;

    button.setImages (icon, nullptr, nullptr, nullptr, alsoOn ? icon : nullptr);
}
} // namespace

//==============================================================================
AP_Layout::AP_Layout (juce::Component* panelToOwn, juce::AudioPluginInstance* processorInstance)
    : shared (getSharedData()), panel (panelToOwn), processor (dynamic_cast<InternalPlugin*> (processorInstance))
{
    jassert (processor != nullptr && panel != nullptr);

    notificationScreen = std::make_unique<NotificationScreen> (processor);
    addChildComponent (*notificationScreen);
    addChildComponent (tempoWidget);
    cpuMonitor = std::make_unique<CPU_Monitor> (*processor);
    addAndMakeVisible (*cpuMonitor);

    enableButton = std::make_unique<QM_Button> (&processor->getEnabledParam());
    liveButton = std::make_unique<QM_Button> (&processor->getLiveParam());
    // Reads the parameter back rather than the button's toggle, so the panel follows the
    // processor's value.
    enableButton->onClick = [this]
    {
        if (panel != nullptr)
            panel->setEnabled (isOn (processor->getEnabledParam()));
    };
    giveEnableAndLiveIcons (processor->getEnabledParam(), processor->getLiveParam());
    addAndMakeVisible (*enableButton);
    addAndMakeVisible (*liveButton);

    modRow = EditorPanels::createModRow (processor);
    addChildComponent (*modRow);

    quickLaunch = std::make_unique<PresetQuickLaunch> (processor);
    addChildComponent (*quickLaunch);

    presetsBox = std::make_unique<PresetsComboBox> (processorInstance);
    buildStrip();

    addAndMakeVisible (*panel);
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    tooltipWindow.setWantsKeyboardFocus (false);

    // Outside the compact view resized gives the panel this size and leaves scaling to the
    // transform set by the parent. Both values must be set before setSize, which runs resized.
    baseWidth = (float) juce::jmax (panel->getWidth(), 300);
    baseHeight = (float) juce::jmax (panel->getHeight(), 200);
    setSize ((int) baseWidth, (int) baseHeight);
}

AP_Layout::~AP_Layout()
{
    // Bar components are not ours: they stay with their owners.
    for (auto* c : barComponents)
        removeChildComponent (c);
}

void AP_Layout::buildStrip()
{
    auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel());

    automationButton.setImages (sheet != nullptr ? &sheet->curvePointsIcon : nullptr);
    // JUCE flips the toggle before it calls the listeners, so resized can read the new state from
    // the button itself.
    automationButton.setClickingTogglesState (true);
    const auto purple = juce::Colours::purple;
    automationButton.setColour (juce::TextButton::buttonOnColourId, purple);
    automationButton.setColour (juce::TextButton::textColourOffId, purple);
    automationButton.setColour (juce::TextButton::textColourOnId, purple.withMultipliedLightness (2.0f));
    automationButton.setTooltip ("Automation & Mods");

    const auto star = starImage();
    favouritesButton.setImages (star.get());
    favouritesButton.setClickingTogglesState (true);

    previousButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    previousButton.setToggleState (true, juce::dontSendNotification);
    previousButton.setTooltip ("Previous Preset");
    nextButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    nextButton.setToggleState (true, juce::dontSendNotification);
    nextButton.setTooltip ("Next Preset");

    setIcon (browseButton, sheet != nullptr ? &sheet->searchIcon : nullptr, true);
    browseButton.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    browseButton.setToggleState (true, juce::dontSendNotification);
    browseButton.setTooltip ("Browse presets");

    setIcon (saveButton, sheet != nullptr ? &sheet->newFolderIcon : nullptr, true);
    saveButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    saveButton.setToggleState (true, juce::dontSendNotification);
    saveButton.setTooltip ("Save preset");

    setIcon (refreshButton, sheet != nullptr ? &sheet->loopIcon : nullptr, true);
    refreshButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    refreshButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    refreshButton.setWantsKeyboardFocus (false);
    // The menu opens popups that take the focus (the Colors popup): the button must not take
    // it back when the menu hands the focus round as it closes.
    menuButton.setWantsKeyboardFocus (false);
    refreshButton.setTooltip ("Refresh\nRefresh this preset from the server");

    setIcon (menuButton, sheet != nullptr ? &sheet->menuIcon : nullptr, true);
    menuButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    menuButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::gold.withAlpha (0.0f));
    menuButton.setToggleState (true, juce::dontSendNotification);

    debugButton.setColour (juce::TextButton::buttonColourId, juce::Colours::orange);
    debugButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::orange);

    for (auto* b : std::initializer_list<juce::Button*> { &automationButton, &favouritesButton, &previousButton, &nextButton,
                                                          &browseButton, &saveButton, &refreshButton, &menuButton, &debugButton })
        b->addListener (this);

    // The debug button is left out: layOutStrip adds it when the shared debug switch is on.
    for (auto* c : std::initializer_list<juce::Component*> { &automationButton, &favouritesButton, presetsBox.get(), &previousButton,
                                                             &nextButton, &browseButton, &saveButton, &refreshButton, &menuButton })
        addAndMakeVisible (c);
}

//==============================================================================
void AP_Layout::showLevelMeters (bool in, bool out)
{
    // A meter is made once: asking again keeps it, and passing false does not take it away.
    auto make = [this] (std::unique_ptr<AudioLevelIndicator>& meter, ChannelStripParams& strip, const juce::String& name)
    {
        if (meter != nullptr)
            return;

        meter = std::make_unique<AudioLevelIndicator> (strip, name);
        meter->setBounds (0, 0, 7, 20);
        meter->setVisible (true);
        addBarComponent (meter.get());
    };

    if (in)
        make (inputMeter, processor->getInputStrip(), "In");

    if (out)
        make (outputMeter, processor->getOutputStrip(), "Out");
}

void AP_Layout::setAutomationToolsVisible (bool shouldBeVisible)
{
    automationButton.setVisible (shouldBeVisible);
}

void AP_Layout::setAutomationToolsOpen (bool shouldBeOpen)
{
    // Set without a notification, buttonClicked does not run, so the layout is redone by hand.
    automationButton.setToggleState (shouldBeOpen, juce::dontSendNotification);
    resized();
}

void AP_Layout::addBarComponent (juce::Component* c)
{
    if (c == nullptr)
        return;

    // The list holds plain pointers and does not own them, so a component must still exist when
    // the bar's destructor runs. The order of adding is the order from left to right in the strip.
    barComponents.push_back (c);
    addChildComponent (c);
    resized();
}

//==============================================================================
void AP_Layout::resized()
{
    if (panel == nullptr)
        return;

    if (compactView)
    {
        const auto* parent = getParentComponent();
        panel->setBounds (0, 0, parent != nullptr ? parent->getWidth() : getWidth(), parent != nullptr ? parent->getHeight() : getHeight());
        panel->toFront (false);

        // The panel covers the bar: its controls would only show through the panel's clear
        // parts, over the panel's own controls and text.
        for (auto* child : getChildren())
            if (child != panel.get() && child->isVisible())
            {
                // Only children that were visible are noted. A second pass finds them hidden and
                // adds nothing, and leaving the compact view does not show what was hidden before
                // it.
                hiddenUnderPanel.emplace_back (child);
                child->setVisible (false);
            }

        return;
    }

    // Has to come before the layout below, which decides the visibility of the rows and preset
    // controls afresh; the other way round a closed row could reappear.
    for (auto& child : hiddenUnderPanel)
        if (child != nullptr)
            child->setVisible (true);

    hiddenUnderPanel.clear();
    layOutStrip();

    quickLaunch->setVisible (favouritesButton.getToggleState());

    if (quickLaunch->isVisible())
        quickLaunch->setBounds (inset, stripHeight, getWidth() - 2 * inset, quickLaunchHeight);

    const int panelY = quickLaunch->isVisible() ? quickLaunch->getBottom() + 2 : stripHeight;
    // The panel goes back to its base size even if it was resized; in that case childBoundsChanged
    // has led here.
    panel->setBounds (inset, panelY, (int) baseWidth, (int) baseHeight);

    // With the mod row open, its top is 4 below the panel and the bar ends 2 below the row;
    // closed, the bar ends 2 below the panel.
    int bottom = panel->getBottom() + 2;
    modRow->setVisible (automationButton.getToggleState());

    if (modRow->isVisible())
    {
        modRow->setBounds (inset, bottom + 2, getWidth() - 2 * inset, modRowHeight);
        bottom = modRow->getBottom() + 2;
    }

    const int wantedWidth = panel->getWidth() + 2 * inset;

    // setSize runs this method again when the size changes. Neither wanted value depends on the
    // bar's current size, so the second pass finds them equal and the recursion ends.
    if (getHeight() != bottom || getWidth() != wantedWidth)
        setSize (wantedWidth, bottom);
}

void AP_Layout::layOutStrip()
{
    for (auto* c : std::initializer_list<juce::Component*> { presetsBox.get(), &nextButton, &previousButton, &refreshButton,
                                                             &browseButton, &saveButton, &favouritesButton })
        c->setVisible (presetControlsVisible);

    // The enable switch spans x 4 to 25, so the live switch starts right at its edge and ends at
    // 46. The automation button follows at 62 and the bar components at 91.
    enableButton->setBounds (inset, controlY, controlSize, controlSize);
    liveButton->setBounds (25, controlY, controlSize, controlSize);
    menuButton.setBounds (getWidth() - 25, controlY, controlSize, controlSize);

    // The preset group sits centred; in a narrow editor it moves left, closes its gaps and
    // narrows its box to stay clear of the controls on either side rather than run under them.
    int leftEdge = liveButton->getRight() + 16 + controlSize + 8;

    // The start value is the same 91 at which the loop at the end places the bar components, so
    // adding their widths gives the first free x. Spacing changed in one place has to change in
    // the other.
    for (auto* c : barComponents)
        leftEdge += c->getWidth();

    // The menu button starts 25 from the right, so this edge is the width less 29, or less 159
    // with the tempo widget.
    const int rightEdge = (tempoWidget.isVisible() ? menuButton.getX() - tempoWidth : menuButton.getX()) - 4;
    const auto groupAfterBox = [] (int gap, int favouritesGap) { return controlSize + gap + 3 * controlSize + favouritesGap + controlSize; };
    // Tries the roomy spacing around a centred box 100 wide, where the controls after the box need
    // 117. At a width of 400 without the tempo widget they end at 367, short of 371, and fit; at
    // 380 they would end at 357, past 351, so the tight gaps bring 117 down to 108.
    const bool tight = getWidth() / 2 + 50 + groupAfterBox (4, 8) > rightEdge;
    const int browseGap = tight ? 1 : 4, favouritesGap = tight ? 2 : 8;
    const int afterBox = groupAfterBox (browseGap, favouritesGap);
    // At a width of 340 without tempo widget or bar components, 311 - 91 - 21 - 108 leaves 91 for
    // the box, between the limits of 56 and 100.
    const int boxWidth = juce::jlimit (56, 100, rightEdge - leftEdge - controlSize - afterBox);
    // The centre is only a wish: the right edge pulls the box left, and the left edge has the last
    // word. At 340 the centred x of 120 becomes 112, and the previous button starts at 91.
    const int boxX = juce::jmax (leftEdge + controlSize, juce::jmin (getWidth() / 2 - 50, rightEdge - afterBox - boxWidth));
    presetsBox->setBounds (boxX, controlY, boxWidth, controlSize);
    previousButton.setBounds (presetsBox->getX() - controlSize, controlY, controlSize, controlSize);
    nextButton.setBounds (presetsBox->getRight(), controlY, controlSize, controlSize);
    browseButton.setBounds (nextButton.getRight() + browseGap, controlY, controlSize, controlSize);
    saveButton.setBounds (browseButton.getRight(), controlY, controlSize, controlSize);
    refreshButton.setBounds (saveButton.getRight(), controlY, controlSize, controlSize);
    favouritesButton.setBounds (refreshButton.getRight() + favouritesGap, controlY, controlSize, controlSize);

    if (tempoWidget.isVisible())
        tempoWidget.setBounds (menuButton.getX() - tempoWidth, controlY, tempoWidth, controlSize);

    automationButton.setBounds (liveButton->getRight() + 16, controlY, controlSize, controlSize);

    if (shared->showDebug)
    {
        addAndMakeVisible (debugButton);
        debugButton.setBounds (getWidth() - 40, 30, 35, 21);
        debugButton.setAlwaysOnTop (true);
        panel->resized();
    }

    int x = automationButton.getRight() + 8;

    for (auto* c : barComponents)
    {
        c->setBounds (x, controlY, c->getWidth(), controlSize);
        x = c->getRight();
    }
}

void AP_Layout::childBoundsChanged (juce::Component* child)
{
    // These two push the rest of the bar about when they change. The strip's controls are moved by
    // the layout itself and must not start it again.
    if (child != nullptr && (child == panel.get() || child == quickLaunch.get()))
        resized();
}

//==============================================================================
juce::PopupMenu AP_Layout::createMainMenu()
{
    juce::PopupMenu menu;
    auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel());

    // With an icon, the item shows the text and carries the title as its menu title; without the
    // StyleSheet a plain item shows the title. "Mods" thus reads "Mix Mods" in the first case.
    auto addIconItem = [&] (int id, const juce::String& title, const juce::DrawablePath* icon, const juce::String& text)
    {
        if (sheet != nullptr && icon != nullptr)
            menu.addCustomItem (id, std::make_unique<CustomMenuItem> (*icon, text, false), nullptr, title);
        else
            menu.addItem (id, title);
    };

    addIconItem (1, "Account", sheet != nullptr ? &sheet->homeIcon : nullptr, "My Account");

    if (isStandaloneForm (*processor))
        addIconItem (2, "Audio & Midi", sheet != nullptr ? &sheet->gearIcon : nullptr, "Audio & Midi");

    addIconItem (3, "Colors", sheet != nullptr ? &sheet->colourIcon : nullptr, "Colors");
    addIconItem (4, "Mods", sheet != nullptr ? &sheet->curvePointsIcon : nullptr, "Mix Mods");

    // Only hides the items: the server authorises each action itself.
    if (shared->isDeveloperAccount())
    {
        juce::PopupMenu admin;
        auto colour = findColour (StyleSheet::textColourId);
        admin.addColouredItem (6, "Show Debug", colour);

        // These ids have to stay in one run: handleMenuResult passes the id less 7 on, so 7 to 11
        // become actions 0 to 4.
        for (const auto& [id, text] : { std::pair { 7, "Refresh Current Preset" }, std::pair { 8, "Refresh All Presets" },
                                        std::pair { 9, "Download All Pack Presets" }, std::pair { 10, "Export Current" },
                                        std::pair { 11, "Export All Packs" } })
        {
            colour = colour.withRotatedHue (0.02f);
            admin.addColouredItem (id, text, colour);
        }

        admin.addColouredItem (12, "No Graph Painting", juce::Colours::orange, true, shared->noGraphPainting);
        admin.addColouredItem (13, "No Audio Processing", juce::Colours::orange, true, shared->noAudioProcessing.load());

        std::unique_ptr<juce::Drawable> icon;

        // The menu takes ownership of the drawable, so it gets a copy and the sheet keeps its
        // icon.
        if (sheet != nullptr)
            icon = sheet->slidersIcon.createCopy();

        menu.addSubMenu ("Admin", admin, true, std::move (icon));
    }

    return menu;
}

void AP_Layout::showMainMenu()
{
    createMainMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton), menuResultHandler (*this));
}

std::function<void (int)> AP_Layout::menuResultHandler (AP_Layout& bar)
{
    // The editor may close while the menu is open.
    return [safe = juce::Component::SafePointer<AP_Layout> (&bar)] (int result)
    {
        if (auto* b = safe.getComponent())
            handleMenuResult (result, *b);
    };
}

void AP_Layout::handleMenuResult (int result, AP_Layout& bar)
{
    auto* p = bar.processor;

    switch (result)
    {
        case 1:
            bar.openInOverlay (EditorPanels::createAccountUI (p), "My Account");
            break;

        case 2:
            bar.showAudioSettings();
            break;

        case 3:
        {
            auto* shifter = new ColorShifter (juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::seedColourId).getARGB());
            shifter->setVisible (true);
            bar.addChildComponent (shifter);
            shifter->setBounds (bar.getWidth() / 2 - 75, 0, 150, 150);

            // JUCE expects a component to be on screen when it takes the keyboard focus.
            if (shifter->isShowing())
                shifter->grabKeyboardFocus();
            break;
        }

        case 4:
            bar.setAutomationToolsOpen (true);
            break;

        case 6:
            // When the processor returns no debug component, no window opens and the switch below
            // flips all the same.
            if (std::unique_ptr<juce::Component> debug { p->createDebugComponent() })
                bar.openInOverlay (std::move (debug), "DEBUG");

            bar.shared->showDebug = ! bar.shared->showDebug;
            bar.panel->resized();
            bar.resized();
            break;

        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
            p->runAdminAction (result - 7);
            break;

        case 12:
            bar.shared->noGraphPainting = ! bar.shared->noGraphPainting;
            break;

        case 13:
            bar.shared->noAudioProcessing = ! bar.shared->noAudioProcessing.load();
            break;

        default:
            break;
    }
}

void AP_Layout::showAudioSettings()
{
    // The same test as in the menu, so that a direct call does nothing where a host owns the
    // devices.
    if (! isStandaloneForm (*processor))
        return;

    openInOverlay (std::make_unique<AudioSettingsLayout>(), "Audio & Midi");
}

void AP_Layout::openInOverlay (std::unique_ptr<juce::Component> content, const juce::String& title)
{
    if (content == nullptr)
        return;

    // release hands the content over to the window. The owner is what the editor compares when
    // Escape closes popups, so it is set before the window is shown.
    auto window = std::make_unique<SettingsWindow> (title, content.release(), 1.25f);
    window->setOwner (processor);
    showInOverlay (std::move (window));
}

//==============================================================================
void AP_Layout::buttonClicked (juce::Button* b)
{
    if (b == &automationButton || b == &favouritesButton)
        resized();
    else if (b == &saveButton)
    {
        openInOverlay (EditorPanels::createPresetSavePanel (processor), "Save Preset");
        resized();
    }
    else if (b == &browseButton)
        openInOverlay (EditorPanels::createPresetBrowserLayout (processor), processor->getName() + " Presets");
    else if (b == &nextButton)
        processor->loadNextPreset();
    else if (b == &previousButton)
        processor->loadPreviousPreset();
    else if (b == &refreshButton)
        processor->reloadCurrentPreset();
    else if (b == &menuButton)
        showMainMenu();

    repaint();
}

//==============================================================================
float AP_Layout::sheenAlphaForWidth (int width) noexcept
{
    // The sheen lies over every text of the window: darker than this at its rim, the
    // captions there fall below what reads, wherever the window stands on its screen.
    constexpr float strongest = 0.15f;

    // A width of 650 gives 150 * 0.15 / 300 = 0.075. The ramp starts at 0 and meets 0.15 at 800,
    // so the sheen does not jump while the window is resized.
    if (width >= 800)
        return strongest;

    if (width >= 500)
        return (float) (width - 500) * strongest / 300.0f;

    return 0.0f;
}

juce::Rectangle<int> AP_Layout::lightSourceArea() const
{
    const auto screen = getScreenBounds();

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screen))
        if (! display->totalArea.isEmpty())
            return display->totalArea;

    // No display known: the light comes from the bar's own middle.
    return screen;
}

void AP_Layout::rebuildSheen (float factor)
{
    const int w = juce::jmax (1, (int) ((float) getWidth() * factor));
    const int h = juce::jmax (1, (int) ((float) getHeight() * factor));
    sheenImage = juce::Image (juce::Image::ARGB, w, h, false); // every pixel is written below

    const auto monitor = lightSourceArea().getCentre();
    const auto screen = getScreenBounds().getCentre();
    // The bar's own (untransformed) place: the image is drawn in its local space.
    const auto own = getBounds().getCentre();

    // The light leans towards the middle of the display by half the distance. A bar of 800 by 600
    // at the origin, with its centre 400 left of the display's, gets p1 at (600, 300) and p2 at
    // (1000, 600), both then times the factor.
    const juce::Point<float> p1 (((float) (monitor.x - screen.x) * 0.5f + (float) own.x) * factor,
                                 ((float) (monitor.y - screen.y) * 0.5f + (float) own.y) * factor);
    const auto p2 = p1 + juce::Point<float> ((float) own.x * factor, (float) own.y * factor);

    const auto a = sheenAlphaForWidth (getWidth());
    const auto back = findColour (StyleSheet::backgroundColourId);

    // Radial from p1, with p2 setting the radius. In a bar 800 or wider the alpha passes 0.025
    // halfway and 0.099 at four fifths and reaches 0.15 at the rim; below 500 the rim is clear.
    juce::ColourGradient gradient (juce::Colours::white.withAlpha (0.01f), p1,
                                   back.withAlpha (a).withMultipliedBrightness (0.5f).withRotatedHue (0.1f), p2, true);
    gradient.addColour (0.5, back.withAlpha (0.025f));
    gradient.addColour (0.8, back.withAlpha (a * 0.66f).withRotatedHue (0.05f));

    sheen_light::fillRadial (gradient, sheenImage);

    sheenDirty = false;
    ++sheenBuilds;
}

void AP_Layout::paint (juce::Graphics& g)
{
    // Kept for paintOverChildren and rebuildLight: JUCE calls paint first, so both see the scale
    // of the current pass.
    paintScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    updateShiftedColours();
    g.fillAll (getPaintColours().background);
}

void AP_Layout::paintOverChildren (juce::Graphics& g)
{
    auto& live = processor->getLiveParam();
    auto& enabled = processor->getEnabledParam();
    const bool liveOn = isOn (live);
    const bool enabledOn = isOn (enabled);

    // Switched off, a veil dims the panel: light enough that a text reading at 4.5:1
    // under it still reads at 3:1 through it.
    if (! enabledOn)
    {
        // Starts at 24, just under the strip's buttons, which end at 23, so the enable switch
        // stays undimmed.
        g.setColour (getPaintColours().shadow.withAlpha (switchedOffVeil));
        g.fillRect (0, 24, getWidth(), getHeight() - 24);
    }

    // Live wins over switched off. With neither, the colour is clear and the band below shows
    // nothing.
    const auto c = liveOn ? displayColour (live) : ! enabledOn ? displayColour (enabled) : juce::Colours::transparentBlack;
    const auto glowBottom = (float) liveButton->getBottom() + 11.0f;
    // The live button ends at 23, so the gradient runs from 0 to 34 and holds the full colour from
    // 17 to about 24. The band from 24 to 34 therefore shows just the fade.
    juce::ColourGradient glow (c.withAlpha (0.25f), 0.0f, 0.0f, c.withAlpha (0.0f), 0.0f, glowBottom, false);
    glow.addColour (0.5, c);
    glow.addColour (0.7, c);
    g.setGradientFill (glow);
    g.fillRect (0.0f, (float) liveButton->getBottom() + 1.0f, (float) getWidth(), 10.0f);

    if (liveOn || ! enabledOn)
    {
        // Drawn while the gradient is still the current fill, so the ring shares the glow's
        // colour.
        const auto ring = (liveOn ? liveButton->getBounds() : enableButton->getBounds()).expanded (2).toFloat();
        g.drawRoundedRectangle (ring, 8.0f, 2.25f);
    }

    // From a scale of 2 the sheen is computed at a quarter of the bar's logical size instead of
    // half: 200 pixels across for a bar 800 wide, not 400.
    const float factor = paintScale >= 2.0f ? 0.25f : 0.5f;
    bool rebuilt = false;

    // Only the width is compared; a change of height alone relies on sheenDirty, which the editor
    // sets at the end of its resized.
    if (sheenDirty || ! sheenImage.isValid() || sheenImage.getWidth() != juce::jmax (1, (int) ((float) getWidth() * factor)))
    {
        rebuildSheen (factor);
        rebuilt = true;
    }

    // The light is made at the pixels the bar lands on, so that it is laid 1:1.
    const auto device = frame_blit::deviceAreaOf (g, getLocalBounds());
    const int deviceW = juce::jmax (1, device.isEmpty() ? juce::roundToInt ((float) getWidth() * paintScale) : device.getWidth());
    const int deviceH = juce::jmax (1, device.isEmpty() ? juce::roundToInt ((float) getHeight() * paintScale) : device.getHeight());

    if (rebuilt || ! lightImage.isValid() || lightImage.getWidth() != deviceW || lightImage.getHeight() != deviceH)
        rebuildLight (deviceW, deviceH);

    // Images are drawn with the context's current opacity, so what the painting above left behind
    // is reset.
    g.setOpacity (1.0f);

    if (! device.isEmpty())
        frame_blit::drawAtDevicePosition (g, lightImage, device.getPosition());
    else
        g.drawImageTransformed (lightImage, juce::AffineTransform::scale ((float) getWidth() / (float) deviceW,
                                                                          (float) getHeight() / (float) deviceH));
}

void AP_Layout::rebuildLight (int deviceWidth, int deviceHeight)
{
    // One pass of our own: the framework's stretch and tiled fill cost tens of
    // milliseconds on a large editor each time the window moved.
    // Every pixel is written: an image of the right size is reused, its pages already mapped.
    if (! lightImage.isValid() || lightImage.getWidth() != deviceWidth || lightImage.getHeight() != deviceHeight)
        lightImage = juce::Image (juce::Image::ARGB, deviceWidth, deviceHeight, false);
    // The sheen is first fitted into the bar's local area, then local units are turned into device
    // pixels, so compose works in the light image's own pixels.
    const auto toDevice = juce::AffineTransform::scale ((float) deviceWidth / (float) getWidth(), (float) deviceHeight / (float) getHeight());
    const auto placed = juce::RectanglePlacement (0).appliedTo (sheenImage.getBounds().toFloat(), getLocalBounds().toFloat());
    const auto& grain = shared->grainImage;
    const bool grained = grain.isValid() && paintScale <= 2.5f;

    sheen_light::compose (sheenImage, placed.transformedBy (toDevice), grained ? grain : juce::Image(), (float) deviceWidth / (float) getWidth(),
                          paintScale >= 2.0f ? 0.002f : 0.004f, lightImage);
}

//==============================================================================
void AP_Layout::followState()
{
    auto& live = processor->getLiveParam();
    auto& enabled = processor->getEnabledParam();

    if (isSwitchedOn (live) && glowState != 2)
    {
        glowState = 2;
        repaint();
    }
    else if (! isOn (enabled) && glowState != 1)
    {
        glowState = 1;
        repaint();
    }
    else if (! isSwitchedOn (live) && isOn (enabled) && glowState != 0)
    {
        glowState = 0;
        repaint();
    }

    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    if (auto* top = getTopLevelComponent(); top != nullptr && top != this)
    {
        // rebuildSheen places the light by the window's position on its display, so a moved window
        // makes the sheen stale even though the bar keeps its size.
        const auto at = top->getScreenPosition();

        if (at.x != lastScreenX || at.y != lastScreenY)
        {
            lastScreenX = at.x;
            lastScreenY = at.y;
            sheenDirty = true;
            repaint();
        }
    }
}

//==============================================================================
bool AP_Layout::keyPressed (const juce::KeyPress& key)
{
    return panel != nullptr && panel->keyPressed (key);
}

bool AP_Layout::keyStateChanged (bool isKeyDown)
{
    // While text is typed, key changes neither release mapped parameters nor reach the panel.
    if (dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr)
        return false;

    // JUCE does not say which key changed, so each mapped key that is up is reported as released,
    // also when another key has just gone down. handleKeyPress therefore has to accept a release
    // for a key that was not held.
    for (int i = 0; i < processor->getNumParams(); ++i)
    {
        auto* p = processor->getParam (i);

        if (p == nullptr)
            continue;

        const auto key = p->getMappedKey();

        if (key.isValid() && ! key.isCurrentlyDown())
            p->handleKeyPress (key, false);
    }

    return panel != nullptr && panel->keyStateChanged (isKeyDown);
}
