#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include "QuindleEditor.h"
#include "ui/controls/QM_ComboBox.h"
#include "ui/controls/QM_IconComboBox.h"

#include <array>
#include <memory>

class CreativeFilter;
class StyleSheet;

/** A small floating panel for the equaliser's selected band: on/off, filter model,
    filter mode, channels, delete, and the band's four knobs. Its own look and feel
    takes the band's colour. The user can drag it about inside its parent. Message
    thread only; does nothing while the equaliser has no selected band. */
class QuindleEditor::FilterBandControls : public ColorShiftingComponent,
                                          public juce::ChangeListener
{
public:
    /** Shows which channels the band runs on: 0 left, 1 right, 2 both. */
    class ChannelModeButton : public KeepsPaintColours<juce::TextButton>
    {
    public:
        ChannelModeButton();
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

        int mode = 2;
    };

    /** The filter modes of the band's model, rebuilt whenever the model changes. */
    class ModeCombo : public QM_IconComboBox
    {
    public:
        ModeCombo();
        /** Replaces the items: the three morph sets, or the seven plain modes. */
        void fill (bool morphing);
        int getSelectedId() const { return juce::isPositiveAndBelow (selectedIndex, ids.size()) ? ids[selectedIndex] : 0; }
        /** Selects the item of id without telling anyone; false when there is none. */
        bool selectIdQuietly (int id);
    };

    explicit FilterBandControls (QuindleEQAP* equaliser);
    ~FilterBandControls() override;

    /** Shows the selected band: colours, toggles, model, mode, channels and knobs. */
    void refreshFromBand();
    /** Fills the mode choices for the shown model and keeps the band's mode among them. */
    void rebuildModeChoices();

    void changeListenerCallback (juce::ChangeBroadcaster*) override { refreshFromBand(); }
    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;

    /** A topology whose models morph between modes (those give the three morph sets). */
    static bool isMorphingTopology (int topologyIndex);
    /** The model list: (text, item id), the band's topology index being id - 1. */
    static const std::array<std::pair<const char*, int>, 12>& getModels();

    QM_Slider& getKnob (int i) noexcept { return *knobs[(size_t) i]; }
    juce::DrawableButton& getEnableButton() noexcept { return enableButton; }
    ModeCombo& getModeCombo() noexcept { return modeCombo; }
    QM_ComboBox& getTopologyCombo() noexcept { return topologyCombo; }
    ChannelModeButton& getChannelModeButton() noexcept { return channelModeButton; }
    juce::TextButton& getDeleteButton() noexcept { return deleteButton; }
    StyleSheet& getStyleSheet() noexcept { return *styleSheet; }

    static constexpr int panelWidth = 220, panelHeight = 80;

private:
    CreativeFilter* selectedFilter() const;
    void recomputeCurves (int width);
    void recomputeAtSummedWidth();

    std::unique_ptr<StyleSheet> styleSheet;
    QuindleEQAP* const processor;
    std::array<std::unique_ptr<QM_Slider>, 4> knobs;
    juce::DrawableButton enableButton { "enable", juce::DrawableButton::ImageFitted };
    ModeCombo modeCombo;
    QM_ComboBox topologyCombo { "topology", nullptr };
    int shownTopology = -1;
    juce::Colour shownSeed;
    ChannelModeButton channelModeButton;
    juce::TextButton deleteButton { "X" };
    juce::ComponentDragger dragger;
    juce::ComponentBoundsConstrainer constrainer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterBandControls)
};
