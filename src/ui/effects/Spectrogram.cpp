/*
 * Shows an FFT history as a picture in which each frame has its fixed place across the width and a
 * line marks the write position. Painting first draws the frames written since the last time into
 * an image of the history, then filters the changed columns into a copy at display size, and lays
 * backdrop, copy, grid, glow and edges over one another. The flags in dirtyColumns join the two
 * steps: drawColumn sets them, updateStretched uses and clears them. Frames are read only under
 * the source's lock, while resized replaces the image and marks the copy stale.
 */
#include "Spectrogram.h"
#include "ui/foundation/BilinearSampling.h"

#include "base/SharedConstants.h"
#include "effects/analysis/FFT_History.h"
#include "parameters/MySharedData.h"
#include "ui/foundation/ColourChanges.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/foundation/FrameBlit.h"
#include "ui/graphs/PanelPainting.h"

namespace
{
const juce::Colour columnBase { 0xff800080 };
const juce::Colour playLine { 0xffffd700 };

constexpr int minLayoutSize = 20, minImageSize = 10;
constexpr int framesWithoutSource = 1000;
constexpr float brightnessScale = 2.5f;
constexpr float labelAlpha = 0.85f, labelPlateAlpha = 0.6f; // the grid labels and the plate under them

// Passes each call on to a history held by reference, so the history must outlive the spectrogram
// that owns this source.
class HistorySource final : public SpectrogramSource
{
public:
    explicit HistorySource (FFT_History& h) : history (h) {}

    const juce::CriticalSection& getFrameLock() const override { return history.getFrameLock(); }
    int getNumFrames() const override { return history.getNumFrames(); }
    const FFTFrame* getFrame (int index) const override { return history.getFrame (index); }
    int getCurrentFrame() const override { return history.getCurrentFrame(); }
    int getFFTSize() const override { return history.getSourceFFTSize(); }

private:
    FFT_History& history;
};

// No history gives a null source. The constructor, drawNewColumns, paint and resized each check
// for it, and the display then shows no columns and no line.
std::unique_ptr<SpectrogramSource> sourceFor (FFT_History* history)
{
    if (history == nullptr)
        return {};

    return std::make_unique<HistorySource> (*history);
}

// Gives zero outside the array. That happens in normal use: a proportion of 1 leads to an index
// one past the last band.
template <typename Array>
auto valueAt (const Array& values, int index) -> float
{
    return index >= 0 && index < (int) values.size() ? (float) values[(size_t) index] : 0.0f;
}
} // namespace

Spectrogram::Spectrogram (FFT_History* historyToShow)
    : Spectrogram (sourceFor (historyToShow))
{
}

Spectrogram::Spectrogram (std::unique_ptr<SpectrogramSource> sourceToShow)
    : source (std::move (sourceToShow)), sharedData (getSharedData())
{
    setOpaque (true);

    const int fftSize = source != nullptr ? source->getFFTSize() : 0;
    // Only a starting size: an FFT of 2048 gives 1024 rows, and no source gives 1000 x 10. Once
    // laid out, resized replaces it to suit the frame count and the height.
    image = juce::Image (juce::Image::ARGB, framesWithoutSource, juce::jmax (minImageSize, fftSize / 2), true);

    int id = 1;

    // The ids run from 1 in this order and sampleFrame switches on them, so inserting or moving a
    // name changes what each view reads.
    for (const auto* name : { "FFT Mag", "FFT Phase", "FFT Change", "Mel FFT", "Mel Change", "MFCC", "MFCC Change" })
        viewSelector.addItem (name, id++);

    viewSelector.setSelectedId (1, juce::sendNotificationAsync);
    // The view stays "FFT Mag": the chooser exists but is never shown.
    addChildComponent (viewSelector);
}

Spectrogram::~Spectrogram() = default;

float Spectrogram::sampleFrame (const FFTFrame& frame, float proportion) const
{
    return sampleFrame (frame, proportion, viewSelector.getSelectedId());
}

