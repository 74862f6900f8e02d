/*
 * Renders a fading spectrum trail on a thread of its own and hands finished frames to the drawing
 * side. Each step reads a spectrum, updates the held peaks, builds an outline in the back slot,
 * paints it faintly into the trail, copies the trail to the back slot and flips the slots. While
 * draws keep coming, the step also composes a picture at display size, which draw uses if it fits
 * and otherwise stretches the published pair. stepLock covers a whole step and lock the short
 * exchanges; where both are held, stepLock is taken first.
 */
#include "FFTGraphView.h"

#include "effects/analysis/FFTProcessor.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/foundation/FrameBlit.h"

namespace
{
constexpr int stepMs = 20;
constexpr int minRenderSize = 20, maxRenderSize = 1024, minDrawSize = 50;
constexpr int minPoints = 128, maxPoints = 512;
constexpr juce::uint32 activeWindowMs = 100;
// These are amounts per rendered step, so their pace depends on how many steps render: one that
// returns early for want of samples moves neither the fade nor the peaks. Fading in is twice as
// fast as fading out.
constexpr float fadeInStep = 10.0f, fadeOutStep = 5.0f, peakFall = 0.25f;
constexpr float outlineOpacity = 0.85f;
// Pictures are composed while a draw came within this many steps (half a second).
constexpr int composeWhileDrawnSteps = 25;

juce::PathStrokeType outlineStroke()
{
    return juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
}

/** A gradient across width whose hues run from the colour's own through the wheel, transparent at both ends. */
juce::ColourGradient hueGradient (juce::Colour c, float width)
{
    juce::ColourGradient gradient (c.withAlpha (0.0f), 0.0f, 0.0f, c.withRotatedHue (0.95f).withAlpha (0.0f), width, 0.0f, false);

    // The stop's position doubles as its hue rotation: at 0.4 of the width the hue has turned by
    // 0.4 of the wheel.
    for (const auto position : { 0.2f, 0.4f, 0.6f, 0.8f })
        gradient.addColour (position, c.withRotatedHue (position));

    return gradient;
}

// Colour stops are stored as proportions, so moving the end points is enough to lay the same
// colours over a new width.
juce::ColourGradient withEnds (juce::ColourGradient gradient, float width)
{
    gradient.point1 = { 0.0f, 0.0f };
    gradient.point2 = { width, 0.0f };
    gradient.isRadial = false;
    return gradient;
}

juce::Colour defaultSpectrumColour()
{
    return juce::Colour (0xff800080).withSaturation (0.7f).withBrightness (0.65f);
}

juce::Path iconPath()
{
    juce::Path p;
    const float points[][2] { { 0, 10 }, { 1, 8 }, { 3, 0 }, { 5, 8 }, { 6, 8 }, { 7, 3 }, { 8, 8 }, { 12, 8 }, { 13, 10 } };
    p.startNewSubPath (points[0][0], points[0][1]);

    for (size_t i = 1; i < std::size (points); ++i)
        p.lineTo (points[i][0], points[i][1]);

    p.closeSubPath();
    return p;
}

std::unique_ptr<juce::DrawablePath> icon (juce::FillType fill)
{
    auto d = std::make_unique<juce::DrawablePath>();
    d->setPath (iconPath());
    d->setFill (fill);
    return d;
}
} // namespace

//==============================================================================
FFTGraphView::GraphOptions::GraphOptions (FFTProcessor* analyserToUse)
    : analyser (analyserToUse)
{
    const char* types[] { "Out", "In/Out", "Diff" };
    const char* colours[] { "Spectrum", "Mono", "Highlight" };
    const char* lengths[] { "S", "M", "L" };

    const auto text = findColour (StyleSheet::textColourId);
    juce::ColourGradient hues (juce::Colours::red, 0.0f, 0.0f, juce::Colours::red, 10.0f, 0.0f, false);

    for (const auto position : { 0.2f, 0.4f, 0.6f, 0.8f })
        hues.addColour (position, juce::Colours::red.withRotatedHue (position));

    juce::ColourGradient band (text, 0.0f, 0.0f, text, 10.0f, 0.0f, false);
    band.addColour (0.5, juce::Colours::orange);
    const juce::FillType iconFills[] { juce::FillType (hues), juce::FillType (text), juce::FillType (band) };

    for (int i = 0; i < 3; ++i)
    {
        auto* t = typeButtons.add (new juce::TextButton (types[i]));
        t->setButtonText (types[i]);
        t->onClick = [this, i]
        { chooseType (i); };

        auto* c = colourButtons.add (new juce::DrawableButton (colours[i], juce::DrawableButton::ImageFitted));
        c->setButtonText (colours[i]);
        // The button keeps copies of the drawables it is given, so the temporary icon may go at
        // the end of the statement.
        c->setImages (icon (iconFills[i]).get());
        c->onClick = [this, i]
        { chooseColour (i); };

        auto* l = lengthButtons.add (new juce::TextButton (lengths[i]));
        l->setButtonText (lengths[i]);
        l->onClick = [this, i]
        { chooseLength (i); };
    }

    for (int i = 0; i < 3; ++i)
        for (juce::Button* b : { (juce::Button*) typeButtons[i], (juce::Button*) colourButtons[i], (juce::Button*) lengthButtons[i] })
        {
            b->setTitle (b->getName());
            addAndMakeVisible (b);
            // Passes mouse events over the buttons to the panel as well, whose hover look in paint
            // counts the buttons as part of it.
            b->addMouseListener (this, false);
        }

    updateToggles();
}

