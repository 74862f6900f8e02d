/*
 * Declares a panel that owns its knobs and goniometer but holds the processor through a plain
 * pointer it does not delete.
 */
#pragma once

#include "KnobArray.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <memory>

class Goniometer;
class StereoizerProcessor;

/** The stereoizer panel: a goniometer of the output behind a row of knobs. */
class StereoizerUI : public ColorShiftingComponent
{
public:
    explicit StereoizerUI (StereoizerProcessor* processorToShow);
    /* Defined in the .cpp, where Goniometer is a complete type, as unique_ptr needs to delete it. */
    ~StereoizerUI() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    const KnobArray& getKnobs() const noexcept { return knobs; }
    Goniometer& getGoniometer() noexcept { return *goniometer; }

private:
    StereoizerProcessor* processor;
    KnobArray knobs;
    std::unique_ptr<Goniometer> goniometer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoizerUI)
};
