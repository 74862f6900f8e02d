#pragma once

#include "FFTGraphView.h"
#include "ui/controls/QM_Slider.h"
#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/foundation/RefreshClock.h"

class MultiBandEQProcessor;

/** The multiband equaliser panel: the output's spectrum over the four band gains. */
class MultiBandEQ_UI : public ColorShiftingComponent
{
public:
    explicit MultiBandEQ_UI (MultiBandEQProcessor* processorToShow);
    ~MultiBandEQ_UI() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The gain slider of band b (0 low .. 3 high, parameters 1 to 4). */
    QM_Slider& getBandSlider (int b) noexcept { return *bandSliders[(size_t) b]; }
    FFTGraphView& getSpectrum() noexcept { return spectrum; }

    /** The spectrum's share of the height; the sliders take the rest. */
    static constexpr float spectrumShare = 0.55f;

private:
    MultiBandEQProcessor* processor;
    std::array<std::unique_ptr<QM_Slider>, 4> bandSliders;
    FFTGraphView spectrum;
    RefreshAttachment refresh { *this, [this] { repaint(); }, 50 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiBandEQ_UI)
};