FFTGraphView::GraphOptions::~GraphOptions() = default;

void FFTGraphView::GraphOptions::chooseType (int index)
{
    // Stored before the callback runs, so a listener that asks the panel for its choices gets the
    // new one. The toggles come last and show whatever the listener left.
    displayMode = index;

    if (onOptionsChanged)
        onOptionsChanged (displayMode, colourMode);

    updateToggles();
}

void FFTGraphView::GraphOptions::chooseColour (int index)
{
    colourMode = index;

    if (onOptionsChanged)
        onOptionsChanged (displayMode, colourMode);

    updateToggles();
}

void FFTGraphView::GraphOptions::chooseLength (int index)
{
    lengthIndex = index;

    if (analyser != nullptr)
        analyser->setFFTLengthMs (lengthsMs[(size_t) index]);

    if (onLengthChanged)
        onLengthChanged (lengthIndex);

    updateToggles();
}

// Moves the toggles only: no callback runs and the analyser keeps its length, so a caller
// restoring saved choices must apply them itself. The limits keep one button lit in each row and
// the length index inside its table, an index of 7 becoming 2.
void FFTGraphView::GraphOptions::setChoices (int newDisplayMode, int newColourMode, int newLengthIndex)
{
    displayMode = juce::jlimit (0, 2, newDisplayMode);
    colourMode = juce::jlimit (0, 2, newColourMode);
    lengthIndex = juce::jlimit (0, 2, newLengthIndex);
    updateToggles();
}

void FFTGraphView::GraphOptions::updateToggles()
{
    for (int k = 0; k < 3; ++k)
    {
        // With a notification the change would count as a click, run onClick and come back here.
        typeButtons[k]->setToggleState (k == displayMode, juce::dontSendNotification);
        colourButtons[k]->setToggleState (k == colourMode, juce::dontSendNotification);
        lengthButtons[k]->setToggleState (k == lengthIndex, juce::dontSendNotification);
    }
}

void FFTGraphView::GraphOptions::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const auto hover = isMouseOver (true) ? 1.3f : 1.0f;
    auto brighter = [hover] (juce::Colour c)
    { return c.withBrightness (juce::jmin (1.0f, c.getBrightness() * hover)); };
    const auto w = (float) getWidth(), h = (float) getHeight();

    g.setColour (brighter (getPaintColours().panel));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);
    g.setColour (brighter (getPaintColours().deep));
    g.drawRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, 4.0f, 1.0f);

    const auto text = getPaintColours().text;
    g.setColour (text);
    g.setFont (juce::Font (15.0f, juce::Font::italic));
    g.drawText ("Spectrum", 0, 0, getWidth(), 20, juce::Justification::centred);

    g.setColour (text.withAlpha (0.7f));
    g.setFont (juce::Font (13.0f, juce::Font::italic));
    const std::pair<const char*, juce::Button*> rows[] { { "type", typeButtons[0] }, { "color", colourButtons[0] }, { "length", lengthButtons[0] } };

    for (const auto& [label, first] : rows)
        g.drawText (label, 0, first->getY() - 15, getWidth(), 15, juce::Justification::centred);
}

void FFTGraphView::GraphOptions::resized()
{
    // The 20 is the title's strip, and the rest is shared by three button rows and the gaps for
    // their labels. At a height of 156, rh is 20: the rows start at 40, 84 and 128 and the last
    // ends at 148. Each 15-pixel label fits into the gap above its row.
    const auto rh = (float) (getHeight() - 16 - 20) / 6.0f;
    const auto bw = (float) (getWidth() - 8) / 3.0f;

    auto placeRow = [&] (auto& row, float y)
    {
        for (int k = 0; k < 3; ++k)
            row[k]->setBounds ((int) ((float) k * bw + 4.0f), (int) y, (int) bw, (int) rh);
    };

    placeRow (typeButtons, rh + 20.0f);
    placeRow (colourButtons, (float) typeButtons[0]->getBottom() + rh + 4.0f);
    placeRow (lengthButtons, (float) colourButtons[0]->getBottom() + rh + 4.0f);
}

