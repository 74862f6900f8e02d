#pragma once

#include "KnobArray.h"
#include "ui/controls/QM_Button.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <memory>

class TransferCurve;
class ZestoraProcessor;

/** The Zestora panel: the embedded graphic equaliser's panel with the limiter and
    filter switches and the "Q" and mix knobs at its right. */
class ZestoraProcessorUI : public ColorShiftingComponent, public juce::Value::Listener
{
public:
    explicit ZestoraProcessorUI (ZestoraProcessor* processorToShow);
    ~ZestoraProcessorUI() override;

    void resized() override;
    void valueChanged (juce::Value&) override {}

    const KnobArray& getKnobs() const noexcept { return knobs; }
    QM_Button& getLimitButton() noexcept { return limitButton; }
    QM_Button& getFilterButton() noexcept { return filterButton; }
    juce::Component& getEqualiserPanel() noexcept { return *equaliserPanel; }
    TransferCurve& getTransferCurve() noexcept { return *transferCurve; }

private:
    ZestoraProcessor* processor;
    KnobArray knobs;
    QM_Button limitButton, filterButton;
    std::unique_ptr<TransferCurve> transferCurve;
    std::unique_ptr<juce::Component> equaliserPanel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZestoraProcessorUI)
};
