#pragma once

#include "ui/foundation/RefreshClock.h"

#include "ui/foundation/ColorShiftingComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MySharedData;

/** The beat display: one cell per beat of the shared transport's bar, filled from
    the bar's start up to the current beat, each a little darker and further round
    the colour wheel. Repaints every 50 ms while showing. Message thread only. */
class MetronomeDisplay : public ColorShiftingComponent
{
public:
    MetronomeDisplay();
    ~MetronomeDisplay() override;

    void paint (juce::Graphics&) override;

private:
    std::shared_ptr<MySharedData> shared;
    RefreshAttachment refresh { *this, [this] { repaint(); }, 50 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetronomeDisplay)
};
