#pragma once

#include "processor/InternalPlugin.h"
#include "base/LockFreeQueue.h"
#include "base/RealtimePublisher.h"

#include <atomic>
#include <complex>
#include <memory>
#include <vector>

/** Maps linear FFT bins (numBins complex values, of which the first numBins / 2 are
    used) onto numPoints points of the display frequency axis with triangular
    weights. A point whose neighbours enclose no bin repeats the previous point (0
    at the first). A sum that is not finite counts as 0; with logScale a point is
    log10 (max (sum, 1e-10)). phasesOut, when given, receives the phase of each
    point's weighted bin sum (left as it was for points without bins). */
void warpSpectrum (const std::complex<float>* bins, int numBins, float* out, int numPoints, float sampleRate,
                   float* phasesOut, bool logScale);

/** The same with the points' frequencies given (from displayAxisFrequencies), which
    readers that warp often keep rather than convert again each time. */
void warpSpectrum (const std::complex<float>* bins, int numBins, float* out, const std::vector<double>& pointFrequencies,
                   float sampleRate, float* phasesOut, bool logScale);

/** The frequency in Hz of each of numPoints display points (point j at j / numPoints of the axis). */
std::vector<double> displayAxisFrequencies (int numPoints);

/** The analysis window of N coefficients: type 1 a periodic Hann window, any other type flat. */
void makeAnalysisWindow (std::vector<float>& window, int size, int type);

/** The spectrum analyser: leaves its audio untouched, queues a mono copy of it for
    displays on other threads, and turns the newest queued samples into spectra on
    the display frequency axis. Several effects embed one.

    Threads: the audio thread (processBlock, or an owner's analyseBlock and
    pushInputAndOutput) only mixes to mono and writes queues and the measure ring:
    no transform, lock or allocation. A size change builds a new set of engine,
    window and queues off the audio thread and publishes it; the audio thread takes
    it at its next block start and the old set is released later off the audio
    thread. The getters belong to one display thread at a time and use buffers of
    their own. */
class FFTProcessor : public InternalPlugin
{
public:
    FFTProcessor();
    ~FFTProcessor() override;

    static constexpr int effectTypeId = 12;
    static constexpr int minFFTSize = 16;
    static constexpr int maxFFTSize = 65536;
    /** The longest measure ring, in seconds of audio at the shared rate. */
    static constexpr double maxMeasureSeconds = 60.0;

