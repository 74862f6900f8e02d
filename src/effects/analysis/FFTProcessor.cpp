/*
 * Turns audio into spectra for display and keeps the latest measure of it in a ring. The audio
 * thread mixes blocks to mono and queues them; a reader later pulls the queued samples into a
 * sliding window, transforms it and warps the bins onto the display's frequency axis. Queues,
 * window and FFT engines of one size live together in an AnalyserSet, which is replaced whole when
 * the size changes, and the measure ring is replaced the same way. Replaced objects go to
 * DeferredRelease because the audio thread may still be using them. Reader state is guarded by
 * readerLock, apart from the audio side.
 */
#include "FFTProcessor.h"

#include "dsp/RingWithRamp.h"
#include "base/SharedConstants.h"

#include <cmath>

std::vector<double> displayAxisFrequencies (int numPoints)
{
    std::vector<double> frequencies ((size_t) juce::jmax (0, numPoints));
    const auto& axis = SharedConstants::melFrequencyRange();

    // Dividing by numPoints and not by numPoints - 1 leaves the top of the axis out: four points
    // sit at 0, 0.25, 0.5 and 0.75 of it.
    for (int j = 0; j < numPoints; ++j)
        frequencies[(size_t) j] = (double) axis.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, (float) j / (float) numPoints));

    return frequencies;
}

void warpSpectrum (const std::complex<float>* bins, int numBins, float* out, int numPoints, float sampleRate,
                   float* phasesOut, bool logScale)
{
    if (numPoints > 0)
        warpSpectrum (bins, numBins, out, displayAxisFrequencies (numPoints), sampleRate, phasesOut, logScale);
}

// Each point sums the bin magnitudes under a triangle that peaks at its own frequency and falls to
// 0 at its two neighbours. The weights are not normalised, so a wide triangle adds up more bins
// than a narrow one.
void warpSpectrum (const std::complex<float>* bins, int numBins, float* out, const std::vector<double>& pointFrequencies,
                   float sampleRate, float* phasesOut, bool logScale)
{
    const int numPoints = (int) pointFrequencies.size();

    if (out == nullptr || numPoints <= 0)
        return;

    // Only the lower half of the bins is read. Null bins give a half of 0, which makes binsPerHz 0
    // and so fills the output with zeros.
    const int half = bins != nullptr ? numBins / 2 : 0;
    const double nyquist = (double) sampleRate * 0.5;
    const double binsPerHz = nyquist > 0.0 ? (double) half / nyquist : 0.0;
    const double hzPerBin = half > 0 ? nyquist / (double) half : 0.0;
    auto frequencyAt = [&] (int j) { return pointFrequencies[(size_t) juce::jlimit (0, numPoints - 1, j)]; };

    double h = frequencyAt (0);
    double u = numPoints > 1 ? frequencyAt (1) : h;
    // The first point has no left neighbour, so its right one is mirrored: points at 100 and 150
    // Hz start the triangle at 50 Hz. The last point's upper edge is mirrored likewise.
    double t = 2.0 * h - u;

    for (int j = 0; j < numPoints; ++j)
    {
        if (j > 0)
        {
            t = h;
            h = u;
            u = j + 1 < numPoints ? frequencyAt (j + 1) : 2.0 * h - t;
        }

        // Rounding inwards keeps just the bins whose centres lie between the triangle's edges, and
        // the limits keep the index within 0..half - 1.
        const int first = juce::jmax (0, (int) std::ceil (t * binsPerHz));
        const int last = juce::jmin (half - 1, (int) std::floor (u * binsPerHz));

        // Where points lie closer together than the bins, a triangle may contain none. Such a
        // point repeats the one before it, which avoids gaps in the curve.
        if (last < first || binsPerHz <= 0.0)
        {
            out[j] = j > 0 ? out[j - 1] : 0.0f;
            continue;
        }

        const double below = h - t, above = u - h;
        double sum = 0.0, re = 0.0, im = 0.0;

        for (int k = first; k <= last; ++k)
        {
            const double c = (double) k * hzPerBin;
            double w;

            // With neighbours at 100 and 400 Hz around a point at 200 Hz, bins at 150 and 300 Hz
            // both weigh 0.5. A side without width is skipped, as it would divide by 0.
            if (c <= h)
            {
                if (below <= 0.0)
                    continue;

                w = 1.0 - (h - c) / below;
            }
            else
            {
                if (above <= 0.0)
                    continue;

                w = 1.0 - (c - h) / above;
            }

            if (w <= 0.0)
                continue;

            const float x = bins[k].real(), y = bins[k].imag();
            sum += w * (double) std::sqrt (x * x + y * y);

            if (phasesOut != nullptr)
            {
                re += w * x;
                im += w * y;
            }
        }

        // The phase comes from the weighted complex sum, whereas the level adds magnitudes: bins
        // of opposite phase cancel here but not in the level.
        if (phasesOut != nullptr)
            phasesOut[j] = (float) std::atan2 (im, re);

        // NaN or infinite input must not stick in a display.
        if (! std::isfinite (sum))
            sum = 0.0;

        // The floor of 1e-10 keeps the logarithm finite, so silence reads -10. This is a plain
        // log10; getDiffSpectrum applies the factor 20 for decibels itself.
        out[j] = logScale ? (float) std::log10 (juce::jmax (sum, 1.0e-10)) : (float) sum;
    }
}

