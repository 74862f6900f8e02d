#pragma once

#include "dsp/StereoPartitionedConvolver.h"
#include "processor/InternalPlugin.h"

#include <atomic>
#include <memory>

/** Convolves a stereo signal with an impulse response read from an audio file
    (zero latency; both channels through one engine, see StereoPartitionedConvolver).
    Only the Mirelock builds it; its own state hooks serve a convolver whose session
    is saved alone.

    Threads: files are opened and checked off the audio thread, then read, shaped
    and built into an engine on the loader thread. A new engine reaches the audio
    thread through an atomic hand-over it takes at the start of a block without
    waiting, and the output crossfades to it over 50 ms; the engine it replaces goes
    back to the loader thread to be freed. Web look-ups run on a thread of their
    own, never on the loader's. */
class ConvolutionProcessor : public InternalPlugin
{
public:
    static constexpr int effectTypeId = 36;
    /** The longest impulse response used, in seconds of the file. */
    static constexpr double maxSeconds = 3.0;
    /** The engine is prepared for blocks of at least this many samples (it still takes
        any smaller block at once, with no latency). */
    static constexpr int minEngineBlock = 256;

    ConvolutionProcessor();
    ~ConvolutionProcessor() override;

    const juce::String getName() const override { return "Impulse Tester"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    /** Clears the engine's processing state (keeping its impulse response) and forgets the file. */
    void reset() override;
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;
    juce::Component* createUI() override;
    void apiResultReceived (const ApiResult& reply) override;

    /** Any thread but the audio thread. When file opens as audio within the limits of
        ImpulseResponseFiles, its first channel (trimmed, normalised, at most maxSeconds)
        becomes the impulse response of both channels and the file is remembered;
        otherwise only the load error changes. Nothing is read beyond the header here. */
    bool loadImpulseResponse (const juce::File& file);
    /** The file last loaded (empty after reset). */
    juce::File getImpulseResponseFile() const;
    /** Why the last file offered was refused, as a sentence for the editor; empty
        after a file is taken. */
    juce::String getLoadError() const;
    /** Records a refusal found by an owner that checks a file before handing it over. */
    void setLoadError (const juce::String& error);

    /** Audio thread: clears the engine's processing state now (after a bad block). */
    void resetEngineState() noexcept;
    /** Length in samples of the impulse response the engine convolves with now
        (the audio thread, or any thread while no blocks run). */
    int getImpulseResponseLength() const noexcept { return responseLength.load (std::memory_order_relaxed); }
    /** Any thread: the length in seconds of the impulse response the engine convolved
        with in the last block or prepare (0 before the first). */
    double getImpulseResponseSeconds() const noexcept { return responseSeconds.load (std::memory_order_relaxed); }

private:
    class Lookup;
    class Loader;
    using Engine = StereoPartitionedConvolver;

    /** Audio thread: applies a waiting reset and takes a new engine when one is ready. */
    void takeWaitingWork() noexcept;
    /** Audio thread: convolves n samples of at most the prepared block, crossfading
        from the engine being replaced. */
    void convolve (float* left, float* right, int n) noexcept;
    /** Audio thread: hands the engine being replaced to the loader thread. */
    void retireFadingEngine() noexcept;
    /** Loader or preparing thread, with buildLock: reads the waiting file, if any, into
        the response kept at the file's rate; false when nothing new was read. */
    bool readWaitingRequest();
    /** With buildLock: an engine of the kept response at the prepared rate and block
        (nullptr before the first prepare). */
    std::unique_ptr<Engine> buildEngine() const;
    /** Loader thread: reads a waiting file and offers its engine to the audio thread;
        frees engines the audio thread has let go. Returns true while one may still come back. */
    bool serviceLoader();
    /** Audio or preparing thread: publishes the length of the response in use. */
    void publishResponseLength() noexcept;
    /** Lookup thread: asks the web service for the preset's impulse response. */
    void fetchFromWeb (const juce::String& presetName);
    /** Loads a finished download when it answers the pending request (taken once). */
    bool takePendingDownload (const juce::File& file);

    int preparedRate = 0;
    int preparedBlock = 0;
    std::atomic<double> responseSeconds { 0.0 };
    std::atomic<int> responseLength { 0 };

    // Audio thread (and prepare): the engine in use, and the one it replaces while
    // the crossfade runs.
    std::unique_ptr<Engine> engine, fadingEngine;
    juce::LinearSmoothedValue<float> fade;
    juce::AudioBuffer<float> fadeGains, fadingOutput;

    // Hand-overs between the loader thread and the audio thread, each owning what it holds.
    std::atomic<Engine*> offeredEngine { nullptr }, retiredEngine { nullptr };
    std::atomic<int> enginesComingBack { 0 }; // taken offers whose predecessor is not yet freed

    // What engines are built from, guarded by buildLock (never taken by the audio thread).
    juce::CriticalSection buildLock;
    juce::AudioBuffer<float> response; // trimmed first channel, at responseRate
    double responseRate = 44100.0;
    bool normaliseResponse = false;
    double engineRate = 0.0;
    int engineBlock = 0;

    mutable juce::CriticalSection fileLock;
    juce::File irFile;      // guarded by fileLock
    juce::String loadError; // guarded by fileLock

    struct EngineRequest
    {
        juce::File file;
        size_t length = 0;
    };

    juce::CriticalSection requestLock;
    EngineRequest request;  // guarded by requestLock
    bool requestWaiting = false; // guarded by requestLock
    std::atomic<bool> resetWaiting { false };

    juce::CriticalSection downloadLock;
    juce::File pendingDownload; // guarded by downloadLock

    std::unique_ptr<Lookup> lookup;
    std::unique_ptr<Loader> loader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionProcessor)
};
