#pragma once

#include "parameters/MidiParam.h"
#include "ui/controls/AudioLevelIndicator.h"
#include "ui/controls/QM_Button.h"
#include "ui/controls/QM_Slider.h"
#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/foundation/RefreshClock.h"

#include <memory>

class BrindlexProcessor;
class MySharedData;

/** The "Mix" page of the main panel: the mix, fade and makeup knobs, the output
    meter, the shared transport's tempo with tap tempo and, in the plug-in forms,
    "Sync" to follow the host's tempo, and the pad's X, Y and Engage controls.
    Message thread only. */
class MixControls : public ColorShiftingComponent,
                    public juce::ChangeListener
{
public:
    static constexpr float minBpm = 60.0f, maxBpm = 240.0f;
    static constexpr double minTapBpm = 20.0, maxTapBpm = 300.0;

    explicit MixControls (BrindlexProcessor* processor);
    ~MixControls() override;

    /** One press of "Tap" at nowMs (high-resolution milliseconds): the second of two sets the tempo. */
    void tap (double nowMs);
    /** The tempo two taps deltaMs apart give, clamped to 20..300. */
    static double tapTempo (double deltaMs) noexcept;
    /** The tempo as the page shows it: one decimal. */
    static juce::String tempoText (double bpm);
    /** The transport's tempo now (120 when it has none). */
    double getTransportBpm() const;
    bool isStandaloneForm() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    /** Every 100 ms while showing: with "Sync" on the knob follows the transport's tempo,
        and the tempo shown is redrawn when it changed. */
    void followTransport();
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    MidiParam& getBpmParam() noexcept { return bpmParam; }
    QM_Slider& getBpmKnob() noexcept { return *bpmKnob; }
    juce::TextButton& getTapButton() noexcept { return tapButton; }
    juce::TextButton& getSyncButton() noexcept { return syncButton; }

private:
    void syncClicked();
    /** Shows the transport's tempo on the knob without taking it for a change by the user. */
    void showTransportTempo();
    void updateEnablement();
    juce::Rectangle<int> tempoBox() const;

    BrindlexProcessor* processor;
    MidiParam bpmParam { "BPM", { 0.0f, 1.0f } };
    std::unique_ptr<QM_Slider> bpmKnob, makeupKnob, fadeKnob;
    juce::TextButton tapButton { "Tap" }, syncButton { "Sync" };
    std::shared_ptr<MySharedData> sharedData;
    std::unique_ptr<QM_Slider> mixKnob;
    std::unique_ptr<QM_Button> engageButton;
    std::unique_ptr<QM_Slider> xKnob, yKnob;
    double lastTapTime = 0.0;
    std::unique_ptr<AudioLevelIndicator> outMeter;
    float ownBpm = -1.0f; // the tempo the page itself last put on the knob
    juce::String shownTempo;
    RefreshAttachment refresh { *this, [this] { followTransport(); }, 100 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixControls)
};