//==============================================================================
FFTGraphView::FFTGraphView (FFTProcessor* analyserToShow)
    : juce::Thread ("FFT_Render_Thread")
    , analyser (analyserToShow)
    , fillGradient (hueGradient (defaultSpectrumColour(), 500.0f))
    , outlineGradient (fillGradient)
    , clock ([]
             { return juce::Time::getMillisecondCounter(); })
    , options (analyserToShow)
{
    // Started last, once every member that run uses has been set up.
    startThread();
}

FFTGraphView::~FFTGraphView()
{
    // A step in progress sees the flag between its stages; the thread is joined, never killed.
    stopFlag.store (true);
    stopThread (-1);
}

void FFTGraphView::setDisplaySize (int width, int height)
{
    const auto w = juce::jmax (0, width), h = juce::jmax (0, height);
    // The trail is rendered at half size to keep a step cheap, and the upper limits bound its cost
    // on large displays. A display of 800 by 300 gets 400 by 150 pixels and 400 points; a width of
    // 3000 gets 1024 pixels and 512 points.
    const auto iw = juce::jlimit (minRenderSize, maxRenderSize, w / 2);
    const auto ih = juce::jlimit (minRenderSize, maxRenderSize, h / 2);

    const juce::ScopedLock sl (lock);
    displayWidth.store (w);
    displayHeight.store (h);
    imageWidth.store (iw);
    imageHeight.store (ih);
    numPoints.store (juce::jlimit (minPoints, maxPoints, iw));
    fillGradient = withEnds (fillGradient, (float) iw);
    outlineGradient = withEnds (outlineGradient, (float) w);
    ++lookGeneration;
    // The images belong to the render thread, so they aren't replaced here: the new generation
    // tells its next rendering step to do so. Until then draw stretches the old pair to the new
    // size.
    sizeGeneration.fetch_add (1);
}

void FFTGraphView::setFillGradient (const juce::ColourGradient& gradient)
{
    const juce::ScopedLock sl (lock);
    fillGradient = withEnds (gradient, (float) imageWidth.load());
    const auto outline = withEnds (gradient, (float) displayWidth.load());

    // The fill is stored in any case, as the next step picks it up for the trail. The generation
    // moves on a real change only, since each new one makes the composed picture stale and costs
    // another compose.
    if (outline != outlineGradient)
    {
        outlineGradient = outline;
        ++lookGeneration;
    }
}

void FFTGraphView::setHighlight (juce::Colour colour, float centre, float halfWidth)
{
    // In the other colour modes the gradient from setFillGradient stays in force.
    if (options.getColourMode() != 2)
        return;

    const auto dim = colour.withMultipliedSaturation (0.33f).withMultipliedBrightness (0.5f);

    // Built twice because the trail is filled in render pixels and the outline in display pixels.
    // With centre 0.5, half width 0.1 and a width of 400, the band runs from 160 to 240 with the
    // full colour at 200; beyond its ends the dim colour continues.
    auto band = [&] (float width)
    {
        juce::ColourGradient g (dim, (centre - halfWidth) * width, 0.0f, dim, (centre + halfWidth) * width, 0.0f, false);
        g.addColour (0.5, colour);
        return g;
    };

    const juce::ScopedLock sl (lock);
    fillGradient = band ((float) imageWidth.load());
    const auto outline = band ((float) displayWidth.load());

    // Owners call this on every render with the same band mostly: only a change is news.
    if (outline != outlineGradient)
    {
        outlineGradient = outline;
        ++lookGeneration;
    }
}

void FFTGraphView::setDiffRange (float minDb, float maxDb) noexcept
{
    // valueToProportion divides by the difference of the two, so an empty, reversed or non-finite
    // range is ignored and the previous one stays.
    if (std::isfinite (minDb) && std::isfinite (maxDb) && maxDb > minDb)
    {
        diffMin.store (minDb);
        diffMax.store (maxDb);
    }
}

void FFTGraphView::setClock (std::function<juce::uint32()> newClock)
{
    // Waits for a step in progress, so the function is never replaced while renderStep calls it.
    // The new clock must count from the same origin as the analyser's last push time, because the
    // two are subtracted.
    const juce::ScopedLock sl (stepLock);
    clock = std::move (newClock);
}

float FFTGraphView::getFadeLevel() const
{
    const juce::ScopedLock sl (stepLock);
    return fadeLevel;
}

