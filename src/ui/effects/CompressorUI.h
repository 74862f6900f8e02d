#pragma once

#include "CompHistGraph.h"
#include "EditorViewSettings.h"
#include "QuindleEditor.h"
#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/foundation/RefreshClock.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class AudioLevelIndicator;
class CompressorProcessor;
class ParaFreqGraph;
class QM_Button;
class QM_Slider;
class TransferCurve;

/** The compressor's panel: the level and gain history across the middle, with a
    response view (transfer curve, mode and detector buttons, the time knobs) or an
    input view (detector source, audition, stereo routing, the detector equaliser)
    opened by two toggles, and meters with the gain faders at the sides. The open
    view is kept per effect type. Message thread only; the compressor outlives it. */
class CompressorUI : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    /** A small round lamp that shows a level of the processor, repainted every 50 ms while showing. */
    class ShaperLED : public ColorShiftingComponent
    {
    public:
        explicit ShaperLED (const std::atomic<float>* level);
        ~ShaperLED() override;
        void paint (juce::Graphics& g) override;

    private:
        const std::atomic<float>* const level;
        RefreshAttachment refresh { *this, [this] { repaint(); }, 50 };
    };

    static constexpr int naturalWidth = 715, naturalHeight = 520;

    explicit CompressorUI (CompressorProcessor* compressor);
    ~CompressorUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void updateControls();

    /** Knob of parameter index, null when the processor has no such parameter. */
    QM_Slider* getKnob (int index) const noexcept;
    CompHistGraph& getHistory() noexcept { return history; }
    TransferCurve& getTransferCurve() noexcept { return *transferCurve; }
    AudioLevelIndicator& getInputMeter() noexcept { return *inputMeter; }
    AudioLevelIndicator& getOutputMeter() noexcept { return *outputMeter; }
    juce::DrawableButton& getHistoryToggle() noexcept { return historyToggle; }
    juce::DrawableButton& getResponseToggle() noexcept { return responseToggle; }
    juce::DrawableButton& getInputToggle() noexcept { return inputToggle; }
    QM_Button* getAutoReleaseButton() const noexcept { return autoReleaseButton.get(); }
    QM_Button* getAutoMakeupButton() const noexcept { return autoMakeupButton.get(); }
    QM_Button* getEnableEqButton() const noexcept { return enableEqButton.get(); }
    juce::TextButton& getPeakButton() noexcept { return peakButton; }
    juce::TextButton& getRmsButton() noexcept { return rmsButton; }
    /** 0 Compress, 1 Expand, 2 Up, 3 Down. */
    juce::TextButton& getModeButton (int i) noexcept { return *modeButtons[(size_t) i]; }
    /** Mid row then side row, each "M" then "S". */
    juce::TextButton& getRoutingButton (int i) noexcept { return *routingButtons[(size_t) i]; }
    juce::TextButton& getStereoModeButton() noexcept { return stereoModeButton; }
    juce::TextButton& getAuditionButton() noexcept { return auditionButton; }
    juce::ComboBox& getSourceMenu() noexcept { return sourceMenu; }
    ParaFreqGraph& getEqualiserGraph() noexcept { return *equaliserGraph; }
    QuindleEditor::FilterBandControls& getBandStrip() noexcept { return *bandStrip; }
    ShaperLED& getShaperLED() noexcept { return shaperLED; }

    bool isCompact() const noexcept { return getWidth() < naturalWidth || getHeight() < naturalHeight; }

private:
    // The constructor's steps, in the order the children are added (which is their focus order).
    void makeParts();
    void setUpViewToggles();
    void addKnobs();
    void setUpModeButtons();
    void setUpRoutingButtons();
    void setUpStereoModeButton();
    void setUpMeters();
    void setUpSourceMenu();
    void setUpSwitches();
    void setUpShaperButtons();
    void setUpTriggerButtons();
    void setUpGraphs();

    MidiParam* param (int index);
    void setUpViewToggle (juce::DrawableButton& toggle, const juce::DrawablePath* icon, juce::Colour outline, juce::Colour fillOff, juce::Colour fillOn, juce::Colour outlineOn, juce::Colour back, juce::Colour backOn);
    void setMode (int mode);
    void layoutFull();
    void layoutCompact();
    void placeAutoRelease (const QM_Slider* release);

    CompressorProcessor* const processor;
    EditorViewSettings viewSettings;
    std::vector<std::unique_ptr<QM_Slider>> knobs;
    std::unique_ptr<TransferCurve> transferCurve;
    CompHistGraph history;
    std::unique_ptr<AudioLevelIndicator> inputMeter, outputMeter;
    juce::DrawableButton historyToggle { "history", juce::DrawableButton::ImageFitted },
        responseToggle { "response", juce::DrawableButton::ImageFitted },
        inputToggle { "input", juce::DrawableButton::ImageFitted };
    std::unique_ptr<QM_Button> autoReleaseButton;
    juce::TextButton peakButton { "Peak" }, rmsButton { "Rms" };
    std::unique_ptr<QM_Button> enableEqButton, autoMakeupButton;
    juce::TextButton softButton { "Soft" }, tradButton { "Trad" }, tapeButton { "Tape" };
    std::array<std::unique_ptr<juce::TextButton>, 4> modeButtons;
    std::array<std::unique_ptr<juce::TextButton>, 4> routingButtons;
    juce::TextButton stereoModeButton;
    ShaperLED shaperLED;
    juce::TextButton auditionButton { "audition" };
    juce::ComboBox sourceMenu;
    std::unique_ptr<ParaFreqGraph> equaliserGraph;
    std::unique_ptr<QuindleEditor::FilterBandControls> bandStrip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorUI)
};
