/*
 * Cuts a stream into overlapping windowed frames, turns them into spectra for the caller to work
 * on, and overlap-adds the results into a stream again. After prepare(), pushInput() fills the
 * newest hop of each frame; once a whole hop is in, analyse() makes the input spectra, the caller
 * fills the output spectra, resynthesise() moves one finished hop to the rings, and pullOutput()
 * reads it. If as many samples are pulled as pushed, the output is frameSize - 1 samples late, 511
 * for a frame of 512.
 */
#include "SpectralFramer.h"

#include "effects/analysis/FFTProcessor.h"

#include <cmath>
#include <cstring>

// The limits belong to the lower size: 48000 Hz gives 512 and 96000 Hz gives 1024. The result has
// to be a power of two for the FFT order in prepare() and the index mask in analyse().
int SpectralFramer::frameSizeForRate (double sampleRate) noexcept
{
    // About 10.7 ms: the frame a 512-sample block gave at 48 kHz, now fixed by the rate alone.
    if (sampleRate > 96000.0)
        return 2048;

    if (sampleRate > 48000.0)
        return 1024;

    return 512;
}

void SpectralFramer::prepare (double sampleRate, int numInputs, int numOutputs)
{
    frameSize = frameSizeForRate (sampleRate);
    hop = frameSize / 4;
    engine = std::make_unique<juce::dsp::FFT> (juce::roundToInt (std::log2 ((double) frameSize)));

    makeAnalysisWindow (analysisWindow, frameSize, 1);
    // Each sample is windowed twice, so its weight is the window squared. At a frame's first
    // sample the four overlapping frames give 0, 0.25, 1 and 0.25, in sum 1.5, which 2/3 brings
    // back to 1.
    synthesisWindow = analysisWindow;
    // Periodic Hann squared sums to 1.5 at four-fold overlap; the inverse is already 1 / N.
    juce::FloatVectorOperations::multiply (synthesisWindow.data(), 2.0f / 3.0f, frameSize);

    const auto n = (size_t) frameSize;
    inputFrames.assign ((size_t) juce::jmax (0, numInputs), std::vector<float> (n));
    inputWork.assign (inputFrames.size(), std::vector<float> (2 * n));
    outputWork.assign ((size_t) juce::jmax (0, numOutputs), std::vector<float> (2 * n));
    accumulators.assign (outputWork.size(), std::vector<float> (n));
    // Two hops are enough as long as at most hop - 1 samples still wait when resynthesise() adds
    // another hop.
    outputRings.assign (outputWork.size(), std::vector<float> ((size_t) (2 * hop)));
    packed.assign (n, {});
    packedResult.assign (n, {});

    inputSpectra.clear();
    outputSpectra.clear();

    for (auto& w : inputWork)
        inputSpectra.push_back (reinterpret_cast<Spectrum*> (w.data()));

    for (auto& w : outputWork)
        outputSpectra.push_back (reinterpret_cast<Spectrum*> (w.data()));

    reset();
}

void SpectralFramer::reset() noexcept
{
    for (auto* group : { &inputFrames, &inputWork, &outputWork, &accumulators, &outputRings })
        for (auto& v : *group)
            std::fill (v.begin(), v.end(), 0.0f);

    std::fill (packed.begin(), packed.end(), Spectrum());
    std::fill (packedResult.begin(), packedResult.end(), Spectrum());

    fill = 0;
    ringRead = 0;
    // Primed so that a hop's output is always there before it is read.
    ringReady = juce::jmax (0, hop - 1);
}

void SpectralFramer::pushInput (const float* const* inputs, int offset, int count) noexcept
{
    // With frameSize 512 and hop 128, writing begins at 384 + fill. The caller must keep fill +
    // count within hop, as the frame ends there.
    const int start = frameSize - hop + fill;

    for (size_t ch = 0; ch < inputFrames.size(); ++ch)
    {
        const float* src = inputs[ch] + offset;
        float* dst = inputFrames[ch].data() + start;

        // A single NaN would spread to every bin of each frame that holds it, so it goes in as 0.
        for (int i = 0; i < count; ++i)
            dst[i] = std::isfinite (src[i]) ? src[i] : 0.0f;
    }

    fill += count;
}