void makeAnalysisWindow (std::vector<float>& window, int size, int type)
{
    window.resize ((size_t) juce::jmax (0, size));

    // Type 1 is a periodic Hann window, divided by size and not size - 1: size 4 gives 0, 0.5, 1,
    // 0.5. Other types leave the samples unweighted.
    for (int i = 0; i < size; ++i)
        window[(size_t) i] = type == 1 ? (float) (0.5 * (1.0 - std::cos (juce::MathConstants<double>::twoPi * i / size))) : 1.0f;
}

//==============================================================================
FFTProcessor::AnalyserSet::AnalyserSet (int n, int type)
    : size (n),
      engine (juce::roundToInt (std::log2 ((double) n))),
      audioEngine (juce::roundToInt (std::log2 ((double) n))),
      audioWork ((size_t) (2 * n), 0.0f)
{
    // The size has to be a power of two, as setFFTSize ensures, because the engines are built from
    // its log2: 2048 gives order 11.
    makeAnalysisWindow (window, n, type);
    outputQueue->setSize (2 * n);
    inputQueue->setSize (2 * n);
}

//==============================================================================
void FFTProcessor::QueueWindow::attach (LockFreeQueue::Ptr newQueue)
{
    queue = std::move (newQueue);
    std::fill (values.begin(), values.end(), 0.0f);
    position = 0;
}

// Keeps the last n samples in a ring, so successive windows overlap when fewer than n new samples
// have arrived.
void FFTProcessor::QueueWindow::readNewest (float* dst, int n)
{
    if (n <= 0 || dst == nullptr)
        return;

    if ((int) values.size() != n)
    {
        values.assign ((size_t) n, 0.0f);
        // The old position could lie beyond a smaller ring.
        position = 0;
    }

    if (queue != nullptr)
        position = (position + queue->readIntoRing (values.data(), n, position)) % n;

    // The position is the next slot to be written and so holds the oldest sample. Copying from
    // there first restores time order: with n = 4 and position 1, slots 1, 2, 3 are followed by 0.
    std::copy (values.begin() + position, values.end(), dst);
    std::copy (values.begin(), values.begin() + position, dst + (n - position));
}

//==============================================================================
FFTProcessor::FFTProcessor()
    : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;

    auto& enabled = enabledSwitch();
    enabled.setCurrentRange (0.0f, 1.0f);
    enabled.getValueObject()->isInteger = true;
    enabled.setUnnormalisedValue (1.0f);

    setFFTSize (2048);

    setUsesDefaultPreset (false); // embedded analysers load no preset of their own
    registerParameters();
}

FFTProcessor::~FFTProcessor()
{
    // Has to happen here, while this class's members still exist: they are destroyed before the
    // base destructor runs.
    stopWorkerThreads();
}

double FFTProcessor::getAnalysisRate() const noexcept
{
    const double rate = preparedRate.load();
    return rate > 0.0 ? rate : (double) shared->deviceSetup.sampleRate;
}

