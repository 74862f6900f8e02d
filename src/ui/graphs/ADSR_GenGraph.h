#pragma once

#include "modulation/ADSRMod.h"
#include "ui/foundation/SyncRepaintComponent.h"

/** An envelope's attack, decay, sustain and release drawn as curves, with a marker
    running along the stage that plays; dragging a segment up or down bends it (or
    moves the sustain level). Message thread. */
class ADSR_GenGraph : public SyncRepaintComponent,
                      public juce::ChangeListener
{
public:
    /** The segments' shares of the width for the stage times: with a decay stage the
        three timed segments share 80 % by time and sustain takes 20 %; without, attack
        and release share all of it. All 0 when the total time is 0 (or not a number). */
    struct Widths
    {
        float attack = 0.0f, decay = 0.0f, sustain = 0.0f, release = 0.0f;
        float total() const noexcept { return attack + decay + sustain + release; }
    };

    static Widths widthsFor (float attackMs, float decayMs, float releaseMs, bool hasDecay) noexcept;

    /** The segment (1 attack .. 4 release) under x on a graph w wide; 0 past the end. */
    static int segmentAt (float x, float w, const Widths& shares) noexcept;

    explicit ADSR_GenGraph (ADSRMod* envelopeToShow);
    ~ADSR_GenGraph() override;

    void rebuildPaths();

    const Widths& getWidths() const noexcept { return widths; }
    float getTotalTime() const noexcept { return totalTime; }
    int getSegment() const noexcept { return segment; }
    const juce::Path& getFittedPath() const noexcept { return fittedPath; }

    /** Whether the segment under the mouse is highlighted; tests set it. */
    void setShowsHighlight (bool shouldShow) { showHighlight = shouldShow; }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override { needsRebuild = true; }
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    /** The envelope and the sheen, redrawn only when the shape, size, scale or colours change. */
    void updatePicture (float scale);
    void paintStageMarker (juce::Graphics&, float w, float h);
    void paintHighlight (juce::Graphics&, float w, float h);

    juce::Path envelopePath, fittedPath;
    juce::AffineTransform fitTransform;
    bool needsRebuild = true;
    Widths widths;
    float attackSlopeStart = 0.0f, decaySlopeStart = 0.0f, sustainStart = 0.0f, releaseSlopeStart = 0.0f;
    float totalTime = 0.0f, sustainY = 0.0f, attackTime = 0.0f, decayTime = 0.0f, releaseTime = 0.0f;
    float attackCurve = 0.0f, decayCurve = 0.0f, releaseCurve = 0.0f;
    int segment = 0, lastSegment = 0;
    bool showHighlight = false;
    juce::Image picture;
    bool pictureValid = false;
    juce::Colour pictureColour;
    float pictureAngle = 0.0f;
    ADSRMod* envelope;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSR_GenGraph)
};
