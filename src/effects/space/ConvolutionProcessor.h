#pragma once

#include "processor/InternalPlugin.h"

#include <atomic>
#include <memory>

/** Convolves a stereo signal with an impulse response read from an audio file,
    through the framework's convolution engine (zero latency). Only the Mirelock
    builds it; its own state hooks serve a convolver whose session is saved alone.

    Threads: files are opened, checked and read off the audio thread (the engine
    reads and prepares them on its own background thread). A new impulse response
    reaches the engine through a hand-over the audio thread takes at the start of
    a block without waiting, and the engine crossfades to it once it is ready.
    Web look-ups run on a thread of their own, never on the loader's. */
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
    int getImpulseResponseLength() const noexcept { return convolution.getCurrentIRSize(); }
    /** Any thread: the length in seconds of the impulse response the engine convolved
        with in the last block or prepare (0 before the first). */
    double getImpulseResponseSeconds() const noexcept { return responseSeconds.load (std::memory_order_relaxed); }

private:
    class Lookup;

    /** Audio or preparing thread: gives the engine a waiting reset and impulse response. */
    void passWaitingWorkToEngine() noexcept;
    /** Audio or preparing thread: publishes the length of the response in use. */
    void publishResponseLength() noexcept;
    /** Lookup thread: asks the web service for the preset's impulse response. */
    void fetchFromWeb (const juce::String& presetName);
    /** Loads a finished download when it answers the pending request (taken once). */
    bool takePendingDownload (const juce::File& file);

    juce::dsp::Convolution convolution;
    int preparedRate = 0;
    int preparedBlock = 0;
    std::atomic<double> responseSeconds { 0.0 };

    mutable juce::CriticalSection fileLock;
    juce::File irFile;      // guarded by fileLock
    juce::String loadError; // guarded by fileLock

    struct EngineRequest
    {
        juce::File file;
        size_t length = 0;
    };

    juce::SpinLock requestLock; // the audio thread only tries it
    EngineRequest request;      // guarded by requestLock
    std::atomic<bool> requestWaiting { false }, resetWaiting { false };

    juce::CriticalSection downloadLock;
    juce::File pendingDownload; // guarded by downloadLock

    std::unique_ptr<Lookup> lookup;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionProcessor)
};
