#pragma once

#include "modulation/SeqMod.h"
#include "ui/controls/QM_Slider.h"
#include "ui/editor/AutoModUI.h"
#include "ui/foundation/SyncRepaintComponent.h"

class MySharedData;

/** The step sequencer's editor: a graph of the sequence on which the user draws
    step values, over the sequencer's knobs. Message thread. */
class SeqModUI : public AutoModUI
{
public:
    /** The sequence's output curve with the live play position; a press or drag
        draws the step under the mouse (top +1, bottom -1). */
    class ModGraph : public SyncRepaintComponent
    {
    public:
        explicit ModGraph (SeqMod& sequencer);

        /** The step position and value for a mouse position on a w x h graph, clamped to the edges. */
        static juce::Point<float> stepAt (juce::Point<float> mouse, float w, float h) noexcept;

        /** The colour of the play-position dot for the recording and drawing flags. */
        static juce::Colour playDotColour (bool recording, bool drawing) noexcept;

        void drawAtMouse (const juce::MouseEvent&);

        void mouseDown (const juce::MouseEvent& e) override { drawAtMouse (e); }
        void mouseDrag (const juce::MouseEvent& e) override { drawAtMouse (e); }
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        /** Whether the step bars are shown (the mouse is over the graph); tests set it. */
        void setShowsSteps (bool shouldShow) { showSteps = shouldShow; }

    private:
        bool isShowingSteps();

        SeqMod& seqMod;
        bool showSteps = false;
        RefreshAttachment stepRefresh;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModGraph)
    };

    explicit SeqModUI (SeqMod* sequencer);
    ~SeqModUI() override;

    ModGraph& getGraph() noexcept { return graph; }
    QM_Slider& getKnob (const juce::String& parameterName);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    std::shared_ptr<MySharedData> sharedData;
    SeqMod* seqMod;
    QM_Slider steps, shape, amount, dest, length, skew, sync, range;
    ModGraph graph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SeqModUI)
};