// The proportion runs from 0 at the bottom of the picture to 1 at the top. Bins are looked up
// through a frequency on the mel scale, while the band arrays are indexed by the proportion
// directly.
float Spectrogram::sampleFrame (const FFTFrame& frame, float proportion, int viewId)
{
    const auto hz = SharedConstants::melFrequencyRange().convertFrom0to1 (juce::jlimit (0.0f, 1.0f, proportion));
    const int numBins = (int) frame.bins.size();
    // Spreads 20 to 20000 Hz evenly over the bins: with 1024 bins, 1000 Hz gives 1024 * 980 /
    // 19980, so bin 50. At 20000 Hz the result is one past the last bin, which the lookup below
    // answers with null.
    const int k = (int) ((float) numBins * (hz - 20.0f) / 19980.0f);
    const int band = (int) ((float) frame.melBands.size() * proportion);

    const auto bin = [&frame, numBins] (int i) -> const BinRecord*
    { return i >= 0 && i < numBins ? &frame.bins[(size_t) i] : nullptr; };

    switch (viewId)
    {
        case 1:
            if (const auto* b = bin (k))
                return b->magnitude;
            return 0.0f;
        case 2:
            // The phase of a nearly silent bin says little, so a magnitude of 0.01 or less shows
            // as zero.
            if (const auto* b = bin (k + 1); b != nullptr && b->magnitude > 0.01f)
                return b->phaseDeviation;
            return 0.0f;
        case 3:
            if (const auto* b = bin (k))
                return b->magnitudeChange;
            return 0.0f;
        case 4:
        case 7:
            return valueAt (frame.melBands, band);
        case 5:
            return valueAt (frame.melChange, band);
        case 6:
            return valueAt (frame.mfcc, band) * 0.25f;
        default:
            return 0.0f;
    }
}

// A value of 1.25 gives half brightness, and 2.5 or more gives full. A negative value leaves the
// brightness as it was passed in, so in a column the cell takes that of the row above. The hue
// makes one full turn over the height.
juce::Colour Spectrogram::cellColour (float value, float proportion, float& brightness)
{
    if (value >= 0.0f)
        brightness = juce::jlimit (0.0f, 1.0f, value / brightnessScale);

    return columnBase.withRotatedHue (proportion).withBrightness (brightness);
}

void Spectrogram::drawColumn (const FFTFrame* frame, int index, int numFrames)
{
    const int W = image.getWidth(), H = image.getHeight();
    // Multiplies in 64 bits before dividing, to keep the product from overflowing. The end is
    // included, so neighbours share a column and no gap opens: with 4 frames over 10 columns,
    // frame 1 fills 2 to 5 and frame 2 starts at 5.
    const int x0 = (int) ((juce::int64) index * W / numFrames);
    const auto xEnd = (double) (index + 1) * W / numFrames;

    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    float brightness = 0.0f;

    for (int i = 0; i < H; ++i)
    {
        // Row 0 is the top and reads proportion 1; the last of 100 rows reads 0.01.
        const float proportion = 1.0f - (float) i / (float) H;
        const float v = frame != nullptr ? sampleFrame (*frame, proportion) : 0.0f;
        const auto colour = cellColour (v, proportion, brightness);

        for (int x = x0; x <= xEnd && x < W; ++x)
            pixels.setPixelColour (x, i, colour);
    }

    // Flags made for another width do not fit these columns, so the whole image counts as changed.
    if ((int) dirtyColumns.size() != W)
        dirtyColumns.assign ((size_t) W, 1);

    for (int x = juce::jmax (0, x0); x <= xEnd && x < W; ++x)
        dirtyColumns[(size_t) x] = 1;

    ++numColumnsDrawn;
}

// Draws from lastFrame up to, but not including, the write index, wrapping at the end of the ring.
// With 1000 frames, lastFrame 998 and current 2, it draws 998, 999, 0 and 1 and leaves lastFrame
// at 2.
void Spectrogram::drawNewColumns (int current)
{
    if (source == nullptr)
        return;

    // The history may rebuild its frames at any time: every read of a frame, and the
    // frame count it is checked against, happens under its lock.
    const juce::ScopedLock sl (source->getFrameLock());
    const int numFrames = source->getNumFrames();

    // An empty history must stop here, since the column arithmetic and the wrap below divide by
    // the frame count.
    if (numFrames < 1)
    {
        lastFrame = 0;
        return;
    }

    // The history may have become shorter since the last call, which would leave the old position
    // outside it.
    if (lastFrame >= numFrames || lastFrame < 0)
        lastFrame = 0;

    // A write index outside the ring is never reached: one pass at most.
    for (int n = 0; n < numFrames && lastFrame != current; ++n)
    {
        drawColumn (source->getFrame (lastFrame), lastFrame, numFrames);
        lastFrame = (lastFrame + 1) % numFrames;
    }
}

