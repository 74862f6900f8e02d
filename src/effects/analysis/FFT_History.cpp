/*
 * Keeps a ring of spectral frames for one measure in step with the playing transport. A polling
 * loop turns the transport position into a target frame and walks the current frame towards it,
 * analysing a frame once the audio writer is outside that frame's samples. Each analysis goes from
 * ring samples through a windowed transform to bins, bands and cepstrum, and compares the result
 * with the frame before, so the order of the frames matters. The frame lock is held for a whole
 * analysis and for the swap to a new size, which keeps half-written frames from readers that hold
 * it.
 */
#include "FFT_History.h"

#include <cmath>

//==============================================================================
void FFTFrame::resize (int size, int bands)
{
    size = juce::jmax (0, size);
    bands = juce::jmax (0, bands);
    frameSpectrum.assign ((size_t) size, {});
    bins.assign ((size_t) size, {});
    melBands.assign ((size_t) bands, 0.0f);
    melChange.assign ((size_t) bands, 0.0f);
    bandPhases.assign ((size_t) bands, 0.0f);
    mfcc.assign ((size_t) numCoefficients, 0.0f);
    reset();
}

void FFTFrame::reset()
{
    std::fill (frameSpectrum.begin(), frameSpectrum.end(), std::complex<float>());
}

void FFTFrame::computeMelChange (const FFTFrame& previous)
{
    // On a mismatch melChange keeps its former values instead of being cleared.
    if (previous.melBands.size() != melBands.size() || melChange.size() != melBands.size())
        return;

    for (size_t i = 0; i < melBands.size(); ++i)
        melChange[i] = melBands[i] - previous.melBands[i];
}

//==============================================================================
FFT_History::FFT_History (FFTProcessor& s)
    : juce::Thread ("Frame Allocator"), sharedData (getSharedData()), source (s)
{
    rebuildFrames();
    source.addChangeListener (this);
}

FFT_History::~FFT_History()
{
    // Waits for the thread however long it takes: a killed thread could still hold the frame-list lock.
    stopThread (-1);
    source.removeChangeListener (this);
}

void FFT_History::changeListenerCallback (juce::ChangeBroadcaster*)
{
    stopThread (-1);
    frameSize.store (source.getFFTSize());
    // The store above already makes frameSize equal to the source's size, so the comparison in
    // run() would see no difference; this flag is what forces the rebuild.
    resizePending.store (true);
    startThread();
}

void FFT_History::run()
{
    while (! threadShouldExit())
    {
        if (resizePending.load() || frameSize.load() != source.getFFTSize())
            rebuildFrames();

        source.updateMeasureRing();
        catchUp();
        wait (2);
    }
}

void FFT_History::rebuildFrames()
{
    const int n = source.getFFTSize();
    // The transform takes its order, not its length: N = 1024 gives 10. Engine and window are
    // built before the lock is taken, so readers wait just for the resizing and the swap.
    auto newEngine = std::make_unique<juce::dsp::FFT> (juce::roundToInt (std::log2 ((double) n)));
    std::vector<float> newWindow;
    makeAnalysisWindow (newWindow, n, source.getWindowType());

    const juce::ScopedLock sl (frameLock);

    for (int i = 0; i < numFrames; ++i)
    {
        // An index past the end of the array yields null, so the first call adds the frames and
        // later calls resize them in place.
        if (auto* frame = frames[i])
            frame->resize (n, numBands);
        else
            frames.add (new FFTFrame (n, numBands));
    }

    while (frames.size() > numFrames)
        frames.removeLast();

    engine = std::move (newEngine);
    window = std::move (newWindow);
    frameSize.store (n);
    resizePending.store (false);
}

double FFT_History::measurePosition (const juce::AudioPlayHead::PositionInfo& position)
{
    if (position.getBpm().orFallback (120.0) == 0.0)
        return 0.0;

    const auto signature = position.getTimeSignature();
    const int n = juce::jlimit (2, 20, signature.hasValue() ? signature->numerator : 4);
    const double q = position.getPpqPosition().orFallback (0.0);
    // With 4 beats, a position of 6 quarter notes leaves 2, giving 0.5 and thus frame 64. A
    // negative position, as in a pre-roll, ends up as 0 below.
    const double fraction = std::fmod (q, (double) n) / (double) n;

    return (fraction < 0.0 || fraction >= 1.0 || ! std::isfinite (fraction)) ? 0.0 : fraction;
}

