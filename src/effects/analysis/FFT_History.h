#pragma once

#include "FFTProcessor.h"

#include <atomic>
#include <complex>
#include <memory>
#include <vector>

/** Per-bin values of one analysis frame. */
struct BinRecord
{
    float magnitude = 0.0f;
    float phase = 0.0f;           // radians, atan2
    float magnitudeChange = 0.0f; // against the previous frame
    float phaseAdvance = 0.0f;    // radians, 0 .. 2 pi
    float phaseDeviation = 0.0f;  // from the advance a bin-centred sine would have, in units of pi
};

/** One analysis frame of size N: its spectrum, bins, display-axis bands and cepstrum. */
class FFTFrame
{
public:
    static constexpr int numCoefficients = 64;

    FFTFrame (int size, int numBands) { resize (size, numBands); }

    /** Sizes the arrays for N bins and the band count, then resets. */
    void resize (int size, int numBands);
    /** Zeroes the spectrum. */
    void reset();
    /** melChange = melBands minus previous's melBands, when both have as many bands. */
    void computeMelChange (const FFTFrame& previous);

    std::vector<std::complex<float>> frameSpectrum;
    std::vector<float> melBands, melChange, bandPhases;
    std::vector<float> mfcc;
    std::vector<BinRecord> bins;

    JUCE_DECLARE_NON_COPYABLE (FFTFrame)
};

/** A spectral picture of the current measure: 128 frames, one per 1/128 of a
    measure, filled by the thread "Frame Allocator" from the measure ring of a
    source analyser as the shared transport moves through the measure.

    The history has its own transform engine and buffers. It only reads the
    source's ring; it never clears or rewinds it but asks the audio thread to.
    Readers (a spectrogram) hold the frame-list lock while they read frames. */
class FFT_History : public juce::ChangeListener,
                    public juce::Thread
{
public:
    static constexpr int numFrames = 128;
    static constexpr int numBands = 128;
    static constexpr int cepstrumSize = 2 * numBands;

    explicit FFT_History (FFTProcessor& source);
    ~FFT_History() override;

    /** The source changed its FFT size: the thread restarts and rebuilds the frames. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void run() override;

    //==============================================================================
    // Reader view
    const juce::CriticalSection& getFrameLock() const noexcept { return frameLock; }
    /** With the frame-list lock held. */
    int getNumFrames() const noexcept { return frames.size(); }
    /** With the frame-list lock held. */
    const FFTFrame* getFrame (int index) const noexcept { return frames[index]; }
    /** The next frame to analyse. */
    int getCurrentFrame() const noexcept { return currentFrame.load(); }
    /** The transform size of the analyser the history reads. */
    int getSourceFFTSize() const noexcept { return source.getFFTSize(); }

    //==============================================================================
    // Steps of the analysis, on the history's thread (public for measurement)
    /** Sizes 128 frames for the source's current N and the engine to match. */
    void rebuildFrames();
    /** Follows the shared transport: analyses every frame up to its position whose audio is in the ring. */
    void catchUp();
    /** Analyses frame k from the ring; nothing when the frames await a rebuild. */
    void analyseFrame (int k);

    /** Windowed transform of N samples (mono mix of the ring from start, wrapping) into frame. */
    void captureFrame (const FFTProcessor::MeasureRing& ring, int start, FFTFrame& frame);
    /** Magnitude and phase of the first N / 2 bins of the frame's spectrum. */
    static void computeBins (FFTFrame& frame);
    /** The frame's cepstral coefficients 1 .. 63 from its bands. */
    void computeCepstrum (FFTFrame& frame);

    /** The measure position of the shared transport (0 .. 1), 0 for a tempo of 0. */
    static double measurePosition (const juce::AudioPlayHead::PositionInfo& position);

private:
    /** Whether frame k's span of the ring is out of the audio thread's way. */
    bool isFrameReady (int k, const FFTProcessor::MeasureRing& ring, int measureLength) const;

    std::shared_ptr<MySharedData> sharedData;
    FFTProcessor& source;

    juce::CriticalSection frameLock;
    juce::OwnedArray<FFTFrame> frames;

    std::atomic<int> frameSize { 0 };
    std::atomic<bool> resizePending { false };
    std::atomic<int> currentFrame { 0 };
    bool ringClearedWhileStopped = false;

    // The history's own transform set for N
    std::unique_ptr<juce::dsp::FFT> engine;
    std::vector<float> window;
    const std::vector<double> bandFrequencies = displayAxisFrequencies (numBands);
    juce::dsp::FFT cepstrumEngine { 8 };
    std::vector<float> cepstrumBuffer = std::vector<float> ((size_t) (2 * cepstrumSize), 0.0f);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFT_History)
};
