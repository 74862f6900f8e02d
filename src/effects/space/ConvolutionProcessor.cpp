#include "ConvolutionProcessor.h"

#include "ImpulseResponseFiles.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "dsp/RingWithRamp.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <optional>

/** Runs the web look-up of an impulse response, which may take many seconds. */
class ConvolutionProcessor::Lookup : public juce::Thread
{
public:
    explicit Lookup (ConvolutionProcessor& p) : juce::Thread ("Impulse response lookup"), owner (p) {}

    ~Lookup() override
    {
        // The request in flight polls the exit signal, so this returns promptly.
        stopThread (10000);
    }

    void ask (const juce::String& presetName)
    {
        {
            const juce::ScopedLock sl (lock);
            wanted = presetName;
        }

        if (! isThreadRunning())
            startThread();

        notify();
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            juce::String name;

            {
                const juce::ScopedLock sl (lock);
                name = std::exchange (wanted, {});
            }

            if (name.isNotEmpty())
                owner.fetchFromWeb (name);
            else
                wait (-1);
        }
    }

    ConvolutionProcessor& owner;
    juce::CriticalSection lock;
    juce::String wanted;
};

//==============================================================================
/** Reads new impulse responses and builds their engines; frees engines the audio thread let go. */
class ConvolutionProcessor::Loader : public juce::Thread
{
public:
    explicit Loader (ConvolutionProcessor& p) : juce::Thread ("Impulse response loader"), owner (p) { startThread(); }

    ~Loader() override { stopThread (10000); }

private:
    void run() override
    {
        // While an engine is out on the audio thread's side, look back for it now and then.
        while (! threadShouldExit())
            wait (owner.serviceLoader() ? 20 : -1);
    }

    ConvolutionProcessor& owner;
};

//==============================================================================
ConvolutionProcessor::ConvolutionProcessor()
    : InternalPlugin (stereoInOut()), lookup (std::make_unique<Lookup> (*this))
{
    uniqueId = effectTypeId;
    setUsesDefaultPreset (false);
    addParam (std::make_unique<MidiParam> ("Mix", getMixParam()));
    registerParameters();

    // Until a file is read: a unit sample at 44.1 kHz, taken as it is.
    response.setSize (1, 1);
    response.setSample (0, 0, 1.0f);
    loader = std::make_unique<Loader> (*this);
}

ConvolutionProcessor::~ConvolutionProcessor()
{
    lookup.reset();
    loader.reset();
    std::unique_ptr<Engine> (offeredEngine.exchange (nullptr));
    std::unique_ptr<Engine> (retiredEngine.exchange (nullptr));
    stopWorkerThreads();
}

//==============================================================================
bool ConvolutionProcessor::loadImpulseResponse (const juce::File& file)
{
    // Checked here, before the engine's loader thread reads a sample: an exception there
    // would end that thread and no later response would ever load.
    const auto checked = ImpulseResponseFiles::checkAudioFile (file);

    if (! checked.info.has_value())
    {
        setLoadError (file.getFileName() + ": " + checked.refusal);
        return false;
    }

    // Counted in the file's own samples, so no file gives more than maxSeconds at any rate.
    const auto length = (size_t) ImpulseResponseFiles::samplesToRead (*checked.info, maxSeconds);

    {
        const juce::ScopedLock sl (fileLock);
        irFile = file;
        loadError = {};
    }

    {
        const juce::ScopedLock sl (requestLock);
        request = { file, length };
        requestWaiting = true;
    }

    loader->notify();
    return true;
}

juce::File ConvolutionProcessor::getImpulseResponseFile() const
{
    const juce::ScopedLock sl (fileLock);
    return irFile;
}

juce::String ConvolutionProcessor::getLoadError() const
{
    const juce::ScopedLock sl (fileLock);
    return loadError;
}

void ConvolutionProcessor::setLoadError (const juce::String& error)
{
    const juce::ScopedLock sl (fileLock);
    loadError = error;
}

void ConvolutionProcessor::reset()
{
    {
        const juce::ScopedLock sl (fileLock);
        irFile = juce::File();
    }

    resetWaiting.store (true, std::memory_order_release);
}

void ConvolutionProcessor::resetEngineState() noexcept
{
    if (engine != nullptr)
        engine->reset();

    fade.setCurrentAndTargetValue (1.0f);
    retireFadingEngine();
}

void ConvolutionProcessor::retireFadingEngine() noexcept
{
    // Only one engine fades at a time, and none is taken while the last one waits here.
    if (fadingEngine != nullptr)
        retiredEngine.store (fadingEngine.release(), std::memory_order_release);
}

