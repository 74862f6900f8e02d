#pragma once

#include "KnobArray.h"
#include "OscScope.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <memory>

class OverdriveProcessor;
class TransferCurve;

/** The Fuzzwhorl panel in three labelled sections: the output scope over the
    distortion knobs, the embedded tone equaliser's panel, and the compressor's
    transfer curve framed by its bars; the drive bar runs down the left edge. */
class OverdriveUI : public ColorShiftingComponent, public juce::Value::Listener
{
public:
    explicit OverdriveUI (OverdriveProcessor* processorToShow);
    ~OverdriveUI() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void valueChanged (juce::Value&) override {}

    const KnobArray& getKnobs() const noexcept { return knobs; }
    OscScope& getScope() noexcept { return scope; }
    juce::Component& getEqualiserPanel() noexcept { return *equaliserPanel; }
    TransferCurve& getTransferCurve() noexcept { return *transferCurve; }

    static constexpr int labelHeight = 10;

private:
    OverdriveProcessor* processor;
    KnobArray knobs;
    OscScope scope;
    std::unique_ptr<TransferCurve> transferCurve;
    std::unique_ptr<juce::Component> equaliserPanel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverdriveUI)
};
