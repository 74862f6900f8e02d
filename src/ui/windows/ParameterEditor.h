#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include "MidiMonitor.h"

#include "parameters/MidiParam.h"

/** A small panel for one parameter: a two-handle slider that sets its current
    range inside the full range, the recent-MIDI monitor, a "learn" button that
    maps the message selected there onto the parameter, and the list of the
    parameter's MIDI mappings, where a click toggles a mapping's fine mode.

    It holds the parameter weakly: a parameter deleted while the editor is open
    closes the editor's window (the editor hides itself). Message thread.
*/
class ParameterEditor : public juce::Component,
                        private juce::Timer
{
public:
    explicit ParameterEditor (MidiParam* param);
    ~ParameterEditor() override;

    /** The list of the parameter's MIDI mappings. */
    class MidiMapUI : public ColorShiftingComponent
    {
    public:
        explicit MidiMapUI (MidiParam* p) : param (p) {}

        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        static constexpr int rowHeight = 22;

    private:
        juce::WeakReference<MidiParam> param;
    };

    void resized() override;

    /** Applies the slider's two handles (proportions of the full range) to the
        parameter's current range; runs on the slider's changes while a mouse button is down. */
    void applyRangeFromSlider();

    /** Maps the monitor's selected message onto the parameter when it is a controller or a note. */
    void learnSelectedMessage();

    MidiParam* getParam() const { return param.get(); }
    juce::Slider& getRangeSlider() noexcept { return rangeSlider; }
    juce::TextButton& getLearnButton() noexcept { return learnButton; }
    MidiMonitor& getMonitor() noexcept { return monitor; }
    MidiMapUI& getMapList() noexcept { return mapList; }

private:
    void timerCallback() override;

    juce::WeakReference<MidiParam> param;
    juce::Slider rangeSlider;
    juce::TextButton learnButton { "learn" };
    MidiMonitor monitor;
    MidiMapUI mapList;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterEditor)
};
