#pragma once

#include "effects/analysis/FFTProcessor.h"
#include "dsp/SimpleLimiter.h"
#include "TessalineContour.h"
#include "base/AsyncCallback.h"
#include "processor/InternalPlugin.h"
#include "base/LockFreeQueue.h"
#include "effects/eq/TessalineBandSplit.h"

#include <array>
#include <atomic>
#include <vector>

/** A band dynamics processor driven by a drawn transfer curve: the stereo input
    is split at two crossovers, the middle band's level is followed and turned into
    a gain by the curve (a morph between point banks A and B), and the two outside
    bands are added back unless band-only listening is on. Pre-gain, drive, manual
    or automatic make-up and a limiter complete the chain.

    Threads: the audio thread runs on buffers sized in prepare (longer blocks run in
    pieces), reads the curves through published tables and atomic mirrors of the
    editor's switches, and writes the five display queues as their only producer.
    The point banks are touched only off the audio thread, under their locks. */
class TessalineAP : public InternalPlugin
{
public:
    TessalineAP();
    ~TessalineAP() override;

    static constexpr int effectTypeId = 19;

    enum Param
    {
        enabledIndex = 0, mixIndex, preGainIndex, loCrossoverIndex, hiCrossoverIndex, morphIndex, driveIndex,
        attackIndex, releaseIndex, smoothIndex, postGainIndex, autoMakeupIndex, autoReleaseIndex, usePeakIndex, numParams
    };

    /** The automatic make-up's ceiling, the top of the PostGain range. */
    static constexpr float maxMakeupGainDb = 24.0f;
    /** How close (normalised) the crossovers may come. */
    static constexpr float minCrossoverDistance = 0.01f;

    const juce::String getName() const override { return "Tessaline"; }
    void prepareInternal (double sampleRate, int maxBlockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    juce::Component* createUI() override;
    /** The editor in the effect's own palette: the default look and feel takes an olive seed, darkened. */
    juce::AudioProcessorEditor* createEditor() override;
    static juce::Colour getSeedColour() { return juce::Colour (0xff808000).withBrightness (0.1f); }
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    //==============================================================================
    /** The curve model: banks, their locks and tables. */
    TessalineContour& getContour() noexcept { return contour; }
    float evaluateBank (float x, int bank) const { return contour.evaluateBank (x, bank); }
    float getCurveGainDb (float level, float morph) const { return contour.getCurveGainDb (level, morph); }
    void refillCurveTable (int bank) { contour.refillCurveTable (bank); }

    void setBandOnly (bool on) noexcept { bandOnly.store (on); }
    bool getBandOnly() const noexcept { return bandOnly.load(); }
    /** History resolution, kept to 20..2000 values per second-equivalent. */
    void setHistoryPoints (float points) noexcept;
    float getHistoryPoints() const noexcept { return historyPoints.load(); }
    /** Message thread: the editor's bank switch ("bankB" of the state tree). */
    void setBankB (bool useBankB);
    /** The morph value the next block uses. */
    float getMorph() const noexcept;

    SimpleLimiter& getLimiter() noexcept { return limiter; }
    FFTProcessor& getAnalyser() noexcept { return analyser; }
    float getInputLevel (int channel) const noexcept { return inputLevels[(size_t) (channel & 1)].load(); }
    float getMakeupTarget() const noexcept { return outputGain.getTargetValue(); }
    /** The crossovers (Hz) the filters were last designed for. */
    float getDesignedLo() const noexcept { return cachedLo; }
    float getDesignedHi() const noexcept { return cachedHi; }
    int getNumCrossoverCorrections() const noexcept { return crossoverCorrections.load(); }

    LockFreeQueue::Ptr inputHistoryQueue, outputHistoryQueue, gainHistoryQueue, detectorQueue, curveOutQueue;

private:
    float paramValue (int index) const noexcept;
    MidiParam* param (int index) const noexcept { return getPublishedParams()[index]; }
    void updateCrossovers() noexcept;
    /** Message thread: keeps the stored Lo a little below Hi after movedIndex was set to movedValue. */
    void correctCrossovers (int movedIndex, float movedValue);
    void correctMovedCrossover();
    void processPiece (juce::AudioBuffer<float>& buffer, int n, bool playing) noexcept;
    void detectAndComputeGains (int channels, int n, bool playing) noexcept;
    void takeLevelHistory (const juce::AudioBuffer<float>& block, int n) noexcept;
    void refreshBankMirror();

    /** A window of the last L samples of up to maxLength, read as RMS; never allocates after prepare. */
    struct HistoryWindow
    {
        std::vector<float> ring;
        int write = 0, length = 1;

        void prepare (int maxLength);
        void setLength (int newLength) noexcept { length = juce::jlimit (1, (int) ring.size(), newLength); }
        void push (float x) noexcept;
        float getRms() const noexcept;
    };

    /** The detector's few-sample window (4 at 44.1 and 48 kHz): its RMS and peak each sample. */
    struct DetectorWindow
    {
        static constexpr int maxLength = 64;
        std::array<float, maxLength> ring {};
        int length = 1, write = 0;

        void setLength (int newLength) noexcept;
        void push (float x) noexcept
        {
            ring[(size_t) write] = x;
            write = write + 1 == length ? 0 : write + 1;
        }
        void read (float& rms, float& peak) const noexcept
        {
            float sum = 0.0f, top = 0.0f;

            for (int i = 0; i < length; ++i)
            {
                const float v = ring[(size_t) i];
                sum += v * v;
                top = juce::jmax (top, std::abs (v));
            }

            rms = std::sqrt (sum / (float) length);
            peak = top;
        }
    };

    juce::AudioBuffer<float> outsideBands;
    FFTProcessor analyser;
    TessalineBandSplit split;
    float cachedLo = 0.0f, cachedHi = 0.0f;
    SimpleLimiter limiter;
    TessalineContour contour;
    TessalineContour::BlendedCurve curve;
    int historyCounter = 0;
    HistoryWindow inputHistory, outputHistory;
    int detectorCounter = 0;
    std::array<DetectorWindow, 2> detectorWindows;
    std::array<float, 2> smoothedGain { 0.0f, 0.0f };
    std::array<std::vector<float>, 2> gains;
    std::array<std::vector<float>, 2> envelopes;
    std::array<float, 2> envelope { 0.0f, 0.0f };
    std::array<float, 2> autoReleaseCoef { 0.0f, 0.0f }; // the last release read from the signal, 0 for none
    // The automatic make-up's measuring period: samples taken and the sums of squares of the
    // band input and the output, per channel.
    int makeupCount = 0;
    std::array<double, 2> makeupInput {}, makeupOutput {};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> preGain { 0.0f }, drive { 0.0f }, outputGain { 0.0f };
    juce::AudioBuffer<float> inputCopy, work;
    std::atomic<bool> bandOnly { false };
    std::atomic<float> historyPoints { 600.0f };
    std::atomic<bool> bankBMirror { false };
    bool useMidSideMode = false;
    int midCompBy = 0, sideCompBy = 2;
    std::array<std::atomic<float>, 2> inputLevels {};
    double processorRate = 44100.0;

    std::atomic<bool> inCrossoverListener { false };
    AsyncCallback changed { [this] { sendChangeMessage(); } };
    std::atomic<int> crossoverCorrections { 0 };
    std::atomic<int> movedCrossover { -1 }; // the crossover automation moved off the message thread
    AsyncCallback crossoverCheck { [this] { correctMovedCrossover(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessalineAP)
};
