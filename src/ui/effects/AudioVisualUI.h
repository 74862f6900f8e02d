#pragma once

#include "FFTGraphView.h"
#include "OscScope.h"
#include "Spectrogram.h"
#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/foundation/RefreshClock.h"

#include <optional>

class AudioVisualAP;

/** The analyser panel: one area showing, as its small chooser says, the output's
    oscilloscope ("Input"), the spectrum ("FFT") or one measure of spectral history
    ("Histogram"). The spectrum is drawn by the panel itself, so the panel repaints
    30 times a second while it is chosen (and showing). */
class AudioVisualUI : public ColorShiftingComponent,
                      public juce::ChangeListener
{
public:
    explicit AudioVisualUI (AudioVisualAP* processorToShow);
    ~AudioVisualUI() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override {}
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Shows the view of the chosen id (1 scope, 2 spectrum, 3 history). */
    void applySelection();

    juce::ComboBox& getViewSelector() noexcept { return viewSelector; }
    OscScope& getScope() noexcept { return scope; }
    Spectrogram& getSpectrogram() noexcept { return *spectrogram; }
    /** How often the panel has painted itself. */
    int getNumPaints() const noexcept { return numPaints; }

    static constexpr int defaultWidth = 600, defaultHeight = 300;
    static constexpr int spectrumRepaintHz = 30;

private:
    /** The selector's width that shows its longest view name whole. */
    int widestViewNameBox();

    AudioVisualAP* processor;
    FFTGraphView spectrumView;
    OscScope scope;
    std::unique_ptr<Spectrogram> spectrogram;
    juce::ComboBox viewSelector { {} };
    int numPaints = 0;
    std::optional<RefreshAttachment> spectrumRefresh;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioVisualUI)
};
