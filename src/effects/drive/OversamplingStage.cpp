/*
 * Turns a block into one added harmonic: raise the rate, bend each sample by a polynomial, lower
 * the rate again. The block is changed in place, in pieces no longer than prepare allowed for. The
 * wanted mode is read once a block, so all its pieces share one curve, and the filters carry their
 * state from piece to piece.
 */
#include "OversamplingStage.h"

namespace
{
// Modes 2 and 4 leave out the polynomial's constant term, so silence stays at 0 in every mode. At
// x = 0.5, mode 4 gives 0.25 * (2 - 8) = -1.5.
template <int mode>
inline float chebyshev (float x) noexcept
{
    // The pre-gained signal can be far above 1, where these grow as x^mode.
    x = juce::jlimit (-1.0f, 1.0f, x);
    const float x2 = x * x;

    if constexpr (mode == 2)
        return 2.0f * x2;
    else if constexpr (mode == 3)
        return x * (4.0f * x2 - 3.0f);
    else if constexpr (mode == 4)
        return x2 * (8.0f * x2 - 8.0f);
    else
        return x * (x2 * (16.0f * x2 - 20.0f) + 5.0f);
}

template <int mode>
void shapeBlock (juce::dsp::AudioBlock<float>& block) noexcept
{
    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
    {
        float* x = block.getChannelPointer (ch);

        for (size_t i = 0; i < block.getNumSamples(); ++i)
            x[i] = chebyshev<mode> (x[i]);
    }
}
} // namespace

float OversamplingStage::shape (int mode, float x) noexcept
{
    switch (mode)
    {
        case 2: return chebyshev<2> (x);
        case 3: return chebyshev<3> (x);
        case 4: return chebyshev<4> (x);
        case 5: return chebyshev<5> (x);
        default: return x;
    }
}

void OversamplingStage::prepare (double, int blockSize)
{
    // At least 1, as process steps by this length and a step of 0 would never end.
    preparedBlock = juce::jmax (1, blockSize);
    oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) numChannels, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    oversampler->initProcessing ((size_t) preparedBlock);
    activeMode = getMode();
}

void OversamplingStage::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (oversampler == nullptr)
        return;

    if (const int wanted = getMode(); wanted != activeMode)
    {
        // Stored before the range check below, so that leaving a mode and returning to it clears
        // the filters of old signal.
        activeMode = wanted;
        oversampler->reset();
    }

    if (activeMode < 2 || activeMode > 5)
        return;

    const int channels = juce::jmin (numChannels, buffer.getNumChannels());
    const int n = buffer.getNumSamples();

    if (channels == 0)
        return;

    juce::dsp::AudioBlock<float> whole (buffer.getArrayOfWritePointers(), (size_t) channels, (size_t) n);

    for (int start = 0; start < n; start += preparedBlock)
        processPiece (whole.getSubBlock ((size_t) start, (size_t) juce::jmin (preparedBlock, n - start)));
}

void OversamplingStage::processPiece (juce::dsp::AudioBlock<float> block) noexcept
{
    // The raised samples lie in the oversampler's own memory, where the shaping overwrites them
    // for processSamplesDown to read.
    auto up = oversampler->processSamplesUp (block);

    switch (activeMode)
    {
        case 2: shapeBlock<2> (up); break;
        case 3: shapeBlock<3> (up); break;
        case 4: shapeBlock<4> (up); break;
        default: shapeBlock<5> (up); break;
    }

    oversampler->processSamplesDown (block);
}