std::vector<float> FFTGraphView::getPeakHold() const
{
    const juce::ScopedLock sl (stepLock);
    return peakHold;
}

juce::Path FFTGraphView::getPublishedOutline() const
{
    const juce::ScopedLock sl (lock);
    return outlinePaths[(size_t) frontIndex.load()];
}

juce::Image FFTGraphView::getComposedPicture (float scale) const
{
    const juce::ScopedLock sl (lock);

    if (! fits (picture, displayWidth.load(), displayHeight.load(), scale))
        return {};

    // juce::Image shares its pixels between copies, so a plain return would let later steps paint
    // into the caller's picture.
    return picture.image.createCopy();
}

// Call with lock held: the picture and publishSerial change together under it. Comparing the
// scales exactly works because the step composes with the very value that draw stored.
bool FFTGraphView::fits (const Picture& p, int width, int height, float scale) const noexcept
{
    // The look may lag a step behind (the trail's own fill does); size, scale and step may not.
    return p.image.isValid() && p.width == width && p.height == height && p.scale == scale && p.serial == publishSerial;
}

bool FFTGraphView::pictureWanted() noexcept
{
    auto steps = stepsSinceDraw.load();

    // If draw resets the counter between the load and this exchange, the exchange fails, the reset
    // stands and steps receives the fresh value, so the picture counts as wanted. Counting stops
    // once past the limit, so the counter can't overflow however long nothing is drawn.
    if (steps <= composeWhileDrawnSteps)
        stepsSinceDraw.compare_exchange_strong (steps, steps + 1);

    return steps < composeWhileDrawnSteps;
}

void FFTGraphView::paintStretched (juce::Graphics& g, const juce::Image& trail, const juce::Path& outline,
                                   const juce::ColourGradient& outlineFill, int width, int height)
{
    g.setOpacity (1.0f);
    // The render image is half the display's size and soft already: the nearest pixel
    // costs a fraction of a filtered stretch.
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImage (trail, 0, 0, width, height, 0, 0, trail.getWidth(), trail.getHeight());

    if (! outline.isEmpty())
    {
        g.setGradientFill (outlineFill);
        g.setOpacity (outlineOpacity);
        // The outline is kept in render pixels, so a 400-pixel trail on an 800-pixel display
        // scales it by 2. The transform moves the points before they are stroked, which leaves the
        // line width in display units.
        g.strokePath (outline, outlineStroke(), juce::AffineTransform::scale ((float) width / (float) trail.getWidth(), (float) height / (float) trail.getHeight()));
    }
}

