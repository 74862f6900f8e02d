#pragma once

#include "modulation/CurveMod.h"
#include "ui/controls/QM_Slider.h"
#include "ui/editor/AutoModUI.h"
#include "ui/foundation/RefreshClock.h"
#include "ui/graphs/CurveEditor.h"

/** The curve modulator's editor: its curve over the "Rate", "Depth" and "Loop Mode"
    knobs; the play line follows 30 times a second. Message thread. */
class CurveModUI : public AutoModUI
{
public:
    explicit CurveModUI (CurveMod* curveModulator);

    CurveEditor& getEditor() noexcept { return editor; }
    QM_Slider& getKnob (int index) noexcept { return *knobs[(size_t) index]; }

    /** Draws nothing itself: it only passes the strip's colours on to the curve and knobs. */
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void followPlayLine();

    CurveMod* curveMod;
    CurveEditor editor;
    QM_Slider rate, depth, loop;
    std::array<QM_Slider*, 3> knobs { &rate, &depth, &loop };
    float shownPosition = -1.0f;
    RefreshAttachment refresh;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveModUI)
};
