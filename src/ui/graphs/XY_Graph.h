#pragma once

#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/foundation/RefreshClock.h"
#include "ui/foundation/SyncRepaintComponent.h"

#include <memory>

class InternalPlugin;
class MidiParam;
class MySharedData;

/** The base of every graph that shows two quantities against each other and can
    be dragged: a subclass draws its content into an offscreen back image, and the
    base shows it on a canvas repainted at the display rate, greys it while the
    graph is inactive, draws the value marker, the subclass's overlay and a faint
    sheen, maps presses and drags to the bound x and y parameters with host
    gestures, and shows an "i" toggle and a debug FPS readout. Message thread only.
*/
class XY_Graph : public ColorShiftingComponent
{
public:
    /** What the value marker shows: where its two points stand (0..1 along each axis) and
        their colours. Equal looks draw the same marker. */
    struct MarkerLook
    {
        float x = 0.0f, y = 0.0f, modulatedX = 0.0f, modulatedY = 0.0f;
        juce::Colour colour, modulationColour;

        bool operator== (const MarkerLook&) const = default;
    };

    /** What an opaque graph lays under its canvas for one frame (see layUnderCanvas). */
    struct LayerUnderCanvas
    {
        const juce::Image* image = nullptr; // opaque, at the frame's pixels; null: none
        int version = 0;                    // moves whenever the image is made again
        bool marker = false;                // the value marker is drawn over it
    };

    /** The graph's child that shows the back image; repainted on the refresh clock.
        It keeps the finished frame (picture, marker and sheen, edge-faded) and shows
        it again unchanged while nothing in it changes, as when the graph is inactive.
        The frame is made at the pixels it lands on (a scaled editor's device pixels, made
        again when the scale changes) and shown 1:1, never resampled. Made opaque by its
        graph (layLayerUnderCanvas), it keeps the graph's layer under the frame in one
        opaque image, so that a repaint lays that one image instead of the layer and the
        frame one over the other. */
    class GraphCanvas : public SyncRepaintComponent
    {
    public:
        explicit GraphCanvas (XY_Graph& ownerGraph);
        void paint (juce::Graphics& g) override;

        /** How many frames were composed anew (the others showed the kept frame). */
        int getNumComposedFrames() const noexcept { return numComposed; }
        /** The kept frame, in the pixels it was last shown at. */
        const juce::Image& getFrame() const noexcept { return frame; }

    private:
        friend class XY_Graph;

        /** Redraws the sheen image at w x h pixels when the size, light direction or colour
            moved; true when it did. */
        bool updateSheen (int w, int h);

        /** The frame laid over the graph's layer, made again when either changed. */
        const juce::Image& frameOverLayer (const LayerUnderCanvas& layer, bool frameChanged, int w, int h);

        XY_Graph* owner;
        juce::Image frame, sheen, framed;
        int framedVersion = -1; // the layer's version in framed
        bool framedHasMarker = false;
        MarkerLook framedMarker;
        float sheenAngle = 0.0f;
        juce::Colour sheenBase;
        bool frameHasMarker = false;
        MarkerLook frameMarker; // the marker the frame was composed with
        int numComposed = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphCanvas)
    };

    /** Binds the parameters at xIndex and yIndex of the processor's array, both or
        neither; out of range or empty slots stay unbound. A null processor and -1, -1
        make a graph without parameters. */
    XY_Graph (InternalPlugin* processor, int xIndex, int yIndex);
    ~XY_Graph() override;

    virtual void renderGraph() = 0;
    virtual bool shouldRedraw();
    virtual void paintOverlay (juce::Graphics&) {}
    virtual float valueToX (float) { return 0.0f; }
    virtual float valueToY (float) { return 0.0f; }
    virtual float xToProportion (float pixelX);
    virtual float yToProportion (float pixelY);
    /** Where a bound parameter's normalised value stands along an axis, 0..1; graphs
        whose axis is not the parameter's own scale map it here, so the marker stays
        under the pointer that set it. */
    virtual float markerXProportion (float normalisedX) { return normalisedX; }
    virtual float markerYProportion (float normalisedY) { return normalisedY; }

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    void drawValueMarker (juce::Graphics& g);
    /** The marker as drawValueMarker draws it now; both parameters must be bound. */
    MarkerLook getMarkerLook();
    void drawValuePoint (juce::Graphics& g, float xProportion, float yProportion, juce::Colour colour);

    /** The FPS readout: measures the frame rate at now (unless a mouse button is held on
        the graph) and draws it when it is above 1 and the debug flag is on; returns
        whether it drew. paintOverChildren calls it while the graph is showing. */
    bool drawFpsReadout (juce::Graphics& g, juce::Time now);

    GraphCanvas& getCanvas() noexcept { return canvas; }
    const juce::Image& getBackImage (int index) const noexcept { return backImages[index & 1]; }
    const juce::Image& getShownImage() const noexcept { return backImages[currentImage ? 1 : 0]; }
    bool hasRenderedOnce() const noexcept { return hasRendered; }
    juce::TextButton& getInfoButton() noexcept { return infoButton; }
    bool isOverlayShown() const noexcept { return showOverlay; }
    float getFps() const noexcept { return fps; }

    /** How often the first back image has been greyed since construction. */
    int getNumDesaturations() const noexcept { return numDesaturations; }

    void bindParameters (MidiParam* x, MidiParam* y);
    void setPressParameter (MidiParam* press);
    MidiParam* getXParam() const noexcept;
    MidiParam* getYParam() const noexcept;