// Finds out by experiment which trail pixel the renderer picks for each picture pixel, so that
// compose can copy pixels directly and still match a stretched draw. Working out the renderer's
// rounding by formula could be one pixel off.
FFTGraphView::StretchMap FFTGraphView::findStretchMap (int trailWidth, int trailHeight, int width, int height, int pictureWidth, int pictureHeight)
{
    StretchMap map;
    map.trailWidth = trailWidth;
    map.trailHeight = trailHeight;
    map.width = width;
    map.height = height;
    map.pictureWidth = pictureWidth;
    map.pictureHeight = pictureHeight;

    // Probes whose pixels name their own column (or row): stretched exactly as draw stretches
    // the trail, each picture pixel tells which trail pixel it took.
    auto probe = [&] (bool columns)
    {
        juce::Image source (juce::Image::ARGB, trailWidth, trailHeight, false);
        {
            const juce::Image::BitmapData data (source, juce::Image::BitmapData::writeOnly);

            for (int y = 0; y < trailHeight; ++y)
                for (int x = 0; x < trailWidth; ++x)
                {
                    // The index sits in the low 16 bits, ample for render sizes up to 1024: column
                    // 300 becomes 0xff00012c. Full alpha keeps premultiplication from altering it
                    // and marks the pixel as covered.
                    const auto v = (juce::uint32) (columns ? x : y);
                    *reinterpret_cast<juce::uint32*> (data.getPixelPointer (x, y)) = 0xff000000u | (v & 0xffffu);
                }
        }

        // Cleared first, so a pixel the stretch doesn't reach keeps alpha 0 and fails the test for
        // whole pixels.
        juce::Image stretched (juce::Image::ARGB, pictureWidth, pictureHeight, true);
        juce::Graphics g (stretched);
        g.addTransform (juce::AffineTransform::scale ((float) pictureWidth / (float) width, (float) pictureHeight / (float) height));
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.drawImage (source, 0, 0, width, height, 0, 0, trailWidth, trailHeight);
        return stretched;
    };

    const auto byColumn = probe (true), byRow = probe (false);
    const juce::Image::BitmapData cols (byColumn, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData rows (byRow, juce::Image::BitmapData::readOnly);
    auto at = [] (const juce::Image::BitmapData& d, int x, int y) { return *reinterpret_cast<const juce::uint32*> (d.getPixelPointer (x, y)); };
    auto whole = [&] (int x, int y) { return (at (cols, x, y) >> 24) == 0xffu && (at (rows, x, y) >> 24) == 0xffu; };

    // The renderer covers the last column or row of a stretch partly at times: those edges
    // are left to it, and the pixels inside are taken over only when every one is whole.
    auto& area = map.inside;
    area = { 0, 0, pictureWidth, pictureHeight };

    // Each round takes at most one line from each side, so two rounds remove up to two. A side is
    // tested against the area already trimmed, which keeps a bad corner from condemning the
    // neighbouring side as well.
    for (int i = 0; i < 2 && ! area.isEmpty(); ++i)
    {
        auto lineIsWhole = [&] (int x0, int y0, int dx, int dy, int n)
        {
            for (int k = 0; k < n; ++k)
                if (! whole (x0 + k * dx, y0 + k * dy))
                    return false;

            return true;
        };

        if (! lineIsWhole (area.getX(), area.getY(), 1, 0, area.getWidth()))
            area.removeFromTop (1);
        if (! area.isEmpty() && ! lineIsWhole (area.getX(), area.getBottom() - 1, 1, 0, area.getWidth()))
            area.removeFromBottom (1);
        if (! area.isEmpty() && ! lineIsWhole (area.getX(), area.getY(), 0, 1, area.getHeight()))
            area.removeFromLeft (1);
        if (! area.isEmpty() && ! lineIsWhole (area.getRight() - 1, area.getY(), 0, 1, area.getHeight()))
            area.removeFromRight (1);
    }

    // Entries outside the inside area stay 0 and are not used, because compose copies within that
    // area only.
    map.columns.assign ((size_t) pictureWidth, 0);
    map.rows.assign ((size_t) pictureHeight, 0);
    map.exact = ! area.isEmpty();

    for (int x = area.getX(); x < area.getRight(); ++x)
        map.columns[(size_t) x] = (int) (at (cols, x, area.getY()) & 0xffffu);

    for (int y = area.getY(); y < area.getBottom(); ++y)
        map.rows[(size_t) y] = (int) (at (rows, area.getX(), y) & 0xffffu);

    // The columns were read from a single row and the rows from a single column. This confirms
    // that every inside pixel agrees with them; one that differs turns exact off, and compose then
    // leaves the whole stretch to the renderer.
    for (int y = area.getY(); y < area.getBottom() && map.exact; ++y)
        for (int x = area.getX(); x < area.getRight() && map.exact; ++x)
            map.exact = whole (x, y) && (int) (at (cols, x, y) & 0xffffu) == map.columns[(size_t) x]
                     && (int) (at (rows, x, y) & 0xffffu) == map.rows[(size_t) y];

    return map;
}

void FFTGraphView::compose (Picture& spare, const juce::Image& trail, const juce::Path& outline,
                            const juce::ColourGradient& outlineFill, int width, int height, float scale)
{
    // Rounding makes the real factor differ slightly from scale: 333 wide at 1.25 gives 416
    // pixels. The transform below therefore uses the ratio of the sizes, so that the content fills
    // the picture exactly.
    const int pw = juce::roundToInt ((float) width * scale), ph = juce::roundToInt ((float) height * scale);
    const int tw = trail.getWidth(), th = trail.getHeight();

    // A spare of the right size is reused with its old content, which is why each path below must
    // overwrite or clear every pixel.
    if (spare.image.getWidth() != pw || spare.image.getHeight() != ph)
        spare.image = juce::Image (juce::Image::ARGB, pw, ph, true);

    // Probing draws two full pictures, so the map is kept until one of the sizes changes.
    if (stretchMap.trailWidth != tw || stretchMap.trailHeight != th || stretchMap.width != width || stretchMap.height != height
        || stretchMap.pictureWidth != pw || stretchMap.pictureHeight != ph)
        stretchMap = findStretchMap (tw, th, width, height, pw, ph);

    const juce::AffineTransform toPicture (juce::AffineTransform::scale ((float) pw / (float) width, (float) ph / (float) height));

    if (stretchMap.exact)
    {
        const auto& inside = stretchMap.inside;

        // A stretch over transparent black copies the pixels it picks: pick them here.
        {
            // The enclosing braces end this direct pixel access before a Graphics opens the same
            // image.
            const juce::Image::BitmapData from (trail, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData to (spare.image, juce::Image::BitmapData::writeOnly);

            for (int y = inside.getY(); y < inside.getBottom(); ++y)
            {
                const auto* source = reinterpret_cast<const juce::uint32*> (from.getLinePointer (stretchMap.rows[(size_t) y]));
                auto* row = reinterpret_cast<juce::uint32*> (to.getLinePointer (y));

                for (int x = inside.getX(); x < inside.getRight(); ++x)
                    row[x] = source[stretchMap.columns[(size_t) x]];
            }
        }

        juce::Graphics g (spare.image);

        if (inside != spare.image.getBounds())
        {
            // The edges the renderer covers partly: stretched by it, as draw would.
            const juce::Graphics::ScopedSaveState state (g);
            g.excludeClipRegion (inside);
            g.setColour (juce::Colours::transparentBlack);
            // The true replaces the content. Ordinary blending with a transparent colour would
            // leave the old edge pixels in place, and the translucent trail would then add to
            // them.
            g.getInternalContext().fillRect (spare.image.getBounds(), true); // clears the edges only
            g.setOpacity (1.0f);
            g.addTransform (toPicture);
            g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
            g.drawImage (trail, 0, 0, width, height, 0, 0, tw, th);
        }

        if (! outline.isEmpty())
        {
            // The saved state has ended, taking the clip and the transform with it. The outline
            // can therefore cross the edges, and the transform has to be added again here.
            g.addTransform (toPicture);
            g.setGradientFill (outlineFill);
            g.setOpacity (outlineOpacity);
            g.strokePath (outline, outlineStroke(), juce::AffineTransform::scale ((float) width / (float) tw, (float) height / (float) th));
        }
    }
    else
    {
        spare.image.clear (spare.image.getBounds());
        juce::Graphics g (spare.image);
        g.addTransform (toPicture);
        paintStretched (g, trail, outline, outlineFill, width, height);
    }

    // The serial and look are left to the caller, which sets them under lock when it swaps the
    // picture in.
    spare.width = width;
    spare.height = height;
    spare.scale = scale;
}

// Gives 0 for the top and 1 for the bottom. In diff mode with a range of -24 to 24, a value of 12
// gives 0.25. Otherwise 0 gives 0.99, just above the lower edge, and 4 gives 0.49; results outside
// 0 to 1 are possible.
float FFTGraphView::valueToProportion (float value, bool diff, float lo, float hi) noexcept
{
    if (diff)
        return 1.0f - (value - lo) / (hi - lo);

    return 0.99f - value * 0.5f * 0.25f;
}

// In diff mode the larger magnitude wins whatever its sign, and a held value falls towards 0 from
// either side: -3 followed by 1 becomes -2.75. Otherwise 5 followed by 2 becomes 4.75. The fall
// stops at 0, and a NaN compares false, so it merely lets the peak fall.
void FFTGraphView::holdPeaks (const float* values, int n, bool diff) noexcept
{
    for (int j = 0; j < n; ++j)
    {
        const auto v = values[j];
        auto& p = peakHold[(size_t) j];

        if (diff)
        {
            if (std::abs (v) > std::abs (p))
                p = v;
            else
                p = p > 0.0f ? juce::jmax (p - peakFall, 0.0f) : juce::jmin (p + peakFall, 0.0f);
        }
        else
        {
            p = v > p ? v : juce::jmax (p - peakFall, 0.0f);
        }
    }
}

// Returns true only when a new frame was published; composing the old one again returns false. The
// stop flag is checked between the costly stages, so that the destructor doesn't wait for a full
// step.
bool FFTGraphView::renderStep()
{
    const juce::ScopedLock stepGuard (stepLock);

    if (stopRequested() || analyser == nullptr)
        return false;

    int W, H, n, dw, dh;
    juce::uint32 generation, look;
    bool pictureStale;
    juce::ColourGradient fill, outlineFill;
    // Called once per step and ahead of the early return for missing samples, because the call
    // itself counts the steps since the last draw.
    const bool wanted = pictureWanted();
    const float scale = drawScale.load();

    {
        // Sizes, gradients and generations are copied together so that they belong to one state.
        // The long work then runs on the copies without holding up draw.
        const juce::ScopedLock sl (lock);
        W = imageWidth.load();
        H = imageHeight.load();
        n = numPoints.load();
        dw = displayWidth.load();
        dh = displayHeight.load();
        generation = sizeGeneration.load();
        fill = fillGradient;
        outlineFill = outlineGradient;
        look = lookGeneration;
        pictureStale = ! fits (picture, dw, dh, scale) || picture.look != look;
    }

    const bool diff = diffMode.load();
    const float lo = diffMin.load(), hi = diffMax.load();
    const int fftSize = analyser->getFFTSize();
    const bool drawable = dw >= minDrawSize && dh >= minDrawSize;

    // Waits for a quarter of a transform of new samples: at an FFT size of 2048, a step renders
    // once 512 are queued.
    if (W < minRenderSize || H < minRenderSize || n <= 0 || fftSize <= 0 || analyser->getNumQueuedSamples() < fftSize / 4)
    {
        // Nothing new to show, but the owner draws at another scale or in other colours now:
        // the published step is composed again. Only this thread writes the front pair.
        if (wanted && pictureStale && drawable && generation == renderGeneration)
        {
            const auto front = (size_t) frontIndex.load();

            if (frontImages[front].isValid())
            {
                compose (sparePicture, frontImages[front], outlinePaths[front], outlineFill, dw, dh, scale);
                const juce::ScopedLock sl (lock);
                sparePicture.serial = publishSerial;
                sparePicture.look = look;
                // Swapping makes the replaced picture the next spare, so its buffer is used again.
                std::swap (picture, sparePicture);
            }
        }

        return false;
    }

    if (generation != renderGeneration)
    {
        // A new size: fresh images for this thread and for the published pair.
        trailImage = juce::Image (juce::Image::ARGB, W, H, true);
        // Allocated before lock is taken, so draw waits for the moves only.
        std::array<juce::Image, 2> cleared { juce::Image (juce::Image::ARGB, W, H, true), juce::Image (juce::Image::ARGB, W, H, true) };
        spectrum.assign ((size_t) n, 0.0f);
        peakHold.assign ((size_t) n, 0.0f);
        renderGeneration = generation;

        const juce::ScopedLock sl (lock);
        frontImages = std::move (cleared);
        outlinePaths[0].clear();
        outlinePaths[1].clear();
        ++publishSerial; // the picture shows what was cleared
    }

    const auto* values = diff ? analyser->getDiffSpectrum (n) : analyser->getSpectrum (n, true);

    if (values == nullptr || stopRequested())
        return false;

    std::copy (values, values + n, spectrum.begin());
    holdPeaks (spectrum.data(), n, diff);

    // The outline: two start points keep the top of the area inside the bounds; points
    // that are not finite are left out, and the rest are kept within a few heights.
    const int back = 1 - frontIndex.load();
    // draw reads the front slot only, and frontIndex changes at the end of this step, so the back
    // slot can be written without lock.
    auto& path = outlinePaths[(size_t) back];
    path.clear();
    path.startNewSubPath (0.0f, 0.0f);
    path.startNewSubPath (0.0f, 1.0f);
    bool started = false;

    for (int j = 0; j < n; ++j)
    {
        const auto p = peakHold[(size_t) j];

        if (! std::isfinite (p))
            continue;

        // With a height of 150 the limits are -600 and 750, far enough out to keep steep slopes
        // while sparing the renderer huge coordinates.
        const auto y = juce::jlimit (-4.0f * (float) H, 5.0f * (float) H, valueToProportion (p, diff, lo, hi) * (float) H);
        const auto x = (float) j / (float) n * (float) W;

        if (! started)
        {
            // Starts at the bottom left and rises to the first finite value, so that the filled
            // area reaches down to the base; the line to the bottom right after the loop does the
            // same at the other end.
            path.startNewSubPath (0.0f, (float) H);
            path.lineTo (0.0f, y);
            started = true;
        }

        path.lineTo (x, y);
    }

    path.lineTo ((float) W, (float) H);

    const auto bounds = path.getBounds();

    if (bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f || stopRequested())
        return false;

    // Activity: the newest spectrum fades in while input arrives and out after it stops.
    const bool active = clock() - analyser->getLastPushTime() <= activeWindowMs;
    signalActive.store (active);

    if (active && fadeLevel < fadeMax)
        fadeLevel = juce::jlimit (0.0f, fadeMax, fadeLevel + fadeInStep);
    else if (! active && fadeLevel > 0.0f)
        fadeLevel = juce::jlimit (0.0f, fadeMax, fadeLevel - fadeOutStep);

    // The trail fades, drifts up and to the right, and turns grey while nothing arrives.
    trailImage.multiplyAllAlphas (juce::jmin (0.98f, trailDecay.load() + 0.1f * random.nextFloat()));

    // Moved before the new spectrum is painted, so the newest layer lies unshifted over the older
    // ones. A width of 400 drifts by 2 pixels a step; below 200 the result is 0 and the trail
    // stays in place.
    if (const int d = W / 200; d > 0)
        trailImage.moveImageSection (d, -d, 0, 0, W, H);

    if (! active)
        trailImage.desaturate();

    if (const auto level = fadeLevel / fadeMax; level > 0.0f)
    {
        juce::Graphics g (trailImage);
        // The fill must be set before the opacity, because a new fill replaces the opacity along
        // with the colours. The opacities below are low because the layers of successive steps add
        // up in the trail.
        g.setGradientFill (fill);

        if (diff)
        {
            g.setOpacity (0.1f * level);
            g.strokePath (path, outlineStroke());
        }
        else
        {
            g.setOpacity (0.075f * level);
            g.fillPath (path);
        }
    }

    if (stopRequested())
        return false;

    auto& target = frontImages[(size_t) back];

    // Copied rather than swapped, since the next step goes on fading and painting over this same
    // trail.
    if (target.isValid())
        frame_blit::copyPixels (trailImage, target);

    const bool composed = wanted && drawable && target.isValid();

    if (composed)
        compose (sparePicture, target, path, outlineFill, dw, dh, scale);

    // The flip, the serial and the swap happen under one lock, so draw sees them as one change.
    // The serial rises even when nothing was composed; an older picture then no longer fits, and
    // draw stretches the new pair instead of showing a past step.
    const juce::ScopedLock sl (lock);
    frontIndex.store (back);
    ++publishSerial;

    if (composed)
    {
        sparePicture.serial = publishSerial;
        sparePicture.look = look;
        std::swap (picture, sparePicture);
    }

    return true;
}

void FFTGraphView::run()
{
    while (! stopRequested() && ! threadShouldExit())
    {
        // stopThread wakes this wait early, hence the second check before another step begins.
        wait (stepMs);

        if (stopRequested() || threadShouldExit())
            break;

        renderStep();
    }
}

void FFTGraphView::draw (juce::Graphics& g)
{
    const int dw = displayWidth.load(), dh = displayHeight.load();

    if (dw < minDrawSize || dh < minDrawSize || imageWidth.load() < minRenderSize || imageHeight.load() < minRenderSize)
        return;

    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Tells the render thread which scale to compose for and that drawing goes on. After a change
    // of scale the old picture doesn't fit, so this call stretches the published pair until a step
    // has composed a new one.
    drawScale.store (scale);
    stepsSinceDraw.store (0);

    // Held until painting is done: otherwise two steps could pass meanwhile, and the second would
    // write into the slot being read.
    const juce::ScopedLock sl (lock);
    const juce::Graphics::ScopedSaveState state (g);

    if (fits (picture, dw, dh, scale))
    {
        g.setOpacity (1.0f);

        if (scale == 1.0f)
            frame_blit::drawAt (g, picture.image, {});
        else // lands on whole device pixels: the renderer blits it unscaled
            g.drawImageTransformed (picture.image, juce::AffineTransform::scale ((float) dw / (float) picture.image.getWidth(), (float) dh / (float) picture.image.getHeight()));

        return;
    }

    const auto i = (size_t) frontIndex.load();

    if (frontImages[i].isValid())
        paintStretched (g, frontImages[i], outlinePaths[i], outlineGradient, dw, dh);
}

// Paints the published pair without looking at the composed picture. It stores no scale and
// doesn't reset the draw counter, so calling this alone doesn't make the thread compose.
void FFTGraphView::drawStretched (juce::Graphics& g)
{
    const int dw = displayWidth.load(), dh = displayHeight.load();

    if (dw < minDrawSize || dh < minDrawSize || imageWidth.load() < minRenderSize || imageHeight.load() < minRenderSize)
        return;

    const juce::ScopedLock sl (lock);
    const auto i = (size_t) frontIndex.load();

    if (frontImages[i].isValid())
    {
        const juce::Graphics::ScopedSaveState state (g);
        paintStretched (g, frontImages[i], outlinePaths[i], outlineGradient, dw, dh);
    }
}

//==============================================================================
void applyGraphOptions (juce::Component& owner, FFTGraphView& view, int displayMode, int colourMode)
{
    // Modes 0 and 1 make no difference here; only 2 switches the view to the difference spectrum.
    view.setDiffMode (displayMode == 2);

    const auto c = owner.findColour (StyleSheet::textColourId);
    const auto w = (float) owner.getWidth();

    // Mode 2 starts with the same plain gradient as mode 1 and keeps it until setHighlight lays
    // its band over it.
    if (colourMode == 1 || colourMode == 2)
    {
        juce::ColourGradient single (c.withAlpha (0.0f), 0.0f, 0.0f, c.withAlpha (0.0f), w, 0.0f, false);
        single.addColour (0.5, c);
        // The view fits the end points to its own widths, so the owner's width used above doesn't
        // have to match the display size.
        view.setFillGradient (single);
    }
    else
    {
        view.setFillGradient (hueGradient (c, w));
    }
}