bool FFT_History::isFrameReady (int k, const FFTProcessor::MeasureRing& ring, int measureLength) const
{
    const int ringLength = ring.getLength();

    if (ringLength <= 0)
        return false;

    const int start = (int) (((juce::int64) k * (measureLength / numFrames)) % ringLength);
    const int end = start + frameSize.load();
    const int w = ring.writePos.load();

    // Ready means that the write position is outside start .. end - 1. For a span that wraps, the
    // free part lies in the middle: with a ring of 1000, start 900 and end 1100, positions 100 to
    // 899 are ready.
    if (end <= ringLength)
        return w < start || w >= end;

    return w < start && w >= end % ringLength;
}

void FFT_History::catchUp()
{
    const auto position = sharedData->playHead.getPosition();
    auto ring = source.getMeasureRing();

    if (! position.hasValue() || ! position->getIsPlaying())
    {
        // A cleared ring replaces the one written so far at the audio thread's next block.
        if (! ringClearedWhileStopped && ring != nullptr)
        {
            source.rewindMeasureRing();
            // One request per stop is enough. While no ring exists the flag stays false, so a ring
            // that appears later during the same stop is still cleared.
            ringClearedWhileStopped = true;
        }

        currentFrame.store (0);
        return;
    }

    ringClearedWhileStopped = false;

    if (ring == nullptr)
        return;

    const int target = (int) (measurePosition (*position) * numFrames);
    const int measureLength = FFTProcessor::boundedMeasureLength (*sharedData);

    // The target itself is left for later, and the walk wraps: from 126 with target 2 it takes
    // 126, 127, 0 and 1. A size change ends it, because analyseFrame would do nothing and the
    // frames would be passed over unanalysed.
    while (! threadShouldExit() && currentFrame.load() != target && frameSize.load() == source.getFFTSize())
    {
        const int k = currentFrame.load();

        if (! isFrameReady (k, *ring, measureLength))
            return; // the run loop waits and looks again

        analyseFrame (k);

        // The audio arrived in the span while it was read: analyse the frame again later.
        if (! isFrameReady (k, *ring, measureLength))
            return;

        currentFrame.store ((k + 1) % numFrames);
    }
}

void FFT_History::analyseFrame (int k)
{
    const int n = source.getFFTSize();
    const int hop = FFTProcessor::boundedMeasureLength (*sharedData) / numFrames;
    const auto ring = source.getMeasureRing();

    if (ring == nullptr || k < 0 || k >= numFrames)
        return;

    const juce::ScopedLock sl (frameLock);
    auto* frame = frames[k];
    // Frame 0 is compared with frame 127, which holds the end of the previous pass.
    auto* previous = frames[(k + numFrames - 1) % numFrames];

    if (frame == nullptr || previous == nullptr || engine == nullptr || (int) frame->frameSpectrum.size() != n
        || engine->getSize() != n)
        return;

    frame->reset();
    captureFrame (*ring, k * hop, *frame);

    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    for (int i = 0; i < n / 2; ++i)
    {
        auto& bin = frame->bins[(size_t) i];
        const bool hasPrevious = i < (int) previous->bins.size();
        const float previousMagnitude = hasPrevious ? previous->bins[(size_t) i].magnitude : 0.0f;
        const float previousPhase = hasPrevious ? previous->bins[(size_t) i].phase : 0.0f;

        bin.magnitudeChange = bin.magnitude - previousMagnitude;
        // Both phases lie within -pi .. pi, so adding 2 pi keeps the dividend from going negative
        // and fmod folds it into one turn: from 3 to -3 gives about 0.28.
        bin.phaseAdvance = (float) std::fmod ((double) bin.phase - previousPhase + twoPi, twoPi);
        // A sine centred on bin i turns i * hop / n times per hop; for i = 5, hop 256 and n 1024
        // that is 1.25 turns, so pi / 2 remains. The deviation is not wrapped again: it can reach
        // nearly 2 either way, and is negative when the phase advanced further than expected.
        const double expected = std::fmod ((double) i / n * twoPi * hop, twoPi);
        bin.phaseDeviation = (float) ((expected - bin.phaseAdvance) / juce::MathConstants<double>::pi);
    }

    std::fill (frame->melBands.begin(), frame->melBands.end(), 0.0f);
    if (frame->melBands.size() == bandFrequencies.size() && frame->bandPhases.size() == bandFrequencies.size())
        warpSpectrum (frame->frameSpectrum.data(), n, frame->melBands.data(), bandFrequencies, (float) source.getAnalysisRate(),
                      frame->bandPhases.data(), true);
    // Needs the new bands, which are log10 values, so a change of 1 stands for a tenfold ratio.
    frame->computeMelChange (*previous);
    computeCepstrum (*frame);
}

