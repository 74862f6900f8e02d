#pragma once

#include "effects/analysis/FFTProcessor.h"
#include "dsp/SimpleLimiter.h"
#include "processor/InternalPlugin.h"
#include "dsp/filters/CreativeFilter.h"

#include <array>
#include <memory>

/** The ten-band parametric equaliser: every band is a creative filter of any
    model and mode, routed to the left, the right or both channels, run in series
    and followed by a ramped output gain and a peak limiter. Three analysers watch
    the signal before and after the bands for the editor's graph, and the editor
    asks for response curves per band and summed.

    Threads: the audio thread runs the bands; editors change a band's flags (atomics),
    mode and topology (handed to the band at its next block) and compute curves from
    each band's display model, so nothing they do touches a model the audio thread runs.
    The curves are numbers; the editors draw them. */
class QuindleEQAP : public InternalPlugin
{
public:
    QuindleEQAP();
    ~QuindleEQAP() override;

    static constexpr int effectTypeId = 6;
    static constexpr int numBands = 10;
    static constexpr int minCurvePoints = 250;
    static constexpr int maxCurvePoints = 1000;

    const juce::String getName() const override { return "Quindle EQ"; }
    void prepareInternal (double sampleRate, int maxBlock) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    juce::Component* createUI() override;
    juce::AudioProcessorEditor* createEditor() override;

    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;

    //==============================================================================
    // Editor operations (message thread)
    /** A band's response along the curve points: the linear magnitude at each, and where
        the curve moves fast between two points, its extremes there. */
    struct BandResponse
    {
        struct Extremum
        {
            int pointIndex = 0; // the point after the gap
            float minimum = 1.0f, maximum = 0.0f;
            float minimumFrequency = 0.0f, maximumFrequency = 0.0f;
        };

        juce::Array<double> magnitudes;
        juce::Array<Extremum> extrema;
    };

    /** Recomputes the curves of changed bands on 250..1000 points; the response
        version moves when any curve, or what the summed curve takes in, changed. */
    void updateResponseCurves (int numPoints);
    juce::uint32 getResponseVersion() const noexcept { return responseVersion; }
    /** Band i's response (0..9); null outside. Meaningful while the band is set and enabled. */
    const BandResponse* getBandResponse (int band) const noexcept;
    /** Gives the band's four knobs the names, units, ranges and defaults of its model and mode. */
    void relabelBandControls (int band);
    void setBandTopology (int band, int topology);
    void setBandFilterMode (int band, int mode);
    /** Selects a band (-1 none; other indexes outside the bands are ignored); a band
        never placed is placed at 1000 Hz and switched on. */
    void selectBand (int band);
    int getSelectedBand() const noexcept { return selectedBand; }

    /** Band i (0..9); null outside. */
    CreativeFilter* getBand (int index) const noexcept;
    MidiParam& getBandParam (int band, int knob) { return *getParam (2 + 4 * band + knob); }
    int getNumCurvePoints() const noexcept { return curveFrequencies.size(); }
    const juce::Array<double>& getCurveFrequencies() const noexcept { return curveFrequencies; }
    const juce::Array<double>& getSummedMagnitudes() const noexcept { return summedMagnitudes; }

    SimpleLimiter& getLimiter() noexcept { return limiter; }
    FFTProcessor& getInputAnalyser() noexcept { return inputAnalyser; }
    FFTProcessor& getOutputAnalyser() noexcept { return outputAnalyser; }
    FFTProcessor& getDiffAnalyser() noexcept { return diffAnalyser; }

    /** Owners that want no fade-in: the next block starts at the Post Gain's value. */
    void startPostGainAtTarget() noexcept;
    float getLastPostGain() const noexcept { return lastPostGain; }

    /** The on/off switch ("intPlugEnabled"), which an owner may proxy. */
    MidiParam& getEnabledSwitch() noexcept { return getEnabledParam(); }
    /** For owners that only steer by the output (a detector): stereo runs of bands may
        take a faster form whose results differ from the exact ones by rounding. */
    void setBandsMayRound (bool shouldRound) noexcept { bandsMayRound = shouldRound; }
    bool getBandsMayRound() const noexcept { return bandsMayRound; }

    /** Embedded equalisers load no preset of their own. */
    void setLoadsDefaultPreset (bool shouldLoad) noexcept { setUsesDefaultPreset (shouldLoad); }

private:
    float postGainTarget() const noexcept;

    SimpleLimiter limiter;
    float lastPostGain = 0.0f;
    FFTProcessor inputAnalyser, outputAnalyser, diffAnalyser;
    juce::AudioBuffer<float> inputCopy;
    juce::OwnedArray<CreativeFilter> bands;
    juce::Array<double> curveFrequencies, summedMagnitudes;
    std::array<BandResponse, numBands> responses;
    juce::uint32 responseVersion = 0;
    std::array<juce::uint8, numBands> shownRouting {}; // each band's flags when the curves were last made
    int selectedBand = 0;
    bool bandsMayRound = false;
    juce::dsp::ProcessSpec processSpec { 44100.0, 512, 2 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuindleEQAP)
};
