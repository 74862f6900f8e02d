#pragma once

#include "BandedAudioLevelIndicators.h"
#include "ui/controls/QM_Slider.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <memory>

class MBandCompressorProcessor;

/** The compact multiband compressor panel: three mix knobs beside the band meter.
    Its processor sizes it. */
class MBandCompressorUI : public ColorShiftingComponent
{
public:
    explicit MBandCompressorUI (MBandCompressorProcessor* processorToShow);
    ~MBandCompressorUI() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The knobs of parameters 1, 2 and 4, in that order. */
    QM_Slider& getKnob (int i) noexcept { return *knobs[(size_t) i]; }
    BandedAudioLevelIndicators& getBandMeter() noexcept { return *bandMeter; }

    static constexpr int knobParameters[3] = { 1, 2, 4 };

private:
    MBandCompressorProcessor* processor;
    std::unique_ptr<BandedAudioLevelIndicators> bandMeter;
    std::array<std::unique_ptr<QM_Slider>, 3> knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MBandCompressorUI)
};