void Spectrogram::drawLayer (juce::Graphics& g, const juce::Image& layer, float scale)
{
    g.setOpacity (1.0f); // a colour set before would lend the layer its alpha

    // At scale 1 a layer pixel is a component pixel and can be copied. Otherwise the layer is in
    // physical pixels, 300 for a width of 200 at 1.5, and is fitted back into the component's
    // bounds.
    if (scale == 1.0f)
        frame_blit::drawAt (g, layer, {});
    else
        g.drawImage (layer, getLocalBounds().toFloat());
}

namespace
{
/** Collects the runs and lone pixels of one row of an edge table, as the renderer meets them. */
struct RowRecorder
{
    struct Run
    {
        int x, width, level; // level 256: laid over as it is
    };

    std::vector<std::vector<Run>> rows;
    int row = 0;

    // The edge table announces a row before its runs, so the handlers below know where to store
    // them.
    void setEdgeTableYPos (int y) { row = y; }
    // A lone pixel is always laid over through its level; a run only below 0xfe.
    void handleEdgeTablePixel (int x, int level) { rows[(size_t) row].push_back ({ x, 1, level }); }
    // The level 256 lies above the edge table's own 0 to 255, so it cannot be mistaken for a real
    // coverage.
    void handleEdgeTablePixelFull (int x) { rows[(size_t) row].push_back ({ x, 1, 256 }); }
    void handleEdgeTableLine (int x, int width, int level) { rows[(size_t) row].push_back ({ x, width, level < 0xfe ? level : 256 }); }
    void handleEdgeTableLineFull (int x, int width) { rows[(size_t) row].push_back ({ x, width, 256 }); }
};
} // namespace