// Clamps the size and rounds it up to a power of two, so 3000 becomes 4096 if the limits allow it.
void FFTProcessor::setFFTSize (int size)
{
    const int n = juce::nextPowerOfTwo (juce::jlimit (minFFTSize, maxFFTSize, size));

    {
        const juce::ScopedLock sl (sizeLock);

        // An unchanged size keeps the current set with its queued samples and notifies nobody.
        if (n == fftSize.load())
            return;

        auto previous = sets.getLatest();
        // The set goes out before fftSize changes, so the stored size does not run ahead of the
        // set.
        sets.publish (AnalyserSet::Ptr (new AnalyserSet (n, windowType)));
        fftSize.store (n);

        // The audio thread may still be in a block with the old set.
        if (previous != nullptr)
            DeferredRelease::retain (juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject> (previous.get()));
    }

    sendChangeMessage();
}

// At 48000 Hz, 50 ms is 2400 samples, which rounds up to 4096. Before a host rate is known the
// request is dropped, not remembered for later.
void FFTProcessor::setFFTLengthMs (float milliseconds)
{
    const double hostRate = preparedHostRate.load();

    if (hostRate > 0.0 && std::isfinite (milliseconds))
        setFFTSize ((int) juce::jlimit (0.0, (double) maxFFTSize, (double) milliseconds / 1000.0 * hostRate));
}

void FFTProcessor::prepareInternal (double sampleRate, int)
{
    // Two rates are kept: the one passed in scales the frequency axis, while the host's turns
    // durations into FFT sizes.
    preparedRate.store (sampleRate);
    preparedHostRate.store (getSampleRate());
    // Asks for about 100 ms, replacing a size chosen earlier: 48000 Hz gives 4800, rounded up to
    // 8192 within the limits.
    setFFTSize ((int) (0.1 * getSampleRate()));
    updateMeasureRing();
}

void FFTProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    analyseBlock (buffer);
}

//==============================================================================
FFTProcessor::AnalyserSet* FFTProcessor::acquireSet() noexcept
{
    // Remembered so that the transforms called later in the block work with this same set.
    audioSet = sets.acquire();
    return audioSet;
}

void FFTProcessor::analyseBlock (const juce::AudioBuffer<float>& buffer)
{
    auto* set = acquireSet();

    // The set is acquired before this test, so audioSet stays current even while the analyser is
    // switched off.
    if (set == nullptr || enabledSwitch().getValue() == 0.0f)
        return;

    lastPushTime.store (juce::Time::getMillisecondCounter(), std::memory_order_relaxed);
    queueMono (*set->outputQueue, buffer, set->size - 1);

    if (measureRingEnabled.load())
        writeMeasureRing (buffer);
}

// Queues both sides of a process for getDiffSpectrum. Unlike analyseBlock it ignores the enabled
// switch and leaves the measure ring alone.
void FFTProcessor::pushInputAndOutput (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out)
{
    auto* set = acquireSet();

    if (set == nullptr)
        return;

    queueMono (*set->inputQueue, in, in.getNumSamples());
    queueMono (*set->outputQueue, out, out.getNumSamples());
    lastPushTime.store (juce::Time::getMillisecondCounter(), std::memory_order_relaxed);
}

void FFTProcessor::queueMono (LockFreeQueue& queue, const juce::AudioBuffer<float>& buffer, int maxSamples) noexcept
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    // What the queue would keep of one whole write: its newest values that fit.
    const int count = juce::jmin (n, maxSamples, queue.getFreeSpace() - 1);

    if (count <= 0 || channels <= 0)
        return;

    // Starts late enough that the newest samples are kept: with room for 300 of a 512-sample
    // block, it begins at 212. The chunks keep each write within the mono scratch buffer.
    for (int start = n - count; start < n; start += monoChunk)
    {
        const int length = juce::jmin (monoChunk, n - start);

        if (channels > 1)
        {
            // Averages the first two channels, so equal channels keep their level. Further
            // channels are not read.
            juce::FloatVectorOperations::add (mono, buffer.getReadPointer (0, start), buffer.getReadPointer (1, start), length);
            juce::FloatVectorOperations::multiply (mono, 0.5f, length);
        }
        else
        {
            juce::FloatVectorOperations::copy (mono, buffer.getReadPointer (0, start), length);
        }

        queue.write (mono, length);
    }
}

