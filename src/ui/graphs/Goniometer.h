#pragma once

#include "XY_Graph.h"
#include "base/LockFreeQueue.h"

#include <array>

/** A stereo X-Y scope: the left channel drives the horizontal axis, the right the
    vertical one. Each frame plots the newest sample pairs of two queues and draws
    the previous frame back into the new one rotated, scaled and faded, which leaves
    a slowly swirling trail; on beat 1 of the shared transport those factors drift a
    little at random. The queues are filled by an audio thread and drained here. */
class Goniometer : public XY_Graph
{
public:
    Goniometer (LockFreeQueue::Ptr left, LockFreeQueue::Ptr right);
    ~Goniometer() override;

    void renderGraph() override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    float getLevel() const noexcept { return level; }
    float getScale() const noexcept { return scale; }
    float getRotation() const noexcept { return rotation; }
    float getFade() const noexcept { return fade; }

    /** The trace position of a sample value on an axis of size pixels; a value that is
        not finite counts as 0, and the trace never leaves a generous margin around the image. */
    static int sampleToPixel (float sample, int size) noexcept;

    /** The level (0..1) a sample pair stands for: -100..0 dB of |L / 2| + |R / 2|. */
    static float pairLevel (float left, float right) noexcept;

    /** Fades target by fadeTarget, then draws source over it rotated by radians and scaled by
        factor about the centre, at opacity. */
    static void drawFeedback (juce::Image& target, const juce::Image& source, float radians, float factor, float opacity, float fadeTarget = 1.0f);

private:
    void setFromMouse (const juce::MouseEvent& e);

    LockFreeQueue::Ptr leftQueue, rightQueue;
    juce::Array<float> leftSamples, rightSamples;
    float level = 0.0f;
    float scale = 1.05f;
    float rotation = 0.0f;
    float fade = 0.75f;
    bool pressed = false; // a press began the gestures
    std::array<juce::Colour, 256> pointColours;
    juce::Colour pointColourBase { 0x00000001 }; // no colour the sheet uses: the table is filled on the first frame

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Goniometer)
};