    const juce::String getName() const override { return "FFT Processor"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createUI() override { return nullptr; }

    //==============================================================================
    /** Sets N to the next power of two of size, within 16 .. 65536; a change empties
        the queues and sends a change message. Any thread but the audio thread. */
    void setFFTSize (int size);
    /** setFFTSize with the given length at the rate the processor was last prepared
        with (before oversampling); does nothing before the first prepare. */
    void setFFTLengthMs (float milliseconds);
    int getFFTSize() const noexcept { return fftSize.load (std::memory_order_relaxed); }
    int getWindowType() const noexcept { return windowType; }
    /** The millisecond counter at the last push into the queues (0 before any). */
    juce::uint32 getLastPushTime() const noexcept { return lastPushTime.load (std::memory_order_relaxed); }
    /** The rate of the analysed audio: the one given to the last prepare (the shared rate before that). */
    double getAnalysisRate() const noexcept;

    //==============================================================================
    // Display side: one reader thread at a time.
    /** The newest N queued samples warped onto numPoints display points; returns
        the previous points while no more than N / 8 new samples are queued. */
    const float* getSpectrum (int numPoints, bool logScale);
    /** The output's level over the input's in dB per display point. */
    const float* getDiffSpectrum (int numPoints);
    /** Values waiting in the output queue. */
    int getNumQueuedSamples() const;

    //==============================================================================
    // Owner's audio thread.
    /** The light entry for owners: queues the block (its newest N - 1 samples, mono)
        and writes the measure ring when that is on, as processBlock would, without the
        base's block procedure. Also the point where a new size set is taken over. */
    void analyseBlock (const juce::AudioBuffer<float>& buffer);
    /** Queues the mono mix of in on the input side and of out on the output side. */
    void pushInputAndOutput (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out);
    /** Real forward transform of N samples into bins (non-negative frequencies; bins
        must hold N values, else nothing happens), optionally windowed. No scaling. */
    void forwardTransform (const float* samples, std::vector<std::complex<float>>& bins, bool applyWindow);
    /** Real inverse transform of bins (N values) into N samples. */
    void inverseTransform (float* samples, const std::vector<std::complex<float>>& bins);

    //==============================================================================
    // Measure ring: one measure of the stereo input, which the spectral history reads.
    struct MeasureRing : public RealtimeVersion
    {
        using Ptr = juce::ReferenceCountedObjectPtr<MeasureRing>;

        MeasureRing (int channels, int length) : buffer (channels, length) { buffer.clear(); }

        int getLength() const noexcept { return buffer.getNumSamples(); }

        juce::AudioBuffer<float> buffer;        // written by the audio thread only
        std::atomic<int> writePos { 0 };        // where the next block starts
        std::atomic<bool> written { false };    // a block has gone in since it was made
    };

    /** Message thread: the analyser effect switches the ring on; its allocation happens here, not on the audio thread. */
    void setMeasureRingEnabled (bool shouldBeEnabled);
    bool isMeasureRingEnabled() const noexcept { return measureRingEnabled.load(); }
    /** The ring the audio thread writes now (null before one exists). */
    MeasureRing::Ptr getMeasureRing() const { return rings.getLatest(); }
    int getMeasureRingWritePos() const;
    /** Any thread but the audio thread: replaces the ring when the measure length
        changed (bounded to maxMeasureSeconds). The spectral history calls it often. */
    void updateMeasureRing();
    /** Any thread but the audio thread: the ring starts over cleared, from position 0.
        A cleared ring of the same length is made here and the audio thread takes it
        over at its next block, so no block clears a whole measure. */
    void rewindMeasureRing();
    /** The measure length the ring should have now. */
    static int boundedMeasureLength (const MySharedData& sharedState);

    //==============================================================================
    /** One queue with a ring of its newest values (reader side). */
    struct QueueWindow
    {
        /** Points the window at another queue; the ring starts over. */
        void attach (LockFreeQueue::Ptr newQueue);
        /** dst gets the newest n values that ever arrived, oldest first. */
        void readNewest (float* dst, int n);
        int getNumReady() const { return queue != nullptr ? queue->getNumReady() : 0; }

        LockFreeQueue::Ptr queue;
        std::vector<float> values;
        int position = 0;
    };

private:
    /** What one FFT size needs; built off the audio thread, then immutable but for the
        audio side's work buffer and the queues' contents. */
    struct AnalyserSet : public RealtimeVersion
    {
        using Ptr = juce::ReferenceCountedObjectPtr<AnalyserSet>;

        AnalyserSet (int size, int windowType);

        const int size;
        // Two engines: JUCE's transform holds a spin lock while it runs, so the
        // display's transforms must never hold up the owner's audio thread.
        juce::dsp::FFT engine, audioEngine;
        std::vector<float> window;
        LockFreeQueue::Ptr outputQueue { new LockFreeQueue() }, inputQueue { new LockFreeQueue() };
        std::vector<float> audioWork; // 2N floats for the owner's audio-thread transforms
    };

    /** The reader's own buffers and queue windows, for the set it saw last. */
    struct Reader
    {
        AnalyserSet::Ptr set;
        QueueWindow outputWindow, inputWindow;
        std::vector<std::complex<float>> bins;
        std::vector<float> displayPoints, diffPoints;
        std::vector<double> axis; // display point frequencies for the last point count
    };

    /** Audio thread: takes over a newly published set. */
    AnalyserSet* acquireSet() noexcept;
    /** Audio thread: mono mix of the newest samples of buffer into queue. */
    void queueMono (LockFreeQueue& queue, const juce::AudioBuffer<float>& buffer, int maxSamples) noexcept;
    void writeMeasureRing (const juce::AudioBuffer<float>& buffer) noexcept;
    /** Reader: adopts the latest set; false when there is none. */
    bool syncReader();
    /** Reader: the newest N samples of window, windowed and transformed, warped into out. */
    void analyseNewest (QueueWindow& window, float* out, int numPoints, bool logScale);
    /** The base's "intPlugEnabled", reached in one place. */
    MidiParam& enabledSwitch() noexcept { return getEnabledParam(); }

    const std::shared_ptr<MySharedData> shared { getSharedData() };
    std::atomic<bool> measureRingEnabled { false };
    std::atomic<int> fftSize { 0 };
    std::atomic<juce::uint32> lastPushTime { 0 };
    const int windowType = 1;
    std::atomic<double> preparedRate { 0.0 }, preparedHostRate { 0.0 };

    RealtimePublisher<AnalyserSet> sets;
    RealtimePublisher<MeasureRing> rings;
    juce::CriticalSection sizeLock, ringLock; // never taken on the audio thread

    AnalyserSet* audioSet = nullptr; // audio thread
    MeasureRing* audioRing = nullptr; // audio thread
    static constexpr int monoChunk = 256;
    float mono[monoChunk] {}; // audio thread

    juce::CriticalSection readerLock; // one reader at a time
    Reader reader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTProcessor)
};
