#pragma once

#include "CurveGraph.h"
#include "HistoryGraph.h"
#include "KnobArray.h"
#include "LimiterControl.h"
#include "ui/controls/AudioLevelIndicator.h"
#include "ui/controls/QM_Button.h"
#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/foundation/SyncRepaintComponent.h"

#include <array>
#include <memory>
#include <vector>

class TessalineAP;

/** The Tessaline's panel: the spectrum and band strip along the top, the level
    history with the transfer curve laid over its level area, a column with the
    audition switch, the In and Out meters, the make-up switch, Mix and the limiter,
    and two small boxes (detector controls and the morph) that float above the
    graphs and can be dragged about inside the panel. Message thread only; the
    processor outlives the panel. */
class TessalineUI : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    //==============================================================================
    /** The input spectrum as coloured columns on the mel axis, with the processed
        band between the crossovers; its edges and the band itself are dragged. */
    class FFTBand : public SyncRepaintComponent
    {
    public:
        explicit FFTBand (TessalineAP* processorToShow);
        ~FFTBand() override;

        static constexpr int columnWidth = 6;
        static constexpr float edgeGrab = 10.0f, widenPerPixel = 1.0f / 400.0f;

        enum class Grab
        {
            none, lo, hi, band
        };

        /** What a press at x takes hold of, with the edges at lo and hi (pixels). */
        static Grab grabAt (float x, float lo, float hi) noexcept;

        /** The crossovers (normalised) after a drag by (dx, dy) pixels from a press with
            the band at (loStart, hiStart): edges stop minCrossoverDistance apart. */
        static juce::Range<float> dragBand (Grab grab, juce::Range<float> start, juce::Range<float> current, float dx, float dy,
                                            float width) noexcept;

        /** A column's opacity for an analyser value (a log10 magnitude): its level in dB is 20 times it. */
        static float columnAlpha (float logMagnitude) noexcept;

        int getNumColumns() const noexcept { return (int) spectrum.size(); }
        Grab getGrab() const noexcept { return grab; }

        void paint (juce::Graphics&) override;
        void resized() override;
        void mouseMove (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

        void drawFrequencyLine (juce::Graphics&, float frequency, bool labelled);
        void drawFrequencyLabel (juce::Graphics&, float frequency);

    private:
        MidiParam* crossover (int index) const;
        juce::Range<float> currentBand() const;
        void endGestures();

        TessalineAP* const processor;
        std::vector<float> spectrum;
        float loStart = 0.0f, hiStart = 0.0f;
        Grab grab = Grab::none;
        bool gesturesOpen = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTBand)
    };

    //==============================================================================
    /** A small box the user drags about inside the panel; it keeps some of itself in view. */
    class FloatingBox : public ColorShiftingComponent
    {
    public:
        FloatingBox (juce::String title, int width, int height);

        /** How much of a box stays inside its parent while dragged. */
        static constexpr int keptInside = 20;

        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;

    private:
        const juce::String title;
        juce::ComponentDragger dragger;
        juce::ComponentBoundsConstrainer constrainer;
    };

    /** Drive, Attack, Release and Smooth. */
    class ControlContainer : public FloatingBox
    {
    public:
        explicit ControlContainer (TessalineAP* processorToEdit);

        void resized() override;
        QM_Slider* getKnob (int i) const noexcept { return knobs[(size_t) i].get(); }

    private:
        std::array<std::unique_ptr<QM_Slider>, 4> knobs;
    };

    /** The Morph knob, the bank buttons and the morph switch; tells its listeners when a bank is chosen. */
    class MorphContainer : public FloatingBox, public juce::ChangeBroadcaster
    {
    public:
        explicit MorphContainer (TessalineAP* processorToEdit);

        void resized() override;
        /** Shows the state: the switch, and the bank that plays (or is edited, with the morph on). */
        void refresh();
        /** The bank the buttons show: 0 for A, 1 for B. */
        int getBank() const noexcept { return bButton.getToggleState() ? 1 : 0; }

        juce::TextButton& getAButton() noexcept { return aButton; }
        juce::TextButton& getBButton() noexcept { return bButton; }
        juce::DrawableButton& getMorphSwitch() noexcept { return morphSwitch; }
        QM_Slider& getKnob() noexcept { return *knob; }

    private:
        void chooseBank (bool bankB);
        void updateEnablement (bool morphOn);

        TessalineAP* const processor;
        std::unique_ptr<QM_Slider> knob;
        juce::TextButton aButton { "A" }, bButton { "B" };
        juce::DrawableButton morphSwitch { "enabled", juce::DrawableButton::ImageFitted };
    };

    //==============================================================================
    explicit TessalineUI (TessalineAP* processorToEdit);
    ~TessalineUI() override;

    static constexpr int defaultWidth = 700, defaultHeight = 450;
    static constexpr int fullWidth = 700, fullHeight = 400, columnWidth = 60;

    /** Re-reads the processor into the controls; shows the state and never writes it. */
    void refreshControls();

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    CurveGraph& getCurveGraph() noexcept { return curveGraph; }
    HistoryGraph& getHistoryGraph() noexcept { return historyGraph; }
    FFTBand& getBand() noexcept { return band; }
    ControlContainer& getControls() noexcept { return controls; }
    MorphContainer& getMorph() noexcept { return morph; }
    juce::DrawableButton& getAuditionSwitch() noexcept { return audition; }
    AudioLevelIndicator& getInputMeter() noexcept { return inputMeter; }
    AudioLevelIndicator& getOutputMeter() noexcept { return outputMeter; }
    QM_Button& getMakeupSwitch() noexcept { return makeup; }
    LimiterControl& getLimiter() noexcept { return limiter; }
    const KnobArray& getKnobs() const noexcept { return knobs; }

private:
    TessalineAP* const processor;
    CurveGraph curveGraph;
    HistoryGraph historyGraph;
    AudioLevelIndicator inputMeter, outputMeter;
    QM_Button makeup;
    juce::DrawableButton audition { "audition", juce::DrawableButton::ImageFitted };
    juce::DrawablePath auditionOff, auditionOn;
    LimiterControl limiter;
    ControlContainer controls;
    MorphContainer morph;
    FFTBand band;
    KnobArray knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessalineUI)
};
