#pragma once

#include "ui/foundation/RefreshClock.h"

#include "ui/foundation/ColorShiftingComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class InternalPlugin;

/** The load meter: a bar and a percentage of the share of its time the processor's
    last block took. It rises at once and falls by 5 % of the difference per paint;
    green, turning red from half load on. Repaints every 100 ms while showing. Message thread only. */
class CPU_Monitor : public ColorShiftingComponent
{
public:
    /** The processor is not owned and must outlive the meter. */
    explicit CPU_Monitor (InternalPlugin& processor);
    /** Reads the load from elsewhere (a value of 0..1). */
    explicit CPU_Monitor (std::function<float()> readLoad);

    float getShownLoad() const noexcept { return shownLoad; }

    void paint (juce::Graphics&) override;

private:
    std::function<float()> readLoad;
    float shownLoad = 0.0f;
    RefreshAttachment refresh { *this, [this] { repaint(); }, 100 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPU_Monitor)
};
