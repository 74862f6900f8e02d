#include "ConvolutionProcessor.h"

#include "ImpulseResponseFiles.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "dsp/RingWithRamp.h"

#include <cmath>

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
ConvolutionProcessor::ConvolutionProcessor()
    : InternalPlugin (stereoInOut()), lookup (std::make_unique<Lookup> (*this))
{
    uniqueId = effectTypeId;
    setUsesDefaultPreset (false);
    addParam (std::make_unique<MidiParam> ("Mix", getMixParam()));
    convolution.reset();
    registerParameters();
}

ConvolutionProcessor::~ConvolutionProcessor()
{
    lookup.reset();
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

    const juce::SpinLock::ScopedLockType sl (requestLock);
    request = { file, length };
    requestWaiting.store (true, std::memory_order_release);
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
    convolution.reset();
}

void ConvolutionProcessor::passWaitingWorkToEngine() noexcept
{
    if (resetWaiting.load (std::memory_order_acquire) && resetWaiting.exchange (false))
        convolution.reset();

    if (! requestWaiting.load (std::memory_order_acquire))
        return;

    const juce::SpinLock::ScopedTryLockType sl (requestLock);

    if (! sl.isLocked())
        return; // next block

    requestWaiting.store (false, std::memory_order_relaxed);
    // The engine's own thread reads and prepares the file; this only queues it
    // (the file name is shared, not copied, so nothing is allocated here).
    convolution.loadImpulseResponse (request.file, juce::dsp::Convolution::Stereo::no, juce::dsp::Convolution::Trim::yes,
                                     request.length, juce::dsp::Convolution::Normalise::yes);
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
    // No block runs now: a waiting impulse response is read while the engine prepares.
    passWaitingWorkToEngine();
    // For blocks of 128 or less the engine uses transforms four times the block and keeps
    // three times the input spectra: with a 0.5 s response about 1.8 MB is touched every
    // three blocks, more than a core's cache holds beside the rest of the work, and a
    // longer response costs up to three times what it does prepared for 256 samples.
    convolution.prepare ({ sampleRate, (juce::uint32) juce::jmax (size, minEngineBlock), 2 });

    if (convolution.getLatency() != getLatencySamples())
        setLatencySamples (convolution.getLatency());

    publishResponseLength();
}

void ConvolutionProcessor::publishResponseLength() noexcept
{
    const int samples = convolution.getCurrentIRSize();
    responseSeconds.store (preparedRate > 0 ? samples / (double) preparedRate : 0.0, std::memory_order_relaxed);
}

void ConvolutionProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    passWaitingWorkToEngine();

    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());

    if (n <= 0 || channels <= 0 || preparedBlock <= 0)
        return;

    // A bad sample would stay in the engine for the length of the response: it enters as silence.
    if (! buffer.hasBeenCleared())
        replaceNonFinite (buffer, n);

    // The engine takes at most the prepared block at a time.
    for (int start = 0; start < n; start += preparedBlock)
    {
        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) channels, (size_t) start,
                                            (size_t) juce::jmin (preparedBlock, n - start));
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    // A new response swaps in inside the engine's processing.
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
