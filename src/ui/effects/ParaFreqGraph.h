#pragma once

#include "FFTGraphView.h"
#include "ui/graphs/XY_Graph.h"

#include <functional>
#include <memory>
#include <vector>

class MidiParam;
class QuindleEQAP;

/** The interactive response display of a ten-band equaliser: each placed band's
    curve and the summed curve over a Mel frequency axis, a base and a modulated
    handle per band, and up to three live spectra (input, output, difference).

    A press on a handle selects its band and moves it to the pointer, a drag keeps
    moving it, a double-click away from every band places the lowest free one, and a
    right-button press opens the band's two parameter menus. The handle's level shows
    the band's second control on a fixed +-24 scale whatever its own range.

    Message thread only. The equaliser outlives the graph; the views' render threads
    take what the graph hands them under their own locks. */
class ParaFreqGraph : public XY_Graph,
                      public juce::ChangeBroadcaster
{
public:
    explicit ParaFreqGraph (QuindleEQAP* equaliser);
    ~ParaFreqGraph() override;

    /** The graph's selection (-1 none): also selects the band in the equaliser and binds
        the axes to its first and second controls. Indexes outside -1..9 are ignored. */
    void selectBand (int index);
    int getSelectedBand() const noexcept { return selectedBand; }

    /** The options panel's callback: spectra, trails and colours for a display and colour mode. */
    void applyViewOptions (int display, int colourMode);

    /** Called after every band selection; empty unless the owner sets it. */
    std::function<void()> onBandSelected;

    //==============================================================================
    void renderGraph() override;
    void paintOverlay (juce::Graphics& g) override;
    float valueToX (float frequency) override;
    float valueToY (float level) override;
    /** The pointer's frequency as a proportion of the bound first control's own range. */
    float xToProportion (float pixelX) override;
    float yToProportion (float pixelY) override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void resized() override;

    //==============================================================================
    /** One control's menu: "Learn", quantisation, base key, "Mods" and inversion. */
    juce::PopupMenu buildBandParameterMenu (MidiParam* p);
    /** The menu of a right-button press: the first control's menu, then the second's
        with every id (nested ones too) moved up by secondControlIdOffset. */
    juce::PopupMenu buildBandContextMenu (MidiParam* first, MidiParam* second);
    /** Carries out a chosen entry of one control's menu. */
    void handleBandMenuResult (int result, MidiParam* p);
    /** Routes a result of buildBandContextMenu to the control of its submenu. */
    void handleBandContextMenuResult (int result, MidiParam* first, MidiParam* second);

    /** Lifts the second control's ids clear of every id a control's menu uses. */
    static constexpr int secondControlIdOffset = 100000;

    //==============================================================================
    /** The shown level range: grows at once, shrinks after a hold of 30 renders in 10 % steps. */
    struct LevelRange
    {
        float top = 24.0f, bottom = -24.0f;
        int hold = 30;

        /** One render's step towards the needed range (hi, lo). */
        void update (float hi, float lo) noexcept;
        float span() const noexcept { return top - bottom < 1.0f ? 48.0f : top - bottom; }
    };

    /** The range a render needs: the summed curve's peak and every set band's handle
        level (x 1.1), never inside +-24, with 10 % headroom on top. */
    static juce::Range<float> neededRange (float summedPeak, const juce::Array<float>& handleLevels);

    /** The level a normalised second control shows at. */
    static float handleLevel (float normalised) noexcept { return normalised * 48.0f - 24.0f; }

    /** A stored view choice: a whole number in 0..2, else the fallback. */
    static int readViewChoice (const juce::var& stored, int fallback);

    /** The host value of p that puts its frequency at a proportion (0..1) of the Mel axis. */
    static float frequencyProportionFor (const MidiParam& p, float axisProportion);

    /** The first set band (index order) with a handle within 16 px of point, else -1. */
    int bandAt (juce::Point<float> point);
    juce::Point<float> getBaseHandle (int band);
    juce::Point<float> getModulatedHandle (int band);

    const LevelRange& getLevelRange() const noexcept { return range; }
    juce::TextButton& getFftButton() noexcept { return fftButton; }
    FFTGraphView::GraphOptions& getGraphOptions() noexcept { return graphOptions; }
    FFTGraphView& getInputView() noexcept { return inputView; }
    FFTGraphView& getOutputView() noexcept { return outputView; }
    FFTGraphView& getDiffView() noexcept { return diffView; }
    const juce::Path& getSummedPath() const noexcept { return summedPath; }

    static constexpr float handleHitRadius = 16.0f;

    /** How often the curves' picture (backdrop, handles, curves and their glow) was painted
        anew; the renders between reuse it and only lay the spectra over it. */
    int getNumCurvePaints() const noexcept { return numCurvePaints; }

private:
    /** What the curves' picture is painted from. */
    struct CurveLook
    {
        struct Band
        {
            int index = 0;
            bool enabled = false, selected = false;
            juce::Colour colour;
            juce::Point<float> modulated, base;
            juce::Path path; // empty unless its curve is drawn
            bool operator== (const Band&) const noexcept;
        };

        juce::Point<int> imageSize, graphSize;
        juce::Colour background, summedColour;
        bool canDrawCurves = false;
        juce::AffineTransform toGraph;
        float zeroY = 0.0f;
        std::vector<Band> bands;
        juce::Path summed;
        bool operator== (const CurveLook&) const noexcept;
    };

    static void paintCurves (juce::Graphics& g, const CurveLook& look);
    static juce::Colour curveColour (juce::Colour k2, bool selected) noexcept;

    QuindleEQAP* equaliser() const noexcept;
    void setAnalysisLength (int lengthIndex);
    void showBandMenu();
    void openLinkViewer (MidiParam* p);

    QuindleEQAP* const eq;
    int selectedBand = -1;
    juce::TextButton fftButton { "fft", "info" };
    // The equaliser's curves as paths, made again when its response moves on.
    juce::Path summedPath;
    std::vector<juce::Path> bandPaths;
    juce::uint32 pathsVersion = 0;
    bool pathsMade = false;
    FFTGraphView::GraphOptions graphOptions;
    FFTGraphView inputView, outputView, diffView;
    LevelRange range;
    bool dragging = false;
    CurveLook curveLook;
    juce::Image curvePicture;
    int numCurvePaints = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParaFreqGraph)
};
