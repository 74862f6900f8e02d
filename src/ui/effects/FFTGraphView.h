#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

class FFTProcessor;

/** The spectrum of one analyser as a glowing, slowly fading trail of translucent
    spectra with a crisp outline of the newest one. It is no component: its thread
    renders at half the display resolution every 20 ms, and its owner sizes it from
    resized() and has it draw into its own Graphics from paint().

    While an owner keeps drawing it, the render thread also composes the picture at
    the size and pixel scale it was last drawn at, so that a paint is one unscaled
    blit; until such a picture is there, draw stretches the trail itself.

    Threads: setDisplaySize, draw, the setters and the options panel belong to the
    message thread; the render thread works on images and a path of its own and
    takes the shared lock only to read the settings and to publish, so draw never
    waits for a transform or an image pass. */
class FFTGraphView : public juce::Thread
{
public:
    /** Nine toggles: display mode, colour mode and analysis length. */
    class GraphOptions : public ColorShiftingComponent
    {
    public:
        explicit GraphOptions (FFTProcessor* analyserToUse);
        ~GraphOptions() override;

        /** Told (displayMode, colourMode) after a type or colour click; not after a length click. */
        std::function<void (int displayMode, int colourMode)> onOptionsChanged;
        /** Told the new length index after a length click, once this panel's analyser has it. */
        std::function<void (int lengthIndex)> onLengthChanged;

        /** Takes stored choices (each clamped to 0..2) without telling anyone or touching the analyser. */
        void setChoices (int newDisplayMode, int newColourMode, int newLengthIndex);

        /** Each row's button k is on exactly when that row's choice is k. */
        void updateToggles();

        int getDisplayMode() const noexcept { return displayMode; }
        int getColourMode() const noexcept { return colourMode; }
        int getLengthIndex() const noexcept { return lengthIndex; }

        juce::Button& getTypeButton (int i) { return *typeButtons[i]; }
        juce::Button& getColourButton (int i) { return *colourButtons[i]; }
        juce::Button& getLengthButton (int i) { return *lengthButtons[i]; }

        /** The analysis lengths of "S", "M" and "L". */
        static constexpr std::array<float, 3> lengthsMs { 50.0f, 100.0f, 250.0f };

        void paint (juce::Graphics& g) override;
        void resized() override;
        void mouseEnter (const juce::MouseEvent&) override { repaint(); }
        void mouseExit (const juce::MouseEvent&) override { repaint(); }

    private:
        void chooseType (int index);
        void chooseColour (int index);
        void chooseLength (int index);

        FFTProcessor* analyser;
        int displayMode = 0, colourMode = 0, lengthIndex = 0;
        juce::OwnedArray<juce::TextButton> typeButtons, lengthButtons;
        juce::OwnedArray<juce::DrawableButton> colourButtons;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphOptions)
    };

    explicit FFTGraphView (FFTProcessor* analyserToShow);
    ~FFTGraphView() override;

    /** The size the owner draws at: the render size is half of it (20 to 1024 px) and
        the point count the render width (128 to 512). */
    void setDisplaySize (int width, int height);
    /** Draws the newest published image stretched to the display size and its outline:
        the composed picture when it fits the display and g's pixel scale, else the
        trail stretched here. */
    void draw (juce::Graphics& g);
    /** Draws the published trail stretched to the display size with its outline over it,
        as draw does while no composed picture fits. */
    void drawStretched (juce::Graphics& g);

    void setTrailDecay (float decay) noexcept { trailDecay.store (decay); }
    /** Takes the gradient's colours for both the trail fill and the outline. */
    void setFillGradient (const juce::ColourGradient& gradient);
    /** A bright band about centre (0..1 of the width); only in the "Highlight" colour mode. */
    void setHighlight (juce::Colour colour, float centre, float halfWidth);

    void setDiffMode (bool shouldShowDifference) noexcept { diffMode.store (shouldShowDifference); }
    bool isDiffMode() const noexcept { return diffMode.load(); }
    /** The vertical range of the difference display in dB. */
    void setDiffRange (float minDb, float maxDb) noexcept;

    GraphOptions& getOptions() noexcept { return options; }

    /** One render step: fetch, hold, outline, trail and publish. False when it was
        skipped (too small, no points, fewer than a quarter frame queued, no extent). */
    bool renderStep();

    /** Milliseconds since some fixed point; tests put their own clock in its place. */
    void setClock (std::function<juce::uint32()> newClock);

    int getDisplayWidth() const noexcept { return displayWidth.load(); }
    int getDisplayHeight() const noexcept { return displayHeight.load(); }
    int getImageWidth() const noexcept { return imageWidth.load(); }
    int getImageHeight() const noexcept { return imageHeight.load(); }
    int getNumPoints() const noexcept { return numPoints.load(); }
    int getFrontIndex() const noexcept { return frontIndex.load(); }
    bool isSignalActive() const noexcept { return signalActive.load(); }
    float getFadeLevel() const;
    std::vector<float> getPeakHold() const;
    /** A copy of the published outline, in render coordinates. */
    juce::Path getPublishedOutline() const;
    /** The composed picture that draw would blit now at the given pixel scale; invalid when
        it would stretch the trail instead (no picture yet, or one of another size, scale or step). */
    juce::Image getComposedPicture (float scale) const;

    /** Vertical position (0 top .. 1 bottom, before the image height) of a held value. */
    static float valueToProportion (float value, bool diff, float diffMin, float diffMax) noexcept;

    void run() override;

