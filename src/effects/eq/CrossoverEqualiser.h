#pragma once

#include "CrossoverBand.h"

#include <array>

/** The sound of the four-band crossover equaliser: a flat Linkwitz-Riley tree at
    three crossovers (low, the geometric mean, high; used in ascending order
    whichever way round they are given), a gain per band along 10 ms linear ramps
    that start from silence, and crossovers that glide to new settings over 50 ms,
    retuned once per block.

    Threads: everything runs on the audio thread; process neither allocates nor
    locks. Blocks longer than prepared run in pieces, as the filters' state is
    cleaned at the end of each. */
class CrossoverEqualiser
{
public:
    static constexpr int numBands = 4;

    CrossoverEqualiser() = default;

    /** Ramps take their lengths and the crossovers their current settings; the filters are cleared. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Linear gain per band; the ramps move there over 10 ms. */
    void setBandGain (int band, float linearGain) noexcept;
    /** The two outer crossovers in Hz; they glide there over 50 ms. */
    void setFrequencies (float low, float high) noexcept;

    /** Equalises up to two channels in place; a mono block feeds its channel to both sides. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** Runs the first numSamples of two channels through the all-pass that the bands sum
        to at equal gains, on state of its own: a dry signal to mix with the equalised one
        without notches. Call it after process() on the same block (which retunes), every block. */
    void alignPhase (juce::AudioBuffer<float>& dry, int numSamples) noexcept;

    /** The crossovers in use now, ascending. */
    std::array<float, 3> getCrossovers() const noexcept { return crossovers; }
    /** The middle crossover for two outer ones: their geometric mean. */
    static float middleCrossover (float low, float high) noexcept;

    CrossoverBand& getBand (int index) noexcept { return bands[(size_t) index]; }

private:
    void updateCrossovers() noexcept;
    void processPiece (juce::AudioBuffer<float>& buffer, int start, int n) noexcept;
    template <bool ramping>
    void runPiece (float* left, float* right, int n) noexcept;

    double sampleRate = 0.0;
    std::array<CrossoverBand, numBands> bands;
    int pieceLength = 0;
    std::array<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>, numBands> gains;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> lowFrequency { 200.0f }, highFrequency { 8000.0f };
    std::array<float, 3> crossovers { 200.0f, 1264.9f, 8000.0f };
    std::array<std::array<float, 2>, 3> alignState {}; // [crossover][channel]
};