protected:
    /** Makes the canvas opaque and lays what layUnderCanvas gives under its frame: for a
        graph whose own paint draws a picture under the canvas. That paint is then called only
        for the edge pixels a scale leaves beyond the canvas's whole pixels, so what must happen
        once a paint (a step of the picture) belongs in layUnderCanvas. */
    void layLayerUnderCanvas();

    /** Called by an opaque canvas at each of its paints, before its own picture is brought
        up to date: the layer under the frame at fw x fh pixels. */
    virtual LayerUnderCanvas layUnderCanvas (int fw, int fh);

    /** Whether an image was written since it was watched, told by its pixel data's own
        change messages (every drawing context and writable access sends one). Another
        image in its place counts as written. */
    class ImageWriteWatch : private juce::ImagePixelData::Listener
    {
    public:
        ImageWriteWatch() = default;
        ~ImageWriteWatch() override;

        /** Watches image from now on, as not written. */
        void watch (const juce::Image& image);
        /** Whether image is the watched one and nothing wrote to it since it was watched. */
        bool isUnwritten (const juce::Image& image) const noexcept;
        /** Whether image changed since the last call (or since it was watched), then watches it afresh. */
        bool takeChange (const juce::Image& image);

    private:
        void stop();
        void imageDataChanged (juce::ImagePixelData*) override;
        void imageDataBeingDeleted (juce::ImagePixelData*) override;

        juce::ImagePixelData* watched = nullptr;
        bool written = false;

        JUCE_DECLARE_NON_COPYABLE (ImageWriteWatch)
    };

    juce::Time lastPaintTime;
    float fps = 0.0f;
    // Asked whether the graph shows at each frame (RefreshClock::isShowing).
    juce::SharedResourcePointer<RefreshClock> refreshClock;
    GraphCanvas canvas;
    std::shared_ptr<MySharedData> sharedData;
    juce::WeakReference<InternalPlugin> processor;
    juce::WeakReference<MidiParam> xParam, yParam;
    juce::WeakReference<MidiParam> pressParam;
    bool showValueMarker = true;
    juce::Image backImages[2];
    bool currentImage = false;
    bool hasRendered = false;
    juce::TextButton infoButton;
    bool showOverlay = true;

private:
    /** Renders or greys the back image for this frame; true when the picture changed (a
        render that had nothing new to draw leaves it as it was). */
    bool updatePicture (bool redraw);

    bool greyed = false; // the first back image was greyed and nothing rendered since
    int numDesaturations = 0;

    // After backImages, so they stop listening before the images go. The blank watches
    // see the images as made (a blank one stretches without resampling); the picture
    // watches see what a render wrote, so that a frame without news is not composed again.
    ImageWriteWatch blankWatches[2], pictureWatches[2];

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XY_Graph)
};

/** The faint light painted last on the product's graphs: a radial highlight on the side
    of c that faces the top centre of its display (straight above without a display). */
void drawCanvasSheen (juce::Graphics& g, juce::Component& c);

/** The sheen's light direction for c in radians: 0 is straight above. */
float sheenAngleFor (juce::Component& c);

/** The sheen's colour for c: its control colour a third of the way to white. */
juce::Colour sheenBaseFor (juce::Component& c);

/** The sheen drawn for a given direction and colour over the whole of an area of w x h. */
void drawSheen (juce::Graphics& g, int w, int h, float angle, juce::Colour base);