private:
    /** A published step at display size and pixel scale: the stretched trail with its outline. */
    struct Picture
    {
        juce::Image image;
        int width = 0, height = 0;
        float scale = 0.0f;
        juce::uint32 serial = 0, look = 0;
    };

    bool stopRequested() const noexcept { return stopFlag.load(); }
    void holdPeaks (const float* values, int n, bool diff) noexcept;
    /** The trail stretched over (0, 0, width, height) of g and the outline stroked over it. */
    static void paintStretched (juce::Graphics& g, const juce::Image& trail, const juce::Path& outline,
                                const juce::ColourGradient& outlineFill, int width, int height);
    /** Composes into spare at width x height times scale. */
    void compose (Picture& spare, const juce::Image& trail, const juce::Path& outline,
                  const juce::ColourGradient& outlineFill, int width, int height, float scale);

    /** Which trail pixel each picture column and row shows when the trail is stretched
        as draw stretches it, found by stretching probes once per size; exact is false
        where the stretch would blend (edges off whole pixels), and the renderer stretches then. */
    struct StretchMap
    {
        int trailWidth = 0, trailHeight = 0, pictureWidth = 0, pictureHeight = 0, width = 0, height = 0;
        std::vector<int> columns, rows;
        juce::Rectangle<int> inside; // the pixels taken over; the edges about it are the renderer's
        bool exact = false;
    };

    static StretchMap findStretchMap (int trailWidth, int trailHeight, int width, int height, int pictureWidth, int pictureHeight);
    bool fits (const Picture& p, int width, int height, float scale) const noexcept;
    /** Counts one step since the last draw; true while the owner still draws the view. */
    bool pictureWanted() noexcept;

    FFTProcessor* const analyser;

    std::atomic<int> displayWidth { 300 }, displayHeight { 300 }, imageWidth { 150 }, imageHeight { 150 }, numPoints { 0 };
    std::atomic<int> frontIndex { 0 };
    std::atomic<juce::uint32> sizeGeneration { 1 };
    // What draw last asked for: the pixel scale, and how many steps ago.
    std::atomic<float> drawScale { 1.0f };
    std::atomic<int> stepsSinceDraw { 1 << 20 };
    std::atomic<float> trailDecay { 0.9f }, diffMin { -24.0f }, diffMax { 24.0f };
    std::atomic<bool> diffMode { false }, signalActive { true }, stopFlag { false };

    // Shared with the message thread, under lock.
    juce::CriticalSection lock;
    std::array<juce::Image, 2> frontImages;
    std::array<juce::Path, 2> outlinePaths;
    juce::ColourGradient fillGradient, outlineGradient;
    Picture picture;
    juce::uint32 publishSerial = 1, lookGeneration = 1;

    // The render step's own state, under stepLock (taken by the render thread, or a test).
    juce::CriticalSection stepLock;
    juce::Image trailImage;
    Picture sparePicture; // handed over by swap with picture
    StretchMap stretchMap;
    std::vector<float> spectrum, peakHold;
    juce::uint32 renderGeneration = 0;
    float fadeLevel = 0.0f;
    const float fadeMax = 100.0f;
    juce::Random random;
    std::function<juce::uint32()> clock;

    GraphOptions options;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTGraphView)
};

/** Turns a choice of the options panel into view settings: difference mode for
    "Diff" and a gradient in the owner's text colour across the owner's width
    (the hues for "Spectrum", one colour for "Mono" and "Highlight"). */
void applyGraphOptions (juce::Component& owner, FFTGraphView& view, int displayMode, int colourMode);
