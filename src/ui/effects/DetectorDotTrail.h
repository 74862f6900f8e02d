#pragma once

#include "base/LockFreeQueue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** The level scale of the dynamics curve displays: 0 dB at one end, -60 dB at the
    other, bent by a power of 1.5 so that the upper levels get more room. */
struct CurveScale
{
    static constexpr float floorDb = -60.0f;
    static constexpr float power = 1.5f;

    /** 0 at 0 dB to 1 at -60 dB (and beyond); a level that is not a number counts as the floor. */
    static float proportion (float dB) noexcept;
    /** 0 dB at the right edge, -60 dB at the left. */
    static float inputToX (float dB, float width) noexcept;
    /** 0 dB at the top, -60 dB at the bottom. */
    static float outputToY (float dB, float height) noexcept;
    /** The level in dB of a linear amplitude: -100 for 0, less, or anything not finite. */
    static float levelOf (float amplitude) noexcept;
    /** The threshold a point at y of height stands for: -60 (y / h)^1.5 dB. */
    static float thresholdForY (float y, float height) noexcept;
};

/** The detector's recent (input, output) level pairs as a fading, shrinking trail of
    dots, with hit histograms drawn as two narrow density strips at the left (input)
    and right (output) edges. Reads two queues that the audio thread fills in step;
    message thread only. */
class DetectorDotTrail
{
public:
    static constexpr int ringLength = 512;
    static constexpr int numBins = 60;

    DetectorDotTrail();

    /** The share of the trail's alpha each update keeps (0.9 by default). */
    void setDecay (float newDecay) noexcept { decay = newDecay; }
    float getDecay() const noexcept { return decay; }
    void setDotColour (juce::Colour c) noexcept { dotColour = c; }

    /** Rescales the trail to a new size (nothing below 30 x 30) and rebuilds the strips' gradients. */
    void resize (int width, int height);

    /** Fades and shrinks the trail, then takes the same number of values from both queues
        (as many as both have ready) and draws them as dots and hits. Returns that number. */
    int update (LockFreeQueue* inputs, LockFreeQueue* outputs, float thresholdY);

    /** Draws the previous composition stretched over area, then swaps the two images. */
    void drawTrail (juce::Graphics& g, juce::Rectangle<float> area);

    /** Where the last pair of the latest update sits (only meaningful when it took any). */
    juce::Point<float> getCurrentPair() const noexcept { return currentPair; }

    const std::array<float, numBins>& getInputHits() const noexcept { return inputHits; }
    const std::array<float, numBins>& getOutputHits() const noexcept { return outputHits; }
    const std::array<float, ringLength>& getInputRing() const noexcept { return inputRing; }
    const std::array<float, ringLength>& getOutputRing() const noexcept { return outputRing; }
    int getWriteIndex() const noexcept { return writeIndex; }
    /** The image the next drawTrail shows. */
    const juce::Image& getNewestImage() const noexcept { return images[newest ? 1 : 0]; }

    /** The histogram bin of a level. */
    static int binOf (float dB) noexcept;

private:
    void drawStrips (juce::Graphics& g, int width, int height);

    std::array<juce::Image, 2> images;
    bool newest = false; // which image holds the newest composition
    std::array<float, ringLength> inputRing {}, outputRing {};
    int writeIndex = 0;
    std::array<float, numBins> inputHits {}, outputHits {};
    juce::ColourGradient inputStrip, outputStrip;
    juce::Colour dotColour { juce::Colours::white };
    float decay = 0.9f;
    juce::Point<float> currentPair;
};