void FFTProcessor::forwardTransform (const float* samples, std::vector<std::complex<float>>& bins, bool applyWindow)
{
    auto* set = audioSet != nullptr ? audioSet : acquireSet();

    // The bins need one complex value per sample of the FFT size, since the work buffer's 2n
    // floats are copied into them.
    if (set == nullptr || samples == nullptr || (int) bins.size() < set->size)
        return;

    const int n = set->size;
    float* work = set->audioWork.data();
    juce::FloatVectorOperations::copy (work, samples, n);

    if (applyWindow)
        juce::FloatVectorOperations::multiply (work, set->window.data(), n);

    // The flag asks for non-negative frequencies only, so callers should not rely on the upper
    // half of the bins.
    set->audioEngine.performRealOnlyForwardTransform (work, true);
    std::copy (work, work + 2 * n, reinterpret_cast<float*> (bins.data()));
}

void FFTProcessor::inverseTransform (float* samples, const std::vector<std::complex<float>>& bins)
{
    auto* set = audioSet != nullptr ? audioSet : acquireSet();

    if (set == nullptr || samples == nullptr || (int) bins.size() != set->size)
        return;

    const int n = set->size;
    float* work = set->audioWork.data();
    const auto* source = reinterpret_cast<const float*> (bins.data());
    // The transform works in place, so a copy keeps the caller's bins intact.
    std::copy (source, source + 2 * n, work);
    set->audioEngine.performRealOnlyInverseTransform (work);
    juce::FloatVectorOperations::copy (samples, work, n);
}

//==============================================================================
int FFTProcessor::boundedMeasureLength (const MySharedData& sharedState)
{
    const double rate = sharedState.deviceSetup.sampleRate;
    // Limited as a double before the cast, which could otherwise overflow an int. The minimum of 1
    // keeps the ring's modulo from dividing by 0.
    const int limit = juce::jmax (1, (int) juce::jmin (maxMeasureSeconds * rate, (double) std::numeric_limits<int>::max()));
    return juce::jlimit (1, limit, sharedState.samplesPerMeasure());
}

void FFTProcessor::setMeasureRingEnabled (bool shouldBeEnabled)
{
    // Stored first, because updateMeasureRing returns at once while the flag is off. Switching off
    // leaves the existing ring in place.
    measureRingEnabled.store (shouldBeEnabled);
    updateMeasureRing();
}

int FFTProcessor::getMeasureRingWritePos() const
{
    const auto ring = rings.getLatest();
    return ring != nullptr ? ring->writePos.load() : 0;
}

void FFTProcessor::updateMeasureRing()
{
    if (! measureRingEnabled.load())
        return;

    const juce::ScopedLock sl (ringLock);
    const int length = boundedMeasureLength (*shared);
    auto current = rings.getLatest();

    // A ring of the right length stays, along with the audio it holds.
    if (current != nullptr && current->getLength() == length)
        return;

    rings.publish (MeasureRing::Ptr (new MeasureRing (2, length)));

    if (current != nullptr)
        DeferredRelease::retain (juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject> (current.get()));
}

void FFTProcessor::rewindMeasureRing()
{
    const juce::ScopedLock sl (ringLock);
    auto current = rings.getLatest();

    // A ring nothing was written to is still cleared and at position 0.
    if (current == nullptr || ! current->written.load())
        return;

    // Swaps in a fresh ring of the same shape rather than clearing this one, which the audio
    // thread may be writing to.
    rings.publish (MeasureRing::Ptr (new MeasureRing (current->buffer.getNumChannels(), current->getLength())));
    DeferredRelease::retain (juce::ReferenceCountedObjectPtr<juce::ReferenceCountedObject> (current.get()));
}

void FFTProcessor::writeMeasureRing (const juce::AudioBuffer<float>& buffer) noexcept
{
    auto* ring = rings.acquire();
    audioRing = ring;

    if (ring == nullptr)
        return;

    const int length = ring->getLength();

    // A changed measure waits for its new ring, which is made off this thread.
    if (length != boundedMeasureLength (*shared))
        return;

    juce::int64 time = 0;

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            time = position->getTimeInSamples().orFallback (0);

    // The second modulo maps times before 0 into the ring: with length 1000, -300 lands at 700 and
    // 2500 at 500.
    const auto p = (int) (((time % length) + length) % length);
    writeRingWithRamp (ring->buffer, p, buffer, 1.0f, 1.0f);
    ring->writePos.store ((int) (((juce::int64) p + buffer.getNumSamples()) % length));

    // Tells rewindMeasureRing there is something to discard. Reading first avoids a store in every
    // block.
    if (! ring->written.load (std::memory_order_relaxed))
        ring->written.store (true);
}

