#pragma once

#include <juce_dsp/juce_dsp.h>

#include <complex>
#include <vector>

/** Convolves two channels with one response, with no latency: the response is cut
    into block-sized partitions (overlap-add, transforms twice the block), and both
    channels travel in one complex transform, left as its real part and right as its
    imaginary part. As the response is real, the product with its full spectrum keeps
    the two apart, so a block costs one forward and one inverse transform for both
    channels where convolving each channel alone costs two of each.

    Built off the audio thread (it allocates); reset and process allocate nothing. */
class StereoPartitionedConvolver
{
public:
    /** length samples of response (at least 1 is used: an empty response is silence),
        for blocks of up to maxBlockSize at a time without splitting. */
    StereoPartitionedConvolver (const float* response, int length, int maxBlockSize);

    /** Forgets the input heard so far, keeping the response. */
    void reset() noexcept;

    /** Convolves numSamples of each channel (any number: longer runs go in partition
        steps). Input and output may be the same arrays. */
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept;

    int getResponseLength() const noexcept { return responseLength; }
    int getPartitionSize() const noexcept { return blockSize; }

private:
    /** At most what is left of the current partition step. */
    void processPiece (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) noexcept;
    /** The spectra of the earlier steps times the later partitions of the response. */
    void accumulateEarlierSteps() noexcept;

    const int responseLength;
    const int blockSize, fftSize, numPartitions;
    juce::dsp::FFT fft;

    // Spectra split into real and imaginary halves of fftSize each, one pair per
    // partition; the response's are scaled by 1 / fftSize for the inverse transform.
    std::vector<float> responseSpectra, inputSpectra, earlier;
    std::vector<std::complex<float>> timeIn, spectrum, timeOut;
    std::vector<float> overlap; // left then right, blockSize each
    int position = 0;           // within the current step
    int currentSlot = 0;        // of inputSpectra
    int stepsHeard = 0;         // whole steps since the reset, up to numPartitions

    JUCE_DECLARE_NON_COPYABLE (StereoPartitionedConvolver)
};