void SpectralFramer::analyse() noexcept
{
    const int n = frameSize;
    const int half = n / 2;
    const float* w = analysisWindow.data();
    const auto numInputs = inputFrames.size();
    size_t ch = 0;

    for (; ch + 1 < numInputs; ch += 2)
    {
        // x + j y in one transform: X[k] = (Z[k] + conj Z[N - k]) / 2, Y[k] = (Z[k] - conj Z[N - k]) / 2j.
        const float* x = inputFrames[ch].data();
        const float* y = inputFrames[ch + 1].data();

        for (int i = 0; i < n; ++i)
            packed[(size_t) i] = { x[i] * w[i], y[i] * w[i] };

        engine->perform (packed.data(), packedResult.data(), false);
        Spectrum* a = inputSpectra[ch];
        Spectrum* b = inputSpectra[ch + 1];

        for (int k = 0; k <= half; ++k)
        {
            const Spectrum z = packedResult[(size_t) k];
            // The mask wraps k = 0 to bin 0, its own mirror, where n - k would be one past the
            // end.
            const Spectrum mirror = std::conj (packedResult[(size_t) ((n - k) & (n - 1))]);
            a[k] = 0.5f * (z + mirror);
            const Spectrum d = 0.5f * (z - mirror);
            b[k] = { d.imag(), -d.real() };
        }
    }

    if (ch < numInputs)
    {
        float* work = inputWork[ch].data();
        juce::FloatVectorOperations::multiply (work, inputFrames[ch].data(), w, n);
        engine->performRealOnlyForwardTransform (work, true);
    }

    // The oldest hop leaves each frame; the next hop is written at N - hop.
    for (auto& frame : inputFrames)
        std::memmove (frame.data(), frame.data() + hop, sizeof (float) * (size_t) (n - hop));

    fill = 0;
}

void SpectralFramer::resynthesise() noexcept
{
    const int n = frameSize;
    const int half = n / 2;
    const auto numOutputs = outputWork.size();
    size_t ch = 0;

    auto overlapAdd = [this, n] (size_t output, const float* frame, int stride)
    {
        float* acc = accumulators[output].data();
        const float* w = synthesisWindow.data();

        for (int i = 0; i < n; ++i)
            acc[i] += frame[i * stride] * w[i];
    };

    for (; ch + 1 < numOutputs; ch += 2)
    {
        // Two Hermitian spectra as one: Z[k] = A[k] + j B[k]; the real part comes back as a, the imaginary as b.
        const Spectrum* a = outputSpectra[ch];
        const Spectrum* b = outputSpectra[ch + 1];
        // Bins 0 and half are their own mirrors and have to be real; an imaginary part left in one
        // channel would come back as signal in the other.
        const Spectrum jB0 { 0.0f, b[0].real() }, jBh { 0.0f, b[half].real() };
        packed[0] = Spectrum (a[0].real()) + jB0;
        packed[(size_t) half] = Spectrum (a[half].real()) + jBh;

        for (int k = 1; k < half; ++k)
        {
            packed[(size_t) k] = a[k] + Spectrum (-b[k].imag(), b[k].real());               // A + j B
            packed[(size_t) (n - k)] = std::conj (a[k]) + Spectrum (b[k].imag(), b[k].real()); // conj A + j conj B
        }

        engine->perform (packed.data(), packedResult.data(), true);
        const auto* result = reinterpret_cast<const float*> (packedResult.data());
        overlapAdd (ch, result, 2);
        overlapAdd (ch + 1, result + 1, 2);
    }

    if (ch < numOutputs)
    {
        // The inverse runs in place, so this output's spectrum is replaced by samples and has to
        // be filled anew before the next call.
        float* work = outputWork[ch].data();
        engine->performRealOnlyInverseTransform (work);
        juce::FloatVectorOperations::addWithMultiply (accumulators[ch].data(), work, synthesisWindow.data(), n);
    }

    const int ringLength = 2 * hop;
    // With hop 128, ringRead 128 and ringReady 127, writing starts at 255: one sample goes to the
    // end of the ring and 127 to its start.
    const int writeStart = (ringRead + ringReady) % ringLength;

    for (size_t o = 0; o < numOutputs; ++o)
    {
        // The first hop of the accumulator has every overlapping frame in it now.
        float* acc = accumulators[o].data();
        float* ring = outputRings[o].data();
        const int first = juce::jmin (hop, ringLength - writeStart);
        std::copy (acc, acc + first, ring + writeStart);
        std::copy (acc + first, acc + hop, ring);

        // The other three hops still lack later frames, so they move to the front, and the last
        // hop is cleared for the next frame to add to.
        std::memmove (acc, acc + hop, sizeof (float) * (size_t) (n - hop));
        std::fill (acc + n - hop, acc + n, 0.0f);
    }

    ringReady += hop;
}

void SpectralFramer::pullOutput (float* const* outputs, int offset, int count) noexcept
{
    const int ringLength = 2 * hop;
    jassert (count <= ringReady);
    // Reading past what is ready would replay old ring content, so the count is cut; the rest of
    // the destination is then left unwritten.
    count = juce::jmin (count, ringReady);
    const int first = juce::jmin (count, ringLength - ringRead);

    for (size_t ch = 0; ch < outputRings.size(); ++ch)
    {
        const float* ring = outputRings[ch].data();
        float* dst = outputs[ch] + offset;
        std::copy (ring + ringRead, ring + ringRead + first, dst);
        std::copy (ring, ring + (count - first), dst + first);
    }

    ringRead = (ringRead + count) % ringLength;
    ringReady -= count;
}