// Works in two stages. When the size, scale or image has changed, it finds the source position and
// coverage of every target pixel. On each call it then filters again just the pixels fed by
// changed columns. Rows with equal positions and levels share one RowCover, so the search for
// those pixels runs once for each distinct cover and not for each row.
void Spectrogram::updateStretched (int pw, int ph, float scale)
{
    const int W = image.getWidth();

    if (stretchStale || stretched.getWidth() != pw || stretched.getHeight() != ph || stretchedScale != scale)
    {
        stretched = juce::Image (juce::Image::ARGB, pw, ph, true);
        stretchedScale = scale;
        stretchStale = false;

        // The transform the framework draws the columns through: stretched to the bounds, at the scale.
        auto t = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit).getTransformToFit (image.getBounds().toFloat(), getLocalBounds().toFloat());

        if (scale != 1.0f)
            t = t.followedBy (juce::AffineTransform::scale (scale));

        // The renderer fills the image's outline clipped to the whole display: a row's first
        // pixel alone, a run, and a partly covered pixel at the end, each stepped on its own.
        juce::Path outline;
        outline.addRectangle (image.getBounds());
        // Starting from the stretched image's own bounds keeps the recorded runs within pw by ph,
        // the size the arrays below are made for.
        juce::EdgeTable cover (juce::RectangleList<int> (stretched.getBounds()));
        cover.clipToEdgeTable (juce::EdgeTable (cover.getMaximumBounds(), outline, t));
        RowRecorder recorder;
        recorder.rows.resize ((size_t) ph);
        cover.iterate (recorder);

        const auto inverse = t.inverted();
        std::vector<int> xs ((size_t) pw), ys ((size_t) pw);
        covers.clear();
        coverOfRow.assign ((size_t) ph, 0);
        sourceYs.assign ((size_t) ph, 0);

        for (int y = 0; y < ph; ++y)
        {
            RowCover rowCover;
            rowCover.xs.assign ((size_t) pw, 0);
            // Level 0 stays on pixels that no run touches, and they are skipped when filtering.
            rowCover.levels.assign ((size_t) pw, 0);

            for (const auto& run : recorder.rows[(size_t) y])
            {
                bilinear::rowPositions (inverse, run.x, y, run.width, xs.data(), ys.data());

                for (int i = 0; i < run.width; ++i)
                {
                    rowCover.xs[(size_t) (run.x + i)] = xs[(size_t) i];
                    rowCover.levels[(size_t) (run.x + i)] = run.level;
                }

                // A stretch has no turn: the source y is the same along the row.
                sourceYs[(size_t) y] = ys[0];
            }

            const auto same = std::find (covers.begin(), covers.end(), rowCover);
            // For a cover not seen before, the distance equals the current size, which is the very
            // slot push_back fills next.
            coverOfRow[(size_t) y] = (int) std::distance (covers.begin(), same);

            if (same == covers.end())
                covers.push_back (std::move (rowCover));
        }

        // The new stretched image is empty, so columns drawn long ago must be filtered into it as
        // well.
        dirtyColumns.assign ((size_t) W, 1);
    }

    if ((int) dirtyColumns.size() != W)
        dirtyColumns.assign ((size_t) W, 1);

    const juce::Image::BitmapData from (image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (stretched, juce::Image::BitmapData::readWrite);

    // The rows are written as 32-bit pixels, which needs four bytes a pixel in both images.
    // Leaving here keeps the flags set.
    if (from.pixelStride != 4 || to.pixelStride != 4)
        return;

    // A pixel of the stretch reads the source column at its position and the next one, or
    // the nearest edge column outside them: only those that read a new column are filtered again.
    for (auto& c : covers)
    {
        c.columnsToUpdate.clear();

        for (int x = 0; x < pw; ++x)
        {
            const auto hx = c.xs[(size_t) x];
            // Positions carry eight fractional bits: 640 is column 2 and a half and reads columns
            // 2 and 3. The limits repeat the edge column, as the filtering does.
            const auto lx = juce::jlimit (0, W - 1, hx >> 8), nx = juce::jlimit (0, W - 1, (hx >> 8) + 1);

            if (c.levels[(size_t) x] != 0 && (dirtyColumns[(size_t) lx] != 0 || dirtyColumns[(size_t) nx] != 0))
                c.columnsToUpdate.push_back (x);
        }
    }

    for (int y = 0; y < ph; ++y)
    {
        const auto& c = covers[(size_t) coverOfRow[(size_t) y]];
        auto* row = reinterpret_cast<juce::uint32*> (to.getLinePointer (y));
        const auto sy = sourceYs[(size_t) y];

        for (const auto x : c.columnsToUpdate)
        {
            const auto sample = bilinear::sample (from, c.xs[(size_t) x], sy);
            const auto level = (juce::uint32) c.levels[(size_t) x];
            // Replaces the old pixel and does not blend with it, so partly covered edges do not
            // grow denser with each update.
            row[x] = level == 256 ? sample : bilinear::scaled (sample, level);
        }
    }

    std::fill (dirtyColumns.begin(), dirtyColumns.end(), (juce::uint8) 0);
}

// Keeps the layers at physical size and redraws one only when something it depends on differs: the
// backdrop on size, scale and panel colour, the glow on size, scale, angle and control colour.
// This spares both fills on an ordinary repaint.
void Spectrogram::updateLayers (float scale)
{
    const int w = getWidth(), h = getHeight();
    const int pw = juce::jmax (1, juce::roundToInt ((float) w * scale)), ph = juce::jmax (1, juce::roundToInt ((float) h * scale));
    const auto panel = findColour (StyleSheet::panelColourId);

    if (backdrop.getWidth() != pw || backdrop.getHeight() != ph || backdropScale != scale || backdropColour != panel)
    {
        backdrop = juce::Image (juce::Image::ARGB, pw, ph, true);
        backdropScale = scale;
        backdropColour = panel;
        juce::Graphics g (backdrop);
        // The gradient below is given in component units; the scale brings it to the layer's
        // physical pixels.
        g.addTransform (juce::AffineTransform::scale (scale));
        g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 0.0f, 0.0f, panel, 0.0f, (float) h, false));
        g.fillAll();
    }

    // The glow leans with the display's position on the screen.
    const auto centre = localPointToGlobal (getLocalBounds().getCentre()).toFloat();
    std::optional<float> workAreaCentre;

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (centre.roundToInt()))
        workAreaCentre = (float) display->userArea.getCentreX();

    // The leading colons are needed: the member of the same name, compared below, would otherwise
    // hide the function.
    const auto angle = ::glowAngle (centre, workAreaCentre);
    const auto control = findColour (StyleSheet::controlColourId);

    if (glow.getWidth() != pw || glow.getHeight() != ph || glowScale != scale || glowAngle != angle || glowColour != control)
    {
        glow = juce::Image (juce::Image::ARGB, pw, ph, true);
        glowScale = scale;
        glowAngle = angle;
        glowColour = control;
        juce::Graphics g (glow);
        g.addTransform (juce::AffineTransform::scale (scale));
        drawGlowBackground (g, *this, angle);
    }

    updateStretched (pw, ph, scale);
}

