#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// Records every piece of text a rendering draws: what was meant (the text, its box,
// whether it was drawn whole), and what reached the pixels (each glyph's ink box on
// the image, the clip it was drawn in, whether it was turned and whether its face has
// it). The text calls of juce::Graphics are routed through here by the linker
// (tests/CMakeLists.txt), so that text drawn by any code is seen.
namespace text_recording
{
struct DrawnGlyph
{
    juce::juce_wchar character = 0;
    juce::Rectangle<float> ink;     // on the image, before clipping
    juce::Path outline;             // on the image
    bool missing = false;           // the face has no outline for it
    float height = 0.0f;            // the font's height as drawn, on the image (after any fitting)
};

struct TextItem
{
    juce::String text;              // as the caller meant it
    juce::String drawnText;         // what the layout kept (no white space)
    juce::String call;              // drawText, drawFittedText, ...
    juce::Font font;
    juce::Rectangle<float> box;     // the caller's box, on the image
    juce::Rectangle<int> clip;      // the clip it was drawn in, on the image
    std::vector<DrawnGlyph> glyphs;
    float angle = 0.0f;             // the turn of its base line, in degrees
    float scale = 1.0f;             // pixels of the image per pixel of the component
    bool shortened = false;         // letters left out or an ellipsis put in
    bool offscreen = false;         // drawn into an image of the component's own

    juce::Rectangle<float> inkBounds() const;
};

/** A renderer into an image that notes the text drawn through it; with glyphs
    left out it renders what lies behind the text. */
class RecordingContext : public juce::LowLevelGraphicsContext
{
public:
    RecordingContext (const juce::Image& target, std::vector<TextItem>& sink, bool drawGlyphs);
    ~RecordingContext() override;

    void beginItem (TextItem item);
    void endItem();

    /** The image rectangle of a box in the current user space. */
    juce::Rectangle<float> toImage (juce::Rectangle<float>) const;

    bool isVectorDevice() const override { return false; }
    void setOrigin (juce::Point<int>) override;
    void addTransform (const juce::AffineTransform&) override;
    float getPhysicalPixelScaleFactor() override { return inner.getPhysicalPixelScaleFactor(); }
    bool clipToRectangle (const juce::Rectangle<int>& r) override { return inner.clipToRectangle (r); }
    bool clipToRectangleList (const juce::RectangleList<int>& r) override { return inner.clipToRectangleList (r); }
    void excludeClipRectangle (const juce::Rectangle<int>& r) override { inner.excludeClipRectangle (r); }
    void clipToPath (const juce::Path& p, const juce::AffineTransform& t) override { inner.clipToPath (p, t); }
    void clipToImageAlpha (const juce::Image& i, const juce::AffineTransform& t) override { inner.clipToImageAlpha (i, t); }
    bool clipRegionIntersects (const juce::Rectangle<int>& r) override { return inner.clipRegionIntersects (r); }
    juce::Rectangle<int> getClipBounds() const override { return inner.getClipBounds(); }
    bool isClipEmpty() const override { return inner.isClipEmpty(); }
    void saveState() override;
    void restoreState() override;
    void beginTransparencyLayer (float opacity) override;
    void endTransparencyLayer() override;
    void setFill (const juce::FillType& f) override { closeLooseRun(); inner.setFill (f); }
    void setOpacity (float o) override { inner.setOpacity (o); }
    void setInterpolationQuality (juce::Graphics::ResamplingQuality q) override { inner.setInterpolationQuality (q); }
    void fillRect (const juce::Rectangle<int>& r, bool replace) override { closeLooseRun(); inner.fillRect (r, replace); }
    void fillRect (const juce::Rectangle<float>& r) override { closeLooseRun(); inner.fillRect (r); }
    void fillRectList (const juce::RectangleList<float>& r) override { closeLooseRun(); inner.fillRectList (r); }
    void fillPath (const juce::Path& p, const juce::AffineTransform& t) override { closeLooseRun(); inner.fillPath (p, t); }
    void drawImage (const juce::Image& i, const juce::AffineTransform& t) override { closeLooseRun(); inner.drawImage (i, t); }
    void drawLine (const juce::Line<float>& l) override { closeLooseRun(); inner.drawLine (l); }
    void setFont (const juce::Font& f) override { inner.setFont (f); }
    const juce::Font& getFont() override { return inner.getFont(); }
    void drawGlyph (int glyphNumber, const juce::AffineTransform&) override;

private:
    void closeLooseRun();
    void popTransform();

    juce::LowLevelGraphicsSoftwareRenderer inner;
    std::vector<TextItem>& items;
    const bool glyphsShown;
    std::vector<juce::AffineTransform> transforms { juce::AffineTransform() };
    std::vector<TextItem> open;     // the item being drawn, if any
    bool looseRun = false;          // glyphs drawn outside any text call
};

/** While it lives, text drawn on this thread into an image of no recording context
    (a component's own cached picture) is noted too, as offscreen text. */
class ScopedOffscreenNotes
{
public:
    explicit ScopedOffscreenNotes (std::vector<TextItem>& sink);
    ~ScopedOffscreenNotes();
};

/** The letters of a text that a layout shows, without white space. */
juce::String visibleLetters (const juce::String&);
} // namespace text_recording
