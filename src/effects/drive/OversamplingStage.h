#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>

/** One harmonic stage of the overdrive: the signal run at four times the rate
    through a Chebyshev polynomial (modes 2..5 give the 2nd..5th harmonic of a
    full-scale sine) and brought back down.

    Threads: prepare runs while no block is processed (the host never prepares and
    processes at once); process runs on the audio thread without locks; setMode may
    come from any thread and is taken at the start of the next block. */
class OversamplingStage
{
public:
    static constexpr int numChannels = 2;

    /** Builds the 4x half-band IIR oversampler for blocks up to blockSize (allocates). */
    void prepare (double sampleRate, int blockSize);

    /** Shapes the first two channels in place; longer blocks than prepared run in pieces.
        Does nothing before prepare or outside modes 2..5. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    void setMode (int newMode) noexcept { requestedMode.store (newMode, std::memory_order_release); }
    int getMode() const noexcept { return requestedMode.load (std::memory_order_acquire); }

    /** The stage's polynomial of x, with x held to -1..1 where the polynomials are bounded. */
    static float shape (int mode, float x) noexcept;

private:
    void processPiece (juce::dsp::AudioBlock<float> block) noexcept;

    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    std::atomic<int> requestedMode { 0 };
    int activeMode = 0;
    int preparedBlock = 0;
};