void Spectrogram::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const auto w = (float) getWidth(), h = (float) getHeight();

    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    // The limits bound the memory of the kept layers; at 4 each already has sixteen times the
    // component's pixels.
    const auto scale = juce::jlimit (0.25f, 4.0f, g.getInternalContext().getPhysicalPixelScaleFactor());

    // Read once for both uses, so the line stands where the drawing of new columns stopped even if
    // the history moves on meanwhile.
    const int current = source != nullptr ? source->getCurrentFrame() : 0;
    int numFrames = 0;

    if (source != nullptr)
    {
        drawNewColumns (current);
        const juce::ScopedLock sl (source->getFrameLock());
        numFrames = source->getNumFrames();
    }

    // The backdrop and the columns stretched with the framework's filtering, both kept and
    // laid over as they are; only the columns that changed are filtered again.
    updateLayers (scale);
    drawLayer (g, backdrop, scale);
    drawLayer (g, stretched, scale);

    // An empty history has no write position to show, and the division below would be by zero.
    if (numFrames > 0)
    {
        const auto x = (float) current / (float) numFrames * w;
        g.setColour (playLine.withAlpha (0.5f));
        g.drawLine (x, 4.0f, x, h - 4.0f, 2.5f);
    }

    drawFrequencyGrid (g);
    drawLayer (g, glow, scale);
    drawLitEdges (g, *this);
}

// The step grows with the decade: 30, 40 up to 100, then 200 up to 1000, 2000 up to 10000, and
// 12000 up to 20000. The step is added before the line is stored, so 20 is left out and 20000 is
// included. The list is built once, at first use.
const std::vector<Spectrogram::GridLine>& Spectrogram::gridLines()
{
    static const std::vector<GridLine> lines = []
    {
        std::vector<GridLine> v;
        int f = 20;

        while (f < 20000)
        {
            f += f >= 10000 ? 2000 : f >= 1000 ? 1000 : f >= 100 ? 100 : 10;
            v.push_back ({ (float) f, f == 100 || f == 1000 || f == 10000 });
        }

        return v;
    }();

    return lines;
}

void Spectrogram::drawFrequencyGrid (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setFont (StyleSheet::withProductFace (juce::Font (11.0f), *this));

    for (const auto& line : gridLines())
    {
        const auto p = juce::jlimit (0.0f, 1.0f, SharedConstants::melFrequencyRange().convertTo0to1 (line.hz));
        // High frequencies lie at the top, as in drawColumn, so lines and columns agree: a
        // proportion of 0.25 in a height of 400 gives y 300.
        const int y = (int) ((float) h * (1.0f - p));

        g.setColour (juce::Colours::white.withAlpha (0.07f));
        // Starts at x 30, where the label boxes end.
        g.drawHorizontalLine (y, 30.0f, (float) (w - 4));

        if (line.labelled)
        {
            // Faint white sinks into the history behind it: a dark plate under the number
            // keeps it readable over quiet and loud frames alike.
            const auto text = juce::String ((int) line.hz);
            const juce::Rectangle<int> box (4, y - 10, 26, 20);
            const auto font = g.getCurrentFont();
            // The plate is the text's width plus 4 pixels, but at most 30, however wide the font
            // makes the number.
            const auto plate = box.toFloat().withSizeKeepingCentre (juce::jmin ((float) box.getWidth(), font.getStringWidthFloat (text)) + 4.0f, font.getHeight());
            g.setColour (juce::Colours::black.withAlpha (labelPlateAlpha));
            g.fillRoundedRectangle (plate, 3.0f);
            g.setColour (juce::Colours::white.withAlpha (labelAlpha));
            g.drawText (text, box, juce::Justification::centred, true);
        }
    }
}