//==============================================================================
bool FFTProcessor::syncReader()
{
    auto latest = sets.getLatest();

    if (latest == nullptr)
        return false;

    // A new set brings other queues and another size, so the window, bins and shown points restart
    // from zero. Callers hold readerLock.
    if (latest != reader.set)
    {
        reader.set = latest;
        reader.outputWindow.attach (latest->outputQueue);
        reader.inputWindow.attach (latest->inputQueue);
        reader.bins.assign ((size_t) latest->size, {});
        std::fill (reader.displayPoints.begin(), reader.displayPoints.end(), 0.0f);
        std::fill (reader.diffPoints.begin(), reader.diffPoints.end(), 0.0f);
    }

    return true;
}

void FFTProcessor::analyseNewest (QueueWindow& window, float* out, int numPoints, bool logScale)
{
    auto& set = *reader.set;
    const int n = set.size;
    // The bins double as the FFT's work buffer: n complex values are the 2n floats it needs.
    // syncReader must have sized them first.
    auto* work = reinterpret_cast<float*> (reader.bins.data()); // 2N floats, transformed in place

    window.readNewest (work, n);
    juce::FloatVectorOperations::multiply (work, set.window.data(), n);
    set.engine.performRealOnlyForwardTransform (work, true);
    // The axis is rebuilt only when the number of points changes.
    if ((int) reader.axis.size() != numPoints)
        reader.axis = displayAxisFrequencies (numPoints);

    warpSpectrum (reader.bins.data(), n, out, reader.axis, (float) getAnalysisRate(), nullptr, logScale);
}

// The pointer refers to shared storage that later calls overwrite, getDiffSpectrum included, and
// that a larger numPoints may reallocate.
const float* FFTProcessor::getSpectrum (int numPoints, bool logScale)
{
    const juce::ScopedLock sl (readerLock);
    numPoints = juce::jmax (1, numPoints);

    if ((int) reader.displayPoints.size() < numPoints)
        reader.displayPoints.resize ((size_t) numPoints, 0.0f);

    // Waits for more than an eighth of a window of new samples, over 256 for a size of 2048. Until
    // then the previous spectrum is returned.
    if (syncReader() && reader.outputWindow.getNumReady() > reader.set->size / 8)
        analyseNewest (reader.outputWindow, reader.displayPoints.data(), numPoints, logScale);

    return reader.displayPoints.data();
}

const float* FFTProcessor::getDiffSpectrum (int numPoints)
{
    const juce::ScopedLock sl (readerLock);
    numPoints = juce::jmax (1, numPoints);

    for (auto* points : { &reader.displayPoints, &reader.diffPoints })
        if ((int) points->size() < numPoints)
            points->resize ((size_t) numPoints, 0.0f);

    // The display points serve twice, first for the input's spectrum and then for the difference.
    // The output's spectrum stays in diffPoints and is reused when too little new output is
    // queued.
    auto* out = reader.displayPoints.data();
    auto* output = reader.diffPoints.data();

    if (! syncReader())
        return out;

    const int threshold = reader.set->size / 8;

    if (reader.outputWindow.getNumReady() > threshold)
        analyseNewest (reader.outputWindow, output, numPoints, true);

    // Here the points still hold the last call's differences, so they must be overwritten even
    // without enough new input.
    if (reader.inputWindow.getNumReady() > threshold)
        analyseNewest (reader.inputWindow, out, numPoints, true);
    else
        std::fill (out, out + numPoints, 0.0f);

    // Both are log10 magnitudes, so 20 times their difference is the gain in decibels: an output
    // of twice the input reads about +6.
    for (int i = 0; i < numPoints; ++i)
        out[i] = 20.0f * (output[i] - out[i]);

    return out;
}

int FFTProcessor::getNumQueuedSamples() const
{
    const auto set = sets.getLatest();
    // Counts the output queue alone, as samples not yet taken by a reader.
    return set != nullptr ? set->outputQueue->getNumReady() : 0;
}
