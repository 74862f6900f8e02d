#pragma once

#include "ui/foundation/SyncRepaintComponent.h"

#include <array>
#include <memory>
#include <vector>

class FFTFrame;
class FFT_History;
class MySharedData;

/** Where a spectrogram reads its frames: a ring of analysis frames guarded by a
    lock, the index of the frame being written and the analysis size. The
    analyser's history is the one real source; tests give their own. */
class SpectrogramSource
{
public:
    virtual ~SpectrogramSource() = default;

    virtual const juce::CriticalSection& getFrameLock() const = 0;
    /** With the frame lock held. */
    virtual int getNumFrames() const = 0;
    /** With the frame lock held; null for an empty slot. */
    virtual const FFTFrame* getFrame (int index) const = 0;
    /** The next frame the source will write. */
    virtual int getCurrentFrame() const = 0;
    virtual int getFFTSize() const = 0;
};

/** One measure of spectral history: each new frame of the source becomes one
    column of an image (frequency up on the Mel scale, brightness the frame's
    value), with the play position, a frequency grid and lit edges over it.
    Message thread only; the source outlives it. */
class Spectrogram : public SyncRepaintComponent
{
public:
    explicit Spectrogram (FFT_History* historyToShow);
    explicit Spectrogram (std::unique_ptr<SpectrogramSource> sourceToShow);
    ~Spectrogram() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The value shown for frame at a proportion of the height (0 = 20 Hz, 1 = 20 kHz) in the selected view. */
    float sampleFrame (const FFTFrame& frame, float proportion) const;

    /** The same for a view id (1 "FFT Mag" .. 7 "MFCC Change"); indices outside the frame's arrays give 0. */
    static float sampleFrame (const FFTFrame& frame, float proportion, int viewId);

    void drawFrequencyGrid (juce::Graphics& g);
    /** The four edges lit from the centre of the display that holds c; plain without a display. */
    static void drawLitEdges (juce::Graphics& g, juce::Component& c);

    struct GridLine
    {
        float hz;
        bool labelled;
    };

    /** 30, 40 .. 100, 200 .. 1000, 2000 .. 10000, 12000 .. 20000 Hz; labels at 100, 1000, 10000. */
    static const std::vector<GridLine>& gridLines();

    /** Brightness factors of the top, right, bottom and left edges for a component whose
        centre lies delta (screen pixels, y down) from the centre of its display's work area. */
    static std::array<float, 4> edgeLightFactors (juce::Point<float> delta);

    /** The pixel colour for a value at a height proportion, given the brightness of the row above. */
    static juce::Colour cellColour (float value, float proportion, float& brightness);

    const juce::Image& getImage() const noexcept { return image; }
    int getLastFrame() const noexcept { return lastFrame; }
    /** Columns drawn into the image since construction. */
    int getNumColumnsDrawn() const noexcept { return numColumnsDrawn; }
    juce::ComboBox& getViewSelector() noexcept { return viewSelector; }

    static constexpr int maxRows = 720;

    /** The columns image stretched to the display at the last paint's scale, kept up to date
        column by column with the framework's filtering. */
    const juce::Image& getStretchedImage() const noexcept { return stretched; }

private:
    void drawNewColumns (int current);
    void drawColumn (const FFTFrame* frame, int index, int numFrames);
    void updateLayers (float scale);
    void updateStretched (int pw, int ph, float scale);
    void drawLayer (juce::Graphics& g, const juce::Image& layer, float scale);

    std::unique_ptr<SpectrogramSource> source;
    juce::Image image;
    juce::ComboBox viewSelector;
    int lastFrame = 0;
    int numColumnsDrawn = 0;

    // Layers drawn once per size, scale, colour and position, and the stretched columns, kept
    // at the display's pixel size so that labels and lines drawn over them stay sharp.
    juce::Image backdrop, glow, stretched;
    juce::Colour backdropColour, glowColour;
    float backdropScale = 0.0f, glowScale = 0.0f, glowAngle = 0.0f, stretchedScale = 0.0f;
    /** How the renderer covers the rows of one kind: per pixel, its source x (1/256 pixel)
        and the alpha it lays the sample over with (0 none, 256 the sample as it is). */
    struct RowCover
    {
        std::vector<int> xs;
        std::vector<int> levels;
        std::vector<int> columnsToUpdate;
        bool operator== (const RowCover& o) const { return xs == o.xs && levels == o.levels; }
    };

    std::vector<RowCover> covers;
    std::vector<int> coverOfRow, sourceYs; // per stretched row: its cover, its source y
    std::vector<juce::uint8> dirtyColumns; // columns of image drawn since the stretch was updated
    bool stretchStale = true;
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spectrogram)
};
