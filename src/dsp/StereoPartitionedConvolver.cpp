#include "StereoPartitionedConvolver.h"

#include <algorithm>
#include <cstring>

namespace
{
using Floats = float __attribute__ ((vector_size (16)));

inline Floats load (const float* p) noexcept
{
    Floats v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline void store (float* p, Floats v) noexcept { std::memcpy (p, &v, sizeof (v)); }

int partitionSizeFor (int maxBlockSize) noexcept
{
    // Very short partitions would spend everything on transform overheads.
    return juce::nextPowerOfTwo (juce::jmax (16, maxBlockSize));
}

/** Bins summed over all earlier steps at a time: the running sums stay in the first-level cache. */
constexpr int binsPerPass = 256;
} // namespace

StereoPartitionedConvolver::StereoPartitionedConvolver (const float* response, int length, int maxBlockSize)
    : responseLength (juce::jmax (1, length)),
      blockSize (partitionSizeFor (maxBlockSize)),
      fftSize (2 * blockSize),
      numPartitions ((responseLength + blockSize - 1) / blockSize),
      fft (juce::roundToInt (std::log2 (2 * blockSize))),
      responseSpectra ((size_t) (2 * fftSize * numPartitions)),
      inputSpectra (responseSpectra.size()),
      earlier ((size_t) (2 * fftSize)),
      timeIn ((size_t) fftSize),
      spectrum ((size_t) fftSize),
      timeOut ((size_t) fftSize),
      overlap ((size_t) (2 * blockSize))
{
    const float scale = 1.0f / (float) fftSize;

    for (int p = 0; p < numPartitions; ++p)
    {
        std::fill (timeIn.begin(), timeIn.end(), std::complex<float>());
        const int start = p * blockSize;

        for (int i = 0; i < blockSize && start + i < length; ++i)
            timeIn[(size_t) i] = { response[start + i], 0.0f };

        fft.perform (timeIn.data(), spectrum.data(), false);
        float* re = responseSpectra.data() + (size_t) (2 * fftSize * p);
        float* im = re + fftSize;

        for (int k = 0; k < fftSize; ++k)
        {
            re[k] = spectrum[(size_t) k].real() * scale;
            im[k] = spectrum[(size_t) k].imag() * scale;
        }
    }

    reset();
}

void StereoPartitionedConvolver::reset() noexcept
{
    std::fill (inputSpectra.begin(), inputSpectra.end(), 0.0f);
    std::fill (earlier.begin(), earlier.end(), 0.0f);
    std::fill (timeIn.begin(), timeIn.end(), std::complex<float>());
    std::fill (overlap.begin(), overlap.end(), 0.0f);
    position = 0;
    currentSlot = 0;
    stepsHeard = 0;
}

void StereoPartitionedConvolver::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                          int numSamples) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        const int n = juce::jmin (numSamples - done, blockSize - position);
        processPiece (inLeft + done, inRight + done, outLeft + done, outRight + done, n);
        done += n;
    }
}

void StereoPartitionedConvolver::accumulateEarlierSteps() noexcept
{
    float* sumRe = earlier.data();
    float* sumIm = sumRe + fftSize;
    std::fill (earlier.begin(), earlier.end(), 0.0f);

    // Steps not heard since the reset hold silence, which adds nothing: a fresh engine
    // (a new response swapping in) starts at the cost of its first partition.
    const int partitionsHeard = juce::jmin (numPartitions, stepsHeard + 1);

    for (int start = 0; start < fftSize; start += binsPerPass)
    {
        const int end = juce::jmin (fftSize, start + binsPerPass);

        for (int p = 1; p < partitionsHeard; ++p)
        {
            // The step p partitions back, in the ring of input spectra.
            const int slot = (currentSlot - p + numPartitions) % numPartitions;
            const float* xr = inputSpectra.data() + (size_t) (2 * fftSize * slot);
            const float* xi = xr + fftSize;
            const float* hr = responseSpectra.data() + (size_t) (2 * fftSize * p);
            const float* hi = hr + fftSize;

            for (int k = start; k < end; k += 4)
            {
                const auto a = load (xr + k), b = load (xi + k), c = load (hr + k), d = load (hi + k);
                store (sumRe + k, load (sumRe + k) + (a * c - b * d));
                store (sumIm + k, load (sumIm + k) + (a * d + b * c));
            }
        }
    }
}

void StereoPartitionedConvolver::processPiece (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                               int n) noexcept
{
    for (int i = 0; i < n; ++i)
        timeIn[(size_t) (position + i)] = { inLeft[i], inRight[i] };

    // The step so far (zero beyond what has arrived), both channels in one transform.
    fft.perform (timeIn.data(), spectrum.data(), false);

    if (position == 0)
        accumulateEarlierSteps();

    float* xr = inputSpectra.data() + (size_t) (2 * fftSize * currentSlot);
    float* xi = xr + fftSize;
    const float* hr = responseSpectra.data();
    const float* hi = hr + fftSize;
    const float* sumRe = earlier.data();
    const float* sumIm = sumRe + fftSize;
    auto* bins = reinterpret_cast<float*> (spectrum.data());

    // The inverse transform as a forward one of the conjugate: y = conj (F (conj Y)) / N,
    // with 1 / N already in the response.
    for (int k = 0; k < fftSize; ++k)
    {
        const float a = bins[2 * k], b = bins[2 * k + 1];
        xr[k] = a;
        xi[k] = b;
        bins[2 * k] = sumRe[k] + (a * hr[k] - b * hi[k]);
        bins[2 * k + 1] = -(sumIm[k] + (a * hi[k] + b * hr[k]));
    }

    fft.perform (spectrum.data(), timeOut.data(), false);

    const float* overlapLeft = overlap.data();
    const float* overlapRight = overlapLeft + blockSize;

    for (int i = 0; i < n; ++i)
    {
        const auto y = timeOut[(size_t) (position + i)];
        outLeft[i] = y.real() + overlapLeft[position + i];
        outRight[i] = -y.imag() + overlapRight[position + i];
    }

    position += n;

    if (position < blockSize)
        return;

    // The step is whole: what it rings on into the next one waits there.
    for (int i = 0; i < blockSize; ++i)
    {
        const auto y = timeOut[(size_t) (blockSize + i)];
        overlap[(size_t) i] = y.real();
        overlap[(size_t) (blockSize + i)] = -y.imag();
    }

    std::fill (timeIn.begin(), timeIn.begin() + blockSize, std::complex<float>());
    position = 0;
    currentSlot = (currentSlot + 1) % numPartitions;
    stepsHeard = juce::jmin (numPartitions, stepsHeard + 1);
}