void ConvolutionProcessor::takeWaitingWork() noexcept
{
    if (resetWaiting.load (std::memory_order_acquire) && resetWaiting.exchange (false))
        resetEngineState();

    if (fadingEngine != nullptr || retiredEngine.load (std::memory_order_acquire) != nullptr
        || offeredEngine.load (std::memory_order_acquire) == nullptr)
        return;

    // Counted before the offer goes, so that the loader never sees neither.
    enginesComingBack.fetch_add (1);

    if (auto* offered = offeredEngine.exchange (nullptr))
    {
        fadingEngine = std::move (engine);
        engine.reset (offered);
        fade.setCurrentAndTargetValue (1.0f);
        fade.setTargetValue (0.0f);
    }
    else
    {
        enginesComingBack.fetch_sub (1);
    }
}

bool ConvolutionProcessor::readWaitingRequest()
{
    EngineRequest taken;

    {
        const juce::ScopedLock sl (requestLock);

        if (! requestWaiting)
            return false;

        taken = request;
        requestWaiting = false;
    }

    // A file that went away since it was checked leaves the response as it was.
    auto read = ImpulseResponseFiles::readResponse (taken.file, taken.length);

    if (! read.has_value())
        return false;

    response = std::move (read->samples);
    responseRate = read->rate;
    normaliseResponse = true;
    return true;
}

std::unique_ptr<ConvolutionProcessor::Engine> ConvolutionProcessor::buildEngine() const
{
    if (engineRate <= 0.0 || engineBlock <= 0)
        return {};

    const auto shaped = ImpulseResponseFiles::shapedForEngine (response, responseRate, engineRate, normaliseResponse);
    return std::make_unique<Engine> (shaped.getReadPointer (0), shaped.getNumSamples(), engineBlock);
}

bool ConvolutionProcessor::serviceLoader()
{
    if (std::unique_ptr<Engine> retired { retiredEngine.exchange (nullptr) })
        enginesComingBack.fetch_sub (1);

    {
        const juce::ScopedLock sl (buildLock);

        if (readWaitingRequest())
            if (auto built = buildEngine())
                // An offer the audio thread has not taken yet is replaced.
                std::unique_ptr<Engine> (offeredEngine.exchange (built.release()));
    }

    // The offer first: once it is gone, the count already holds it.
    return offeredEngine.load() != nullptr || enginesComingBack.load() > 0;
}

//==============================================================================
void ConvolutionProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    const int size = juce::jmax (1, maxBlock);
    setPlayConfigDetails (2, 2, sampleRate, size);

    if ((int) sampleRate != preparedRate)
    {
        preparedRate = (int) sampleRate;

        if (const auto file = getImpulseResponseFile(); file.existsAsFile())
            loadImpulseResponse (file);
    }

    preparedBlock = size;
    // Partitions shorter than 256 samples would cost more in multiplications over a long
    // response than they save in transforms; smaller blocks still go through at once.
    const int block = juce::jmax (size, minEngineBlock);
    std::unique_ptr<Engine> fresh;

    {
        // No block runs now: a waiting impulse response is read here, and what the loader
        // offered for the old rate or block is dropped.
        const juce::ScopedLock sl (buildLock);
        engineRate = sampleRate;
        engineBlock = block;
        readWaitingRequest();
        fresh = buildEngine();
        std::unique_ptr<Engine> (offeredEngine.exchange (nullptr));
    }

    if (std::unique_ptr<Engine> retired { retiredEngine.exchange (nullptr) })
        enginesComingBack.fetch_sub (1);

    if (fadingEngine != nullptr)
    {
        fadingEngine.reset();
        enginesComingBack.fetch_sub (1);
    }

    engine = std::move (fresh);
    fade.reset (sampleRate, 0.05);
    fade.setCurrentAndTargetValue (1.0f);
    fadeGains.setSize (1, block);
    fadingOutput.setSize (3, block); // the third: a silent right input for a mono buffer

    if (getLatencySamples() != 0)
        setLatencySamples (0);

    publishResponseLength();
}

void ConvolutionProcessor::publishResponseLength() noexcept
{
    const int samples = engine != nullptr ? engine->getResponseLength() : 0;
    responseLength.store (samples, std::memory_order_relaxed);
    responseSeconds.store (preparedRate > 0 ? samples / (double) preparedRate : 0.0, std::memory_order_relaxed);
}

