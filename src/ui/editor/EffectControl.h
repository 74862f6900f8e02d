#pragma once

#include "ui/foundation/RefreshClock.h"

#include "EffectSelector.h"
#include "hosting/PluginReferencer.h"
#include "ui/controls/PresetsComboBox.h"
#include "ui/controls/QM_Button.h"
#include "ui/controls/QM_Slider.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <functional>
#include <memory>

class MySharedData;

/** The strip of one effect slot: its chooser and, while the slot holds a plug-in,
    the slot's on/off and live switches, buttons for the plug-in's window and the
    preset browser, the preset box, six knobs on the slot's first six macros and
    a close button. 250 x 180 when made. Message thread only. */
class EffectControl : public ColorShiftingComponent,
                      public juce::ChangeListener
{
public:
    explicit EffectControl (PluginReferencer::Ptr slot);
    ~EffectControl() override;

    static constexpr int numKnobs = 6;

    /** Shows the full strip while the slot holds a plug-in, only the chooser otherwise;
        the knobs of an effect that is switched off are greyed and veiled. */
    void updateLayout();

    /** What "X" does; the strip's own action relayouts it, an owner may replace it (unloading the slot). */
    std::function<void()> onClose;

    /** The cell of knob i of six: three columns and two rows under the top row, whatever the strip's size. */
    static juce::Rectangle<int> knobBounds (int index, int width, int height);

    /** The brightness the panel's colours are drawn with: x1.3 hovered, and then x1.5 while pressed. */
    static float panelBrightness (bool hovered, bool pressed) noexcept;

    /** The strip's rounded panel: fill and 1 px outline, both at the brightness given. */
    static void drawPanel (juce::Graphics&, juce::Rectangle<float> bounds, juce::Colour fill, juce::Colour outline, float brightness);

    EffectSelector& getSelector() noexcept { return *selector; }
    QM_Slider& getKnob (int index) noexcept { return *macroKnobs[index]; }
    QM_Button& getEnableButton() noexcept { return *enableButton; }
    QM_Button& getLiveButton() noexcept { return *liveButton; }
    juce::DrawableButton& getViewButton() noexcept { return viewButton; }
    juce::DrawableButton& getBrowseButton() noexcept { return browseButton; }
    PresetsComboBox& getPresetBox() noexcept { return *presetBox; }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }

    /** Opens the preset browser of the slot's built-in effect; nothing for another maker's plug-in or an empty slot. */
    void browsePresets();

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { updateLayout(); }

    /** Whether the slot's effect is loaded and switched off, as the strip shows it. */
    bool showsSwitchedOff() const noexcept { return switchedOff; }
    /** How much of the shadow colour veils the knobs of a switched-off effect. */
    static constexpr float switchedOffVeil = 0.2f;

private:
    PluginReferencer::Ptr slot;
    std::shared_ptr<MySharedData> sharedData;
    std::unique_ptr<EffectSelector> selector;
    juce::OwnedArray<QM_Slider> macroKnobs;
    std::unique_ptr<QM_Button> enableButton;
    std::unique_ptr<QM_Button> liveButton;
    juce::DrawableButton viewButton { "view", juce::DrawableButton::ImageFitted };
    juce::DrawableButton browseButton { "browse presets", juce::DrawableButton::ImageFitted };
    std::unique_ptr<PresetsComboBox> presetBox;
    juce::TextButton closeButton { "X" };
    std::unique_ptr<juce::Drawable> viewImage, browseImage;
    bool switchedOff = false;
    // A switch set by the host or a preset sends no message: followed while the strip shows.
    RefreshAttachment refresh { *this, [this] { followSwitch(); }, 100 };

    void followSwitch();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectControl)
};
