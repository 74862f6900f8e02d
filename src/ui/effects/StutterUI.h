#pragma once

#include "KnobArray.h"
#include "ui/controls/AudioLevelIndicator.h"
#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/foundation/RefreshClock.h"

class StutterProcessor;

/** The stutter's panel: the recorded measure with the grain on it (also a
    hold-to-stutter pad), the "Thru" and "Stutters" meters, the "Gate" and
    "Dynamics" switches and the grain knobs. */
class StutterUI : public ColorShiftingComponent,
                  public juce::Value::Listener,
                  public juce::Button::Listener,
                  public juce::ChangeListener
{
public:
    /** The measure drawn while it records, with the grain and its play position over
        it. Pressing places the grain (x) and sizes it (height) and switches the effect
        on; with "Live" on, releasing switches it off again. Each tick and paint takes
        one counted handle on the record store. */
    class MeasureViewer : public ColorShiftingComponent, public juce::ChangeListener
    {
    public:
        explicit MeasureViewer (StutterProcessor* processorToShow);
        ~MeasureViewer() override;

        void paint (juce::Graphics&) override;
        void resized() override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { repaint(); }

        /** Draws what was recorded since the last pass into the waveform image (each frame's work). */
        void renderNewSamples();

        const juce::Image& getImage() const noexcept { return image; }
        int getRenderedPosition() const noexcept { return rendered; }

        /** What one pass draws: image columns a to b, ending at sample end; afterwards
            the next pass starts over at the measure's start when restart is set. */
        struct Pass
        {
            bool draws = false;
            int from = 0, end = 0, a = 0, b = 0;
            bool restart = false;
        };
        /** The pass for rendered position r, record position p, measure length n and an
            image w columns wide; nothing when p stands at r or there is less than a sample per column. */
        static Pass planPass (int r, int p, int n, int w) noexcept;

        /** The x positions of boxes every step pixels across a view w wide; none for steps of 4 or less. */
        static juce::Array<float> gridBoxes (float step, int w);

        /** Below these the image keeps its size. */
        static constexpr int minimumImageWidth = 100, minimumImageHeight = 20;

    private:
        StutterProcessor* processor;
        int rendered = 0;
        juce::Image image;
        juce::Point<float> lastPoint;
        MidiParam* positionParam = nullptr;
        MidiParam* sizeParam = nullptr;
        MidiParam* enableParam = nullptr;
        RefreshAttachment refresh;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeasureViewer)
    };

    explicit StutterUI (StutterProcessor* processorToShow);
    ~StutterUI() override;

    void resized() override;
    void valueChanged (juce::Value&) override {}
    void buttonClicked (juce::Button*) override {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    const KnobArray& getKnobs() const noexcept { return knobs; }
    MeasureViewer& getViewer() noexcept { return viewer; }
    AudioLevelIndicator& getThruMeter() noexcept { return thruMeter; }
    AudioLevelIndicator& getStuttersMeter() noexcept { return stuttersMeter; }
    juce::TextButton& getGateButton() noexcept { return gateButton; }
    juce::TextButton& getDynamicsButton() noexcept { return dynamicsButton; }

private:
    /** The switches show the processor's flags. */
    void showFlags();

    KnobArray knobs;
    StutterProcessor* processor;
    AudioLevelIndicator thruMeter, stuttersMeter;
    MeasureViewer viewer;
    juce::TextButton gateButton { "Gate" }, dynamicsButton { "Dynamics" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StutterUI)
};