void FFT_History::captureFrame (const FFTProcessor::MeasureRing& ring, int start, FFTFrame& frame)
{
    const int n = (int) frame.frameSpectrum.size();
    const int ringLength = ring.getLength();

    // rebuildFrames swaps engine and window together, so the check of the engine's size also
    // covers the window's length.
    if (n <= 0 || ringLength <= 0 || ring.buffer.getNumChannels() <= 0 || engine == nullptr || engine->getSize() != n)
        return;

    auto* work = reinterpret_cast<float*> (frame.frameSpectrum.data()); // 2N floats, transformed in place
    const float* left = ring.buffer.getReadPointer (0);
    const float* right = ring.buffer.getNumChannels() > 1 ? ring.buffer.getReadPointer (1) : left;
    // Adding the length before the second remainder brings a negative start into range too: -5 in
    // a ring of 100 becomes 95.
    int index = (int) (((juce::int64) start % ringLength + ringLength) % ringLength);

    for (int s = 0; s < n; ++s)
    {
        work[s] = 0.5f * right[index] + 0.5f * left[index];

        if (++index == ringLength)
            index = 0;
    }

    std::fill (work + n, work + 2 * n, 0.0f);

    if (source.getWindowType() != 0)
        juce::FloatVectorOperations::multiply (work, window.data(), n);

    // Passing false asks for the negative frequencies as well, so all N complex values are filled.
    engine->performRealOnlyForwardTransform (work, false);
    computeBins (frame);
}

void FFT_History::computeBins (FFTFrame& frame)
{
    const int half = juce::jmin ((int) frame.frameSpectrum.size() / 2, (int) frame.bins.size());

    for (int i = 0; i < half; ++i)
    {
        const auto c = frame.frameSpectrum[(size_t) i];
        frame.bins[(size_t) i].magnitude = std::hypot (c.real(), c.imag());
        frame.bins[(size_t) i].phase = std::atan2 (c.imag(), c.real());
    }
}

void FFT_History::computeCepstrum (FFTFrame& frame)
{
    std::fill (frame.mfcc.begin(), frame.mfcc.end(), 0.0f);

    if ((int) frame.melBands.size() != numBands || (int) frame.mfcc.size() < FFTFrame::numCoefficients)
        return;

    // The bands mirrored, so the transform acts as a cosine transform of them.
    auto* buffer = cepstrumBuffer.data();
    std::fill (cepstrumBuffer.begin(), cepstrumBuffer.end(), 0.0f);

    for (int d = 0; d < numBands; ++d)
    {
        buffer[d] = frame.melBands[(size_t) d];
        // The last transform's output was cleared above. Band 0 lands at 0 and 255, band 127 at
        // 127 and 128, filling the 256 inputs of the order 8 engine; a different band count needs
        // another order.
        buffer[cepstrumSize - 1 - d] = frame.melBands[(size_t) d];
    }

    cepstrumEngine.performRealOnlyForwardTransform (buffer, true);

    for (int i = 1; i < FFTFrame::numCoefficients; ++i)
    {
        const double angle = -juce::MathConstants<double>::pi * i / cepstrumSize;
        // The mirror axis lies half a sample off the grid. Turning value i by this angle removes
        // that shift, leaving twice the sum of band d times cos (pi * i * (d + 0.5) / 128).
        // Coefficient 0, which would be twice the plain sum of the bands, stays 0.
        frame.mfcc[(size_t) i] = (float) (buffer[2 * i] * std::cos (angle) - buffer[2 * i + 1] * std::sin (angle));
    }
}
