#pragma once

#include "ui/editor/MetronomeWidget.h"
#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/foundation/RefreshClock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

class AudioLevelIndicator;
class CPU_Monitor;
class InternalPlugin;
class MySharedData;
class NotificationScreen;
class PresetQuickLaunch;
class PresetsComboBox;
class QM_Button;

/** The frame of every editor: the 25-pixel strip at the top (enable and "Live",
    modulation tools, preset navigation, favourites, menu), the row of quick-launch
    presets, the processor's panel (owned) and the modulation row. It dims the
    panel while the processor is off, glows under the strip, and lays a cached
    light sheen over everything. The editor shell scales it as a whole.
    Message thread only.
*/
class AP_Layout : public ColorShiftingComponent,
                  public juce::Button::Listener
{
public:
    /** Takes ownership of the panel, which must already have its size. */
    AP_Layout (juce::Component* panel, juce::AudioPluginInstance* processor);
    ~AP_Layout() override;

    static constexpr int stripHeight = 25;
    static constexpr int quickLaunchHeight = 35;
    static constexpr int modRowHeight = 150;

    /** Creates the "In" and "Out" meters asked for that do not exist yet, in the strip. */
    void showLevelMeters (bool in, bool out);
    void setAutomationToolsVisible (bool shouldBeVisible);
    void setAutomationToolsOpen (bool shouldBeOpen);
    /** Appends a component (not owned) to the strip after the modulation tools, at its own width. */
    void addBarComponent (juce::Component* c);

    /** The main menu as it opens now: items 1..4, and the "Admin" sub-menu (6..13)
        for a developer account. */
    juce::PopupMenu createMainMenu();
    /** Opens the main menu asynchronously on the "menu" button. */
    void showMainMenu();
    /** Carries a menu answer to the bar if it still exists; an answer for a gone bar is dropped. */
    static std::function<void (int)> menuResultHandler (AP_Layout& bar);
    static void handleMenuResult (int result, AP_Layout& bar);
    /** Shows the device selector on an overlay, for the standalone form only. */
    void showAudioSettings();

    /** How strongly the veil over a switched-off processor's panel dims it. */
    static constexpr float switchedOffVeil = 0.2f;

    /** The coloured part of the sheen's alpha for a bar of the given width. */
    static float sheenAlphaForWidth (int width) noexcept;

    InternalPlugin* getProcessor() const noexcept { return processor; }
    juce::Component* getPanel() const noexcept { return panel.get(); }
    juce::Component* getModRow() const noexcept { return modRow.get(); }
    PresetQuickLaunch& getQuickLaunch() noexcept { return *quickLaunch; }
    QM_Button& getEnableButton() noexcept { return *enableButton; }
    QM_Button& getLiveButton() noexcept { return *liveButton; }
    MetronomeWidget& getTempoWidget() noexcept { return tempoWidget; }
    juce::DrawableButton& getAutomationButton() noexcept { return automationButton; }
    juce::DrawableButton& getFavouritesButton() noexcept { return favouritesButton; }
    juce::DrawableButton& getMenuButton() noexcept { return menuButton; }
    juce::DrawableButton& getSaveButton() noexcept { return saveButton; }
    juce::DrawableButton& getBrowseButton() noexcept { return browseButton; }
    juce::TextButton& getDebugButton() noexcept { return debugButton; }
    AudioLevelIndicator* getInputMeter() const noexcept { return inputMeter.get(); }
    AudioLevelIndicator* getOutputMeter() const noexcept { return outputMeter.get(); }
    const std::vector<juce::Component*>& getBarComponents() const noexcept { return barComponents; }
    float getBaseWidth() const noexcept { return baseWidth; }
    float getBaseHeight() const noexcept { return baseHeight; }
    const juce::Image& getSheenImage() const noexcept { return sheenImage; }
    int getSheenBuilds() const noexcept { return sheenBuilds; }

    /** Set and cleared by the editor shell: the panel then covers the whole editor. */
    bool compactView = false;
    /** The bar's controls hidden while the panel covers the editor, shown again after. */
    std::vector<juce::Component::SafePointer<juce::Component>> hiddenUnderPanel;
    /** Set by the shell on every resize so that the sheen is rebuilt at the next paint. */
    bool sheenDirty = true;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;
    void buttonClicked (juce::Button*) override;
    /** Follows the processor's switches (the glow) and the window's place on screen (the sheen). */
    void followState();

private:
    void buildStrip();
    void layOutStrip();
    void rebuildSheen (float factor);
    void rebuildLight (int deviceWidth, int deviceHeight);
    /** The area the sheen's light comes from: the bar's monitor, or its own middle when no display is known. */
    juce::Rectangle<int> lightSourceArea() const;
    void openInOverlay (std::unique_ptr<juce::Component> content, const juce::String& title);

    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<juce::Component> panel;
    std::unique_ptr<NotificationScreen> notificationScreen;
    MetronomeWidget tempoWidget;
    std::unique_ptr<CPU_Monitor> cpuMonitor;
    std::unique_ptr<QM_Button> enableButton, liveButton;
    std::unique_ptr<AudioLevelIndicator> inputMeter, outputMeter;
    std::unique_ptr<juce::Component> modRow;
    juce::DrawableButton automationButton { "Automation Tools", juce::DrawableButton::ImageFitted };
    std::unique_ptr<PresetQuickLaunch> quickLaunch;
    juce::DrawableButton favouritesButton { "favorites", juce::DrawableButton::ImageFitted };
    std::vector<juce::Component*> barComponents;
    InternalPlugin* processor = nullptr;
    bool presetControlsVisible = true;
    int glowState = 0;
    std::unique_ptr<PresetsComboBox> presetsBox;
    juce::TextButton nextButton { ">" }, previousButton { "<" };
    juce::DrawableButton menuButton { "menu", juce::DrawableButton::ImageFitted },
        saveButton { "save program", juce::DrawableButton::ImageFitted },
        browseButton { "browse presets", juce::DrawableButton::ImageFitted },
        refreshButton { "Refresh", juce::DrawableButton::ImageFitted };
    juce::Image sheenImage;
    int lastScreenX = 0, lastScreenY = 0;
    float paintScale = 1.0f;
    juce::TextButton debugButton { "DEBUG" };
    float baseWidth = 300.0f, baseHeight = 200.0f;
    juce::TooltipWindow tooltipWindow { nullptr, 700 };
    int sheenBuilds = 0;
    /** The sheen at full size with the grain over it, in device pixels: drawn
        unscaled, so a repaint costs one blend instead of a scaled image and a tiled fill. */
    juce::Image lightImage;
    RefreshAttachment refresh { *this, [this] { followState(); }, 100 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Layout)
};
