#pragma once

#include "CompressorDetector.h"
#include "effects/eq/QuindleEQAP.h"
#include "base/AsyncCallback.h"
#include "processor/InternalPlugin.h"
#include "dsp/RmsWindow.h"

#include <atomic>
#include <memory>

class TransferCurve;

/** The compressor effect: compresses or expands, down or up, by a gain that the
    level detector derives from the signal or the side-chain, with pre-gain,
    look-ahead, stereo link, mid/side, an equaliser in the detector path, automatic
    release and make-up, and an audition of the detector signal.

    Threads: the audio thread runs the blocks on buffers sized in prepare (four
    channels of the prepared block). Panels set the mode, mid/side switch, sources
    and audition as atomics; a look-ahead change reaches the host's latency through
    the message thread. */
class CompressorProcessor : public InternalPlugin
{
public:
    CompressorProcessor();
    ~CompressorProcessor() override;

    static constexpr int effectTypeId = 40;

    /** Parameter indexes that owners and panels rely on. */
    enum Param
    {
        enabledIndex = 0, mixIndex, preGainIndex, thresholdIndex, ratioIndex, attackIndex, releaseIndex, kneeIndex,
        lookaheadIndex, postGainIndex, autoMakeupIndex, sidechainIndex, midSideModeIndex, stereoLinkIndex,
        autoReleaseIndex, usePeakIndex, softClipIndex, saturationIndex, tanhSaturationIndex, enableEqIndex, numParams
    };

    /** The make-up gain's ceiling, the top of the PostGain range: +24 dB. */
    static constexpr float maxMakeupGainDb = 24.0f;

    const juce::String getName() const override { return "Compressor"; }
    void prepareInternal (double sampleRate, int maxBlock) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    juce::Component* createUI() override;
    juce::AudioProcessorEditor* createEditor() override;
    /** The compressor's transfer curve display, for the panels that show it (defined beside them). */
    std::unique_ptr<TransferCurve> createTransferCurve();
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;

    //==============================================================================
    /** Fills the detector's gains for the detector buffer (after the detector equaliser). */
    void detectAndComputeGains (const juce::AudioBuffer<float>& detectorBuffer);
    /** The static curve with the current mode: the gain change in dB for a level in dB. */
    float computeReduction (float level, float threshold, float ratio, float kneeHalfWidth, float kneeStart, float kneeEnd) const noexcept;
    /** The gain change in dB for a linear input level with the current Threshold, Ratio and Knee. */
    float getGainReduction (float inputLevel) const;

    void setCompressorMode (int mode) noexcept { compressorMode.store (mode); }
    int getCompressorMode() const noexcept { return compressorMode.load(); }
    void setMidSideMode (bool on) noexcept { midSideMode.store (on); }
    bool getMidSideMode() const noexcept { return midSideMode.load(); }
    /** 0 or 1: that detector channel's gains drive the mid (or side); 2 (and anything else) leaves it. */
    void setMidSource (int source) noexcept { midSource.store (source); }
    void setSideSource (int source) noexcept { sideSource.store (source); }
    int getMidSource() const noexcept { return midSource.load(); }
    int getSideSource() const noexcept { return sideSource.load(); }
    void setAudition (bool on) noexcept { audition.store (on); }
    bool getAudition() const noexcept { return audition.load(); }
    /** History points per second, kept to 20..2000; the audio thread takes it at its next block. */
    void setHistoryZoom (float pointsPerSecond) noexcept;
    float getHistoryZoom() const noexcept { return historyZoom.load(); }
    /** The level the shaper indicator shows (0 = dark). */
    const std::atomic<float>& getShaperLevel() const noexcept { return shaperLevel; }

    QuindleEQAP& getEqualiser() noexcept { return equaliser; }
    const CompressorDetector& getDetector() const noexcept { return detector; }
    /** The look-ahead in samples at the shared rate: how far the output lags the input. */
    int getLookaheadSamples() const noexcept { return lookaheadSamples(); }
    /** The latency the look-ahead asks for, before the message thread reports it. */
    int getWantedLatency() const noexcept { return wantedLatency.load(); }
    float getMakeupGain() const noexcept { return makeup.getCurrentValue(); }

    LockFreeQueue::Ptr inputHistoryQueue, outputHistoryQueue;

private:
    // The steps of a block, in order.
    /** The detector's two channels from the source: mid and side, or left and right
        drawn together by "Stereo Link". */
    void fillDetector (const juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& detectorBuffer, int sourceLeft, int sourceRight);
    /** The detector's gains onto the delayed signal, on left and right or on mid and side. */
    void applyGains (juce::AudioBuffer<float>& buffer);
    /** The history's input and output levels, while the transport plays. */
    void pushHistoryLevels (const juce::AudioBuffer<float>& buffer, int readPos);
    /** The make-up gain: followed from the levels, or "PostGain". */
    void applyMakeup (juce::AudioBuffer<float>& buffer, int source, bool autoMakeup);

    int lookaheadSamples() const noexcept;
    int makeupPeriod() const noexcept;
    float paramValue (int index) const noexcept;
    MidiParam& enabledSwitch() noexcept { return getEnabledParam(); }

    QuindleEQAP equaliser;
    CompressorDetector detector;
    juce::AudioBuffer<float> ring, detectorStorage, delayedStorage, midSideStorage;
    int ringWritePos = 0;
    // History levels: the RMS over the last two points' worth of samples, from the sums of
    // squares of the point being measured and the one before, so a zoom change needs no buffer.
    struct PointSums
    {
        double current = 0.0, previous = 0.0;
    };
    PointSums inputSums, outputSums;
    int meterCounter = 0;
    // The automatic make-up's measuring period (10 ms): samples taken and the sums of squares
    // of the source before any gain and of the output before the make-up.
    int makeupCount = 0;
    double makeupInput = 0.0, makeupOutput = 0.0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> makeup { 0.0f };

    std::atomic<int> compressorMode { 0 }, midSource { 0 }, sideSource { 2 };
    std::atomic<bool> midSideMode { false }, audition { false };
    std::atomic<float> historyZoom { 100.0f }, shaperLevel { 0.0f };

    std::atomic<int> wantedLatency { 0 };
    AsyncCallback latencyUpdate { [this]
                                  {
                                      setLatencySamples (wantedLatency.load());
                                      sendChangeMessage();
                                  } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorProcessor)
};
