#pragma once

#include "ui/graphs/XY_Graph.h"
#include "base/LevelMetering.h"

#include <array>

class BrindlexProcessor;

/** The nearest point of the segment a-b to p and its distance from p. */
struct SegmentDistance
{
    float distance = 0.0f;
    juce::Point<float> nearest;
};
SegmentDistance distanceToSegment (juce::Line<float> segment, juce::Point<float> p) noexcept;

/** The top-level processor's XY pad. In play mode a press or drag sets "X" and
    "Y" and holds "Engage" while the mouse is down, and the picture is a video
    feedback of the processor's recent waveform shaped around each control point,
    a trail after the mouse and a glow while engaged. In edit mode (process-wide)
    it shows the eight control points as arrows and the mouse moves them.
    Message thread only; the waveform arrives through the processor's history
    queue, of which the pad is the only reader. */
class VrelGraph : public XY_Graph
{
public:
    static constexpr int ringLength = 512;
    /** How near, in pixels, a press must come to a point's arrow (or its ends) to grab it. */
    static constexpr float grabDistance = 15.0f;
    /** Below this side the buffers keep their size. */
    static constexpr int minimumBufferSide = 100;

    explicit VrelGraph (BrindlexProcessor* processor);
    ~VrelGraph() override;

    void renderGraph() override;
    void paintOverlay (juce::Graphics&) override;

    /** Edit mode: every enabled point but the selected one, then the selected one on top. */
    void drawControlPoints (juce::Graphics&);
    void drawControlPoint (juce::Graphics&, int parameterIndex);
    /** Whether pos (in pixels) lies within grabDistance of point k's arrow. */
    bool hitsControlPoint (juce::Point<float> pos, int k) const;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Moves the history queue's ready values into the ring; how many it moved. */
    int drainHistory();
    const std::array<float, ringLength>& getHistoryRing() const noexcept { return historyRing; }
    int getHistoryWriteIndex() const noexcept { return historyWriteIndex; }
    /** How many steps drew into the buffers (a step skipped while busy or without audio does not count). */
    int getNumRenderedSteps() const noexcept { return renderedSteps; }
    /** Whether each step goes through the framework's renderer instead of the one-pass step
        (the same bytes, several times slower), for comparing the two. */
    void setFeedbackThroughRenderer (bool throughRenderer) noexcept { feedbackThroughRenderer = throughRenderer; }
    /** Starts the picture's random drift again from a seed, so that two pads fed alike step alike. */
    void seedDrift (juce::int64 seed) noexcept { drift.setSeed (seed); }
    bool isGrabbingStart() const noexcept { return draggingStart; }
    bool isGrabbingEnd() const noexcept { return draggingEnd; }

private:
    const LevelMetering::StripReader levelReader; // the output's loudness is drawn
    /** The processor while it lives, else null. */
    BrindlexProcessor* top() const noexcept { return processor.get() != nullptr ? topProcessor : nullptr; }
    /** How far the slot of point k lets its sound through now, 0..1 (0 without a slot). */
    float slotLevel (int k) const;
    /** The loudness of the processor's output, 0..1 over -80..0 dB. */
    float outputLoudness() const;
    void drawPointShape (juce::Graphics&, int k, float loudness, const juce::AffineTransform& m, int bufferWidth,
                         const juce::Path& waveLine, const juce::Path& waveRing, juce::Point<float> ringCentre);
    /** The target becomes the source moved by the feedback transform and faded. */
    void layFeedback (juce::Image& target, const juce::Image& source, const juce::AffineTransform& feedback);
    /** Whether the pointer is over the pad (or one of its children) and where, in the pad's
        pixels: asked once a step, as on X11 each ask for the pointer's position is a round
        trip to the display server. The answers juce::Component::isMouseOver and
        getMouseXYRelative give. */
    struct Pointer
    {
        bool overPad = false, overPadOrChildren = false;
        juce::Point<float> position;
    };
    Pointer pointerNow() const;
    /** False when the trail jumped too far to be drawn: the step stops there. */
    bool drawTrail (juce::Graphics&, float loudness, juce::Point<float> mouse);
    /** The shadow and the first buffer stretched over the pad, under the canvas. */
    void drawUnderlay (juce::Graphics&, juce::Colour shadow);
    /** The underlay made again at w x h pixels when the picture, the shadow or the size
        changed; plain: the shadow alone. */
    void updateUnderlay (int w, int h, juce::Colour shadow, bool plain);
    /** Whether the pad shows only its shadow under the canvas (not shown, too small, or editing the points). */
    bool showsShadowOnly();
    /** Whether the picture steps and the marker shows: the pad and its processor are on. */
    bool isPlaying();
    LayerUnderCanvas layUnderCanvas (int fw, int fh) override;

    BrindlexProcessor* topProcessor;
    bool draggingStart = false, draggingEnd = false;
    juce::Point<float> dragStartFrom, dragEndFrom;
    juce::Point<float> trailPoint { -1.0f, -1.0f };
    float trailLevel = 0.0f;
    juce::Line<float> trailSegment;
    float feedbackZoom = 0.97f, feedbackSpin = 0.01f, feedbackCentreX = 0.5f, feedbackCentreY = 0.5f, feedbackFade = 0.7f;
    juce::Colour feedbackTint;
    std::array<float, ringLength> historyRing {};
    int historyWriteIndex = 0;
    int renderedSteps = 0;
    bool feedbackThroughRenderer = false;
    juce::Random drift { juce::Random::getSystemRandom().nextInt64() };
    juce::Image underlay; // drawUnderlay's picture at the pixels it lands on
    juce::Colour underlayShadow;
    bool underlayPlain = false;
    int underlayVersion = 0;
    ImageWriteWatch underlayWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VrelGraph)
};
