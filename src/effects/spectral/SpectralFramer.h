#pragma once

#include <juce_dsp/juce_dsp.h>

#include <complex>
#include <vector>

/** Short-time transform framing for the spectral effects: an input FIFO that
    forms one N-sample frame per full hop of N / 4 new samples, a periodic Hann
    analysis window, the real forward transform, a client step on the spectra, the
    inverse transform with the synthesis window (Hann x 2/3, so that the squared
    windows at four-fold overlap sum to 1) and overlap-add into an output FIFO.

    The output FIFO starts primed with hop - 1 zeros, so it never runs dry: every
    call returns exactly as many samples as it was given, whatever the block length
    and however the input is split, and the output lags the input by N - 1 samples.

    Channels are transformed two at a time, as the real and imaginary parts of one
    complex transform. N follows only the sample rate (about 10.7 ms). Everything is sized in prepare;
    process neither allocates nor locks. Non-finite input samples enter as 0. */
class SpectralFramer
{
public:
    using Spectrum = std::complex<float>;

    /** The frame size for a rate: 512 up to 48 kHz, 1024 up to 96 kHz, 2048 above. */
    static int frameSizeForRate (double sampleRate) noexcept;

    /** Sizes every buffer for numInputs analysed and numOutputs resynthesised channels. */
    void prepare (double sampleRate, int numInputs, int numOutputs);
    /** Empties the FIFOs and the overlap-add accumulators (primes the output again). */
    void reset() noexcept;

    int getFrameSize() const noexcept { return frameSize; }
    int getHop() const noexcept { return hop; }
    /** Samples between an input sample and its resynthesis in the output. */
    int getLatency() const noexcept { return frameSize - 1; }
    int getNumInputs() const noexcept { return (int) inputFrames.size(); }
    int getNumOutputs() const noexcept { return (int) accumulators.size(); }

    /** Runs n samples: inputs[i] (numInputs pointers) go in, outputs[o] (numOutputs
        pointers) receive the delayed resynthesis. An output may be the same memory
        as an input. For each full hop, frameStep (const Spectrum* const* in,
        Spectrum* const* out) receives the N / 2 + 1 non-negative bins of each input
        and fills bins 0 .. N / 2 of each output (the rest are implied by symmetry). */
    template <typename FrameStep>
    void process (const float* const* inputs, float* const* outputs, int n, FrameStep&& frameStep) noexcept
    {
        int done = 0;

        while (done < n)
        {
            const int chunk = juce::jmin (n - done, hop - fill);
            pushInput (inputs, done, chunk);

            if (fill == hop)
            {
                analyse();
                frameStep (inputSpectra.data(), outputSpectra.data());
                resynthesise();
            }

            pullOutput (outputs, done, chunk);
            done += chunk;
        }
    }

private:
    void pushInput (const float* const* inputs, int offset, int count) noexcept;
    void analyse() noexcept;
    void resynthesise() noexcept;
    void pullOutput (float* const* outputs, int offset, int count) noexcept;

    int frameSize = 0, hop = 0, fill = 0;
    std::unique_ptr<juce::dsp::FFT> engine;
    std::vector<float> analysisWindow, synthesisWindow;

    std::vector<std::vector<float>> inputFrames;  // newest N samples per input, hop filled from N - hop
    std::vector<std::vector<float>> inputWork, outputWork; // 2N floats each: the transforms' buffers
    std::vector<Spectrum*> inputSpectra, outputSpectra;    // views of the work buffers
    std::vector<std::vector<float>> accumulators; // N per output
    std::vector<std::vector<float>> outputRings;  // 2 hop per output
    std::vector<Spectrum> packed, packedResult;   // N each: two real channels in one complex transform
    int ringRead = 0, ringReady = 0;
};
