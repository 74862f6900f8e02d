#include "Spectrogram.h"

#include "base/SharedConstants.h"
#include "effects/analysis/FFT_History.h"
#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/PanelPainting.h"

namespace
{
const juce::Colour columnBase { 0xff800080 };
const juce::Colour playLine { 0xffffd700 };

constexpr int minLayoutSize = 20, minImageSize = 10;
constexpr int framesWithoutSource = 1000;
constexpr float brightnessScale = 2.5f;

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

std::unique_ptr<SpectrogramSource> sourceFor (FFT_History* history)
{
    if (history == nullptr)
        return {};

    return std::make_unique<HistorySource> (*history);
}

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
    image = juce::Image (juce::Image::ARGB, framesWithoutSource, juce::jmax (minImageSize, fftSize / 2), true);

    int id = 1;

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

float Spectrogram::sampleFrame (const FFTFrame& frame, float proportion, int viewId)
{
    const auto hz = SharedConstants::melFrequencyRange().convertFrom0to1 (juce::jlimit (0.0f, 1.0f, proportion));
    const int numBins = (int) frame.bins.size();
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

juce::Colour Spectrogram::cellColour (float value, float proportion, float& brightness)
{
    if (value >= 0.0f)
        brightness = juce::jlimit (0.0f, 1.0f, value / brightnessScale);

    return columnBase.withRotatedHue (proportion).withBrightness (brightness);
}

void Spectrogram::drawColumn (const FFTFrame* frame, int index, int numFrames)
{
    const int W = image.getWidth(), H = image.getHeight();
    const int x0 = (int) ((juce::int64) index * W / numFrames);
    const auto xEnd = (double) (index + 1) * W / numFrames;

    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    float brightness = 0.0f;

    for (int i = 0; i < H; ++i)
    {
        const float proportion = 1.0f - (float) i / (float) H;
        const float v = frame != nullptr ? sampleFrame (*frame, proportion) : 0.0f;
        const auto colour = cellColour (v, proportion, brightness);

        for (int x = x0; x <= xEnd && x < W; ++x)
            pixels.setPixelColour (x, i, colour);
    }

    ++numColumnsDrawn;
}

void Spectrogram::drawNewColumns (int current)
{
    if (source == nullptr)
        return;

    // The history may rebuild its frames at any time: every read of a frame, and the
    // frame count it is checked against, happens under its lock.
    const juce::ScopedLock sl (source->getFrameLock());
    const int numFrames = source->getNumFrames();

    if (numFrames < 1)
    {
        lastFrame = 0;
        return;
    }

    if (lastFrame >= numFrames || lastFrame < 0)
        lastFrame = 0;

    // A write index outside the ring is never reached: one pass at most.
    for (int n = 0; n < numFrames && lastFrame != current; ++n)
    {
        drawColumn (source->getFrame (lastFrame), lastFrame, numFrames);
        lastFrame = (lastFrame + 1) % numFrames;
    }
}

void Spectrogram::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto panel = findColour (StyleSheet::panelColourId);

    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 0.0f, 0.0f, panel, 0.0f, h, false));
    g.fillAll();

    const int current = source != nullptr ? source->getCurrentFrame() : 0;
    int numFrames = 0;

    if (source != nullptr)
    {
        drawNewColumns (current);
        const juce::ScopedLock sl (source->getFrameLock());
        numFrames = source->getNumFrames();
    }

    g.drawImage (image, getLocalBounds().toFloat());

    if (numFrames > 0)
    {
        const auto x = (float) current / (float) numFrames * w;
        g.setColour (playLine.withAlpha (0.5f));
        g.drawLine (x, 4.0f, x, h - 4.0f, 2.5f);
    }

    drawFrequencyGrid (g);
    drawGlowBackground (g, *this);
    drawLitEdges (g, *this);
}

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
        const int y = (int) ((float) h * (1.0f - p));

        g.setColour (juce::Colours::white.withAlpha (0.07f));
        g.drawHorizontalLine (y, 30.0f, (float) (w - 4));

        if (line.labelled)
        {
            g.setColour (juce::Colours::white.withAlpha (0.3f));
            g.drawText (juce::String ((int) line.hz), juce::Rectangle<int> (4, y - 10, 26, 20), juce::Justification::centred, true);
        }
    }
}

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
    const juce::Point<float> shift { -scaledDelta.x / juce::jmax (1.0f, screenSize.x), -scaledDelta.y / juce::jmax (1.0f, screenSize.y) };

    juce::Path top;
    top.addQuadrilateral (-2.0f, -2.0f, w + 2.0f, -2.0f, w - 2.0f, 2.0f, 2.0f, 2.0f);
    juce::Path left;
    left.addQuadrilateral (-2.0f, -2.0f, -2.0f, h + 2.0f, 2.0f, h - 2.0f, 2.0f, 2.0f);

    auto bottom = top;
    bottom.applyTransform (juce::AffineTransform::verticalFlip (h));
    auto right = left;
    right.applyTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::pi, w * 0.5f, h * 0.5f));

    const auto base = c.findColour (StyleSheet::panelColourId);
    const juce::Path* strips[] { &top, &right, &bottom, &left };

    for (int i = 0; i < 4; ++i)
    {
        auto strip = *strips[i];
        strip.applyTransform (juce::AffineTransform::translation (shift.x, shift.y));
        g.setColour (base.withMultipliedBrightness (factors[(size_t) i]));
        g.fillPath (strip);
    }
}

void Spectrogram::resized()
{
    if (getWidth() > minLayoutSize && getHeight() > minLayoutSize)
    {
        int frames = framesWithoutSource;

        if (source != nullptr)
        {
            const juce::ScopedLock sl (source->getFrameLock());
            frames = source->getNumFrames();
        }

        const int rows = juce::jmin (getHeight(), maxRows);

        if (image.getWidth() != frames || image.getHeight() != rows)
            image = juce::Image (juce::Image::ARGB, juce::jmax (frames, minImageSize), juce::jmax (rows, minImageSize), true);
    }

    viewSelector.setBounds (4, 4, 100, 20);
}
