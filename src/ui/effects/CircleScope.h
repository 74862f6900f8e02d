#pragma once

#include "base/LockFreeQueue.h"
#include "ui/foundation/SyncRepaintComponent.h"

#include <array>
#include <memory>

class MySharedData;
class RingModProcessor;

/** The ring modulator's visualiser: the newest scope values drawn as a spiral over
    the last frame, which is fed back rotated, zoomed and faded, so the picture
    swirls and slowly changes colour. Its slow drifts move at the start of each bar
    while the transport plays (every frame while stopped). Message thread only;
    the processor outlives it. */
class CircleScope : public SyncRepaintComponent
{
public:
    static constexpr int maxSamples = 512;
    static constexpr int minSpiralSamples = 4;
    static constexpr int maxImageWidth = 1280, maxImageHeight = 720;

    /** The values that wander from frame to frame. */
    struct Drifts
    {
        float hueDrift = 0.0f, saturation = 0.3f, rotation = 0.03f, fade = 0.75f, zoom = 0.03f;
        float angleStep = 0.2f, centreX = 0.5f, centreY = 0.5f;

        /** One frame: the centre and angle step always, the slow drifts when slow is true. */
        void advance (juce::Random& random, bool slow);
    };

    /** The angle step after one drift by a random value r in [0, 1): never left within 0.0001 of 0. */
    static float nextAngleStep (float step, float r) noexcept;

    /** The spiral of n samples (none below minSpiralSamples): each point turns angle
        on by angleStep and is blended from its feedback image towards itself along
        the run; lastPoint follows the path's end. */
    static juce::Path spiral (const float* samples, int n, float height, float& angle, float angleStep,
                              juce::Point<float>& lastPoint, const juce::AffineTransform& feedback);

    /** The feedback step of a frame in one pass: dest becomes base drawn transformed by
        feedback (with bilinear filtering and smoothed edges, as the framework draws a
        transformed image at high quality) with its bytes scaled by fade; what dest held is
        dropped. Both images ARGB; base and dest are different images. */
    static void feedBack (juce::Image& dest, const juce::Image& base, const juce::AffineTransform& feedback, float fade);

    explicit CircleScope (RingModProcessor* processorToShow);
    ~CircleScope() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    const Drifts& getDrifts() const noexcept { return drifts; }
    const juce::Image& getImage (int index) const noexcept { return images[(size_t) (index & 1)]; }
    /** The points of the spiral drawn by the last paint (0 when none was drawn). */
    int getLastSpiralLength() const noexcept { return lastSpiralLength; }

    /** Whether the slow drifts move this frame: on the first beat of a bar, or with the transport stopped. */
    bool slowDriftsMoveNow() const;

private:
    RingModProcessor* processor;
    LockFreeQueue::Ptr queue;
    std::shared_ptr<MySharedData> sharedData;
    juce::Random random;
    Drifts drifts;
    float angle = 0.0f;
    juce::Point<float> lastPoint;
    juce::Colour colour;
    std::array<float, maxSamples> samples {};
    juce::AffineTransform feedback;
    std::array<juce::Image, 2> images;
    juce::Image vignette; // redrawn only when the size or the colour changes
    juce::Colour vignetteColour;
    bool flip = false;
    int lastSpiralLength = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CircleScope)
};