// Returns brightness factors for the top, right, bottom and left edges, the order drawLitEdges
// uses. The edge facing away from the screen's centre is the brightest. A delta of (0, -100) has
// angle 0 and strength 0.25, giving 1.25, 1, 0.75 and 1. From a distance of 200 on, the range
// stays at 0.5 to 1.5, and a zero delta gives 1 throughout.
std::array<float, 4> Spectrogram::edgeLightFactors (juce::Point<float> delta)
{
    using juce::MathConstants;
    const auto theta = std::atan2 (delta.x, -delta.y);
    const auto l = juce::jlimit (0.0f, 1.0f, delta.getDistanceFromOrigin() / 200.0f) * 0.5f;

    return { std::cos (theta) * l + 1.0f,
             std::cos (theta - MathConstants<float>::halfPi) * l + 1.0f,
             std::cos (theta - MathConstants<float>::pi) * l + 1.0f,
             std::cos (theta + MathConstants<float>::halfPi) * l + 1.0f };
}

void Spectrogram::drawLitEdges (juce::Graphics& g, juce::Component& c)
{
    const auto w = (float) c.getWidth(), h = (float) c.getHeight();
    // These stay zero for a component that is not on a screen, which gives even edges without a
    // shift.
    juce::Point<float> delta, scaledDelta;
    juce::Point<float> screenSize { w, h };

    if (c.isOnDesktop() || c.getPeer() != nullptr)
    {
        const auto screen = c.getScreenBounds();

        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screen))
        {
            const auto workCentre = display->userArea.toFloat().getCentre();
            delta = screen.toFloat().getCentre() - workCentre;
            const auto scale = (float) juce::jmax (0.01, display->scale);
            scaledDelta = (screen.toFloat() / scale).getCentre() - workCentre / scale;
            screenSize = screen.toFloat().getBottomRight() - screen.toFloat().getTopLeft();
        }
    }

    const auto factors = edgeLightFactors (delta);
    // The shift is the offset measured in component sizes: at display scale 1, a component 400
    // wide whose centre lies 200 right of the screen's centre moves its strips by -0.5. The lower
    // limit of 1 prevents a division by zero.
    const juce::Point<float> shift { -scaledDelta.x / juce::jmax (1.0f, screenSize.x), -scaledDelta.y / juce::jmax (1.0f, screenSize.y) };

    juce::Path top;
    // The strips reach two pixels beyond the bounds, so a small shift uncovers no gap, and their
    // slanted ends meet at the corners.
    top.addQuadrilateral (-2.0f, -2.0f, w + 2.0f, -2.0f, w - 2.0f, 2.0f, 2.0f, 2.0f);
    juce::Path left;
    left.addQuadrilateral (-2.0f, -2.0f, -2.0f, h + 2.0f, 2.0f, h - 2.0f, 2.0f, 2.0f);

    auto bottom = top;
    bottom.applyTransform (juce::AffineTransform::verticalFlip (h));
    auto right = left;
    // Half a turn about the centre carries the left strip onto the right edge.
    right.applyTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::pi, w * 0.5f, h * 0.5f));

    const auto base = colourForPainting (c, StyleSheet::panelColourId);
    const juce::Path* strips[] { &top, &right, &bottom, &left };

    for (int i = 0; i < 4; ++i)
    {
        // Moves a copy, so the four source paths stay unshifted.
        auto strip = *strips[i];
        strip.applyTransform (juce::AffineTransform::translation (shift.x, shift.y));
        g.setColour (base.withMultipliedBrightness (factors[(size_t) i]));
        g.fillPath (strip);
    }
}

void Spectrogram::resized()
{
    // At 20 pixels or fewer on either side the existing image is kept, and painting stretches it
    // to the bounds.
    if (getWidth() > minLayoutSize && getHeight() > minLayoutSize)
    {
        int frames = framesWithoutSource;

        if (source != nullptr)
        {
            const juce::ScopedLock sl (source->getFrameLock());
            frames = source->getNumFrames();
        }

        // One image row for each pixel of height up to maxRows; a taller component stretches the
        // rows and does not sample more of them.
        const int rows = juce::jmin (getHeight(), maxRows);

        if (image.getWidth() != frames || image.getHeight() != rows)
            image = juce::Image (juce::Image::ARGB, juce::jmax (frames, minImageSize), juce::jmax (rows, minImageSize), true);
    }

    stretchStale = true; // the stretch follows the bounds as well as the image

    viewSelector.setBounds (4, 4, 100, 20);
}