void ConvolutionProcessor::convolve (float* left, float* right, int n) noexcept
{
    if (! fade.isSmoothing() || fadingEngine == nullptr)
    {
        engine->process (left, right, left, right, n);
        return;
    }

    // The engine being replaced fades out as the new one fades in.
    float* gains = fadeGains.getWritePointer (0);

    for (int i = 0; i < n; ++i)
        gains[i] = fade.getNextValue();

    float* oldLeft = fadingOutput.getWritePointer (0);
    float* oldRight = fadingOutput.getWritePointer (1);
    fadingEngine->process (left, right, oldLeft, oldRight, n);
    juce::FloatVectorOperations::multiply (oldLeft, gains, n);
    juce::FloatVectorOperations::multiply (oldRight, gains, n);
    engine->process (left, right, left, right, n);

    for (int i = 0; i < n; ++i)
    {
        const float g = 1.0f - gains[i];
        left[i] = left[i] * g + oldLeft[i];
        right[i] = right[i] * g + oldRight[i];
    }

    if (! fade.isSmoothing())
        retireFadingEngine();
}

void ConvolutionProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    takeWaitingWork();

    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());

    if (n <= 0 || channels <= 0 || preparedBlock <= 0 || engine == nullptr)
        return;

    // A bad sample would stay in the engine for the length of the response: it enters as silence.
    if (! buffer.hasBeenCleared())
        replaceNonFinite (buffer, n);

    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : fadingOutput.getWritePointer (2);

    // At most the prepared block at a time, as the crossfade's buffers hold.
    for (int start = 0; start < n; start += preparedBlock)
    {
        const int m = juce::jmin (preparedBlock, n - start);

        if (channels > 1)
            convolve (left + start, right + start, m);
        else
        {
            juce::FloatVectorOperations::clear (right, m);
            convolve (left + start, right, m);
        }
    }

    // A new response swaps in at the start of a block.
    publishResponseLength();
}

//==============================================================================
void ConvolutionProcessor::saveExtraState (juce::ValueTree tree)
{
    if (const auto file = getImpulseResponseFile(); file.existsAsFile())
        tree.setProperty ("file", ImpulseResponseFiles::referenceFor (file), nullptr);
}

void ConvolutionProcessor::loadExtraState (juce::ValueTree tree)
{
    const auto stored = tree.getProperty ("file", juce::String()).toString();

    if (stored.trim().isEmpty())
        return;

    if (loadImpulseResponse (ImpulseResponseFiles::resolveStoredReference (stored)))
        return;

    const auto presetName = tree.getProperty ("preset_name", juce::String()).toString();

    if (const auto fallback = ImpulseResponseFiles::fallbackNameForPreset (presetName); fallback.isNotEmpty())
        if (loadImpulseResponse (ImpulseResponseFiles::resolveStoredReference (fallback)))
            return;

    // Nothing here: the web service is asked on the look-up thread, so the loader never waits for it.
    const auto bareName = stored.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);

    if (juce::File::createFileWithoutCheckingPath (bareName).getFileNameWithoutExtension().isEmpty())
        return;

    const auto asked = presetName.isNotEmpty() ? presetName : tree.getProperty ("presetName", juce::String()).toString();

    if (asked.isNotEmpty())
        lookup->ask (asked);
}

void ConvolutionProcessor::fetchFromWeb (const juce::String& presetName)
{
    const auto target = getApi().downloadClipByFile (presetName, "Mirelock");

    if (target == juce::File())
        return;

    {
        const juce::ScopedLock sl (downloadLock);
        pendingDownload = target;
    }

    // A copy already in the cache is not fetched again, and no download reports it.
    if (target.existsAsFile())
        takePendingDownload (target);
}

bool ConvolutionProcessor::takePendingDownload (const juce::File& file)
{
    {
        const juce::ScopedLock sl (downloadLock);

        if (file == juce::File() || file != pendingDownload)
            return false;

        pendingDownload = juce::File();
    }

    return loadImpulseResponse (file);
}

void ConvolutionProcessor::apiResultReceived (const ApiResult& reply)
{
    // Finished downloads arrive newest first: only the one this convolver waits for
    // counts, and only from inside the download cache.
    if (! reply.url.toString (false).startsWith ("file") || ! juce::File::isAbsolutePath (reply.text))
        return;

    const juce::File file (reply.text);

    if (SafeFiles::isInside (file, SharedConstants::userDownloadsFolder()))
        takePendingDownload (file);
}
