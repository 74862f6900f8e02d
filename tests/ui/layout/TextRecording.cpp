/*
 * Catches the text drawn through JUCE and keeps, for each text call, what was asked for and what
 * reached the image. The __wrap_ functions at the end lay the text out a second time to learn
 * which letters survive, then hand that item and the real call to record. If the Graphics draws
 * into a RecordingContext, the real call runs between beginItem and endItem, and drawGlyph adds
 * each glyph's outline in image space to the open item. Glyphs drawn outside such a call gather in
 * a loose run, which the next text call, state change or destruction closes. Text going to another
 * context is noted without glyphs if this thread has an offscreen sink.
 */
#include "TextRecording.h"

#include <cmath>

namespace text_recording
{
namespace
{
// Set and cleared by ScopedOffscreenNotes, one per thread. It only points at the caller's vector,
// so that vector must live as long as the scope; null means offscreen text goes unnoted.
thread_local std::vector<TextItem>* offscreenSink = nullptr;

/** Whether an outline is the face's stand-in for letters it lacks (the box a font
    engine draws for any of them): the same as the outline of a letter no face has. */
bool isPlaceholder (juce::Typeface& face, const juce::Path& outline)
{
    juce::Path placeholder;
    // Compares the paths exactly, so the outline must come straight from this face, before any
    // transform. An empty probe outline proves nothing and counts as no placeholder.
    return face.getOutlineForGlyph (0x10ffff, placeholder) && ! placeholder.isEmpty() && placeholder == outline;
}

// Drops whitespace so that the result can be compared with visibleLetters of the requested text.
void noteLetters (TextItem& item, const juce::GlyphArrangement& arrangement)
{
    for (const auto& g : arrangement)
        if (! g.isWhitespace())
            item.drawnText << juce::String::charToString (g.getCharacter());
}

/** Hands an item to the recording context of g, or notes it as offscreen text; runs draw in between. */
template <typename Draw>
void record (const juce::Graphics& g, TextItem item, juce::Rectangle<float> box, Draw&& draw)
{
    // The type of the context tells the two cases apart: text painted into some other image
    // arrives with a context that isn't a recorder.
    auto* recorder = dynamic_cast<RecordingContext*> (&g.getInternalContext());

    if (recorder == nullptr && offscreenSink == nullptr)
    {
        draw();
        return;
    }

    item.font = g.getCurrentFont();
    // Compares letters without whitespace, so a space lost at a line break doesn't count. For "Low
    // Cut" the wanted letters are "LowCut"; a layout that kept only "LowC" sets the flag.
    item.shortened = item.drawnText != visibleLetters (item.text);

    if (recorder != nullptr)
    {
        // Mapped before drawing, with the transform in force at the call, which is also the one
        // beginItem uses for clip and scale.
        item.box = recorder->toImage (box);
        recorder->beginItem (std::move (item));
        draw();
        recorder->endItem();
        return;
    }

    // No transform is known for a foreign context, so the box stays in the caller's coordinates
    // and the item gets no glyphs.
    item.box = box;
    item.offscreen = true;
    draw();
    offscreenSink->push_back (std::move (item));
}

TextItem itemOf (const juce::String& text, const char* call)
{
    TextItem item;
    item.text = text;
    item.call = call;
    return item;
}

// Repeats the layout with the current font and the area's width. The origin is 0, 0 because only
// the surviving letters are read, not their positions.
TextItem curtailedItem (const juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, bool ellipsis)
{
    auto item = itemOf (text, "drawText");
    juce::GlyphArrangement a;
    a.addCurtailedLineOfText (g.getCurrentFont(), text, 0.0f, 0.0f, area.getWidth(), ellipsis);
    noteLetters (item, a);
    return item;
}

// Line count and minimum scale both decide which letters survive, so they must be the values the
// real call gets. An empty area leaves drawnText empty.
TextItem fittedItem (const juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification j, int lines, float minScale)
{
    auto item = itemOf (text, "drawFittedText");

    if (! area.isEmpty())
    {
        juce::GlyphArrangement a;
        a.addFittedText (g.getCurrentFont(), text, (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
                         (float) area.getHeight(), j, lines, minScale);
        noteLetters (item, a);
    }

    return item;
}
} // namespace

juce::String visibleLetters (const juce::String& text)
{
    juce::String letters;

    // getAndAdvance moves p by a whole character, so the loop has no step of its own and handles
    // multi-byte letters.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); ! juce::CharacterFunctions::isWhitespace (c))
            letters << juce::String::charToString (c);

    return letters;
}

// Joins the ink of the glyphs in image space. While r is empty it is replaced rather than joined,
// so its start at 0, 0 can't stretch the result: inks spanning x 10 to 20 and 25 to 30 give 10 to
// 30. Without any ink the result is empty.
juce::Rectangle<float> TextItem::inkBounds() const
{
    juce::Rectangle<float> r;

    for (const auto& g : glyphs)
        r = r.isEmpty() ? g.ink : r.getUnion (g.ink);

    return r;
}

//==============================================================================
RecordingContext::RecordingContext (const juce::Image& target, std::vector<TextItem>& sink, bool drawGlyphs)
    : inner (target), items (sink), glyphsShown (drawGlyphs)
{
}

// Glyphs drawn since the last state change may still wait in a loose run; without this they would
// never reach items.
RecordingContext::~RecordingContext() { closeLooseRun(); }

// The last entry of transforms maps current drawing coordinates to the image. Under a rotation the
// result is the upright rectangle around the turned one.
juce::Rectangle<float> RecordingContext::toImage (juce::Rectangle<float> r) const
{
    return r.transformedBy (transforms.back());
}

// The new shift comes first and the older transform after it, in step with inner. Under a scale of
// 2, an origin of 10, 5 puts local 0, 0 at 20, 10 in the image; the other order would give 10, 5.
void RecordingContext::setOrigin (juce::Point<int> o)
{
    inner.setOrigin (o);
    transforms.back() = juce::AffineTransform::translation ((float) o.x, (float) o.y).followedBy (transforms.back());
}

void RecordingContext::addTransform (const juce::AffineTransform& t)
{
    inner.addTransform (t);
    transforms.back() = t.followedBy (transforms.back());
}

// Copies the top transform so that later changes are undone by the matching restore. Only a loose
// run ends here; an item opened by a text call stays open, since its drawing may save and restore
// state itself.
void RecordingContext::saveState()
{
    closeLooseRun();
    inner.saveState();
    transforms.push_back (transforms.back());
}

void RecordingContext::restoreState()
{
    closeLooseRun();
    inner.restoreState();
    popTransform();
}

void RecordingContext::beginTransparencyLayer (float opacity)
{
    closeLooseRun();
    inner.beginTransparencyLayer (opacity); // a layer saves the state as saveState does
    transforms.push_back (transforms.back());
}

void RecordingContext::endTransparencyLayer()
{
    closeLooseRun();
    inner.endTransparencyLayer();
    popTransform();
}

// Keeps the last entry even on an unmatched restore, because the mapping code reads
// transforms.back() without a check.
void RecordingContext::popTransform()
{
    if (transforms.size() > 1)
        transforms.pop_back();
}

// The loose run must be closed first: it occupies open, so the new item would otherwise be taken
// for a nested call and dropped. It also keeps items in drawing order.
void RecordingContext::beginItem (TextItem item)
{
    closeLooseRun();

    if (! open.empty())
        return; // a text call inside another: the outer one is the item

    // The clip comes from inner in local coordinates, so it is mapped like the box, then rounded
    // outwards to whole pixels.
    item.clip = toImage (inner.getClipBounds().toFloat()).getSmallestIntegerContainer();
    // The square root of the area factor: scaling by 2 both ways has determinant 4 and gives 2, a
    // pure rotation gives 1. The absolute value covers mirrored drawing, whose determinant is
    // negative.
    item.scale = std::sqrt (std::abs (transforms.back().getDeterminant()));
    open.push_back (std::move (item));
}

// A loose run is left to closeLooseRun. open holds at most one item, as beginItem and drawGlyph
// add to it only when it is empty.
void RecordingContext::endItem()
{
    if (open.empty() || looseRun)
        return;

    items.push_back (std::move (open.back()));
    open.clear();
}

// looseRun is set only after an item is put into open, and endItem leaves such an item alone, so
// open.back() exists here.
void RecordingContext::closeLooseRun()
{
    if (! looseRun)
        return;

    looseRun = false;
    items.push_back (std::move (open.back()));
    open.clear();
}

void RecordingContext::drawGlyph (int glyphNumber, const juce::AffineTransform& t)
{
    // No text call is open, so this glyph starts a loose run. Font, clip and scale are those of
    // its first glyph.
    if (open.empty())
    {
        TextItem loose;
        loose.call = "glyphs";
        loose.font = inner.getFont();
        loose.clip = toImage (inner.getClipBounds().toFloat()).getSmallestIntegerContainer();
        loose.scale = std::sqrt (std::abs (transforms.back().getDeterminant()));
        open.push_back (std::move (loose));
        looseRun = true;
    }

    auto& item = open.back();
    const auto& font = inner.getFont();
    auto typeface = font.getTypefacePtr();
    const auto h = font.getHeight();
    // Outlines come at a font height of 1, so they are sized first, then placed by t, then mapped
    // to the image. With height 20, horizontal scale 0.5 and a current scale of 2, x grows by 20
    // and y by 40.
    const auto toImageSpace = juce::AffineTransform::scale (h * font.getHorizontalScale(), h).followedBy (t).followedBy (transforms.back());

    DrawnGlyph glyph;
    glyph.character = (juce::juce_wchar) glyphNumber; // the faces here number their glyphs by character
    const auto found = glyphNumber != 0 && typeface != nullptr && typeface->getOutlineForGlyph (glyphNumber, glyph.outline);
    // The order matters: a null typeface makes found false, which stops before the dereference.
    // The placeholder test also has to precede applyTransform, as it compares with an
    // untransformed outline.
    glyph.missing = ! found || glyph.outline.isEmpty() || isPlaceholder (*typeface, glyph.outline);
    glyph.outline.applyTransform (toImageSpace);
    glyph.ink = glyph.outline.getBounds();
    // The length of the transformed vertical unit, so rotation doesn't change it; the example
    // above gives 40.
    glyph.height = std::hypot (toImageSpace.mat01, toImageSpace.mat11);

    // The first glyph sets the direction of the baseline for the whole item. As y points down, a
    // quarter turn clockwise gives 90.
    if (item.glyphs.empty())
        item.angle = juce::radiansToDegrees (std::atan2 (toImageSpace.mat10, toImageSpace.mat00));

    // No string was passed for a loose run, so its text is pieced together from the glyph numbers.
    if (looseRun)
    {
        item.text << juce::String::charToString (glyph.character);
        item.drawnText = item.text;
    }

    item.glyphs.push_back (std::move (glyph));

    // Recording is complete by now, so hiding the glyphs leaves the items unchanged.
    if (glyphsShown)
        inner.drawGlyph (glyphNumber, t);
}

//==============================================================================
ScopedOffscreenNotes::ScopedOffscreenNotes (std::vector<TextItem>& sink) { offscreenSink = &sink; }
// Must run on the thread that created the object, since the pointer it clears belongs to the
// current thread.
ScopedOffscreenNotes::~ScopedOffscreenNotes() { offscreenSink = nullptr; }
} // namespace text_recording

//==============================================================================
// The linker sends every call of these from outside JUCE's graphics module here
// (--wrap in tests/CMakeLists.txt); __real_ is the framework's own.
using text_recording::record;

// Each entry holds a mangled symbol, its parameters and its arguments. The const member functions
// are declared as free functions with the object pointer first, which is how the Itanium C++ ABI
// passes it. Name and parameter types must match JUCE's declaration exactly.
#define BX_GRAPHICS_TEXT_CALLS(X)                                                                                                                                                                          \
    X (_ZNK4juce8Graphics8drawTextERKNS_6StringENS_9RectangleIfEENS_13JustificationEb, (const juce::Graphics* g, const juce::String& s, juce::Rectangle<float> r, juce::Justification j, bool e), (g, s, r, j, e)) \
    X (_ZNK4juce8Graphics8drawTextERKNS_6StringENS_9RectangleIiEENS_13JustificationEb, (const juce::Graphics* g, const juce::String& s, juce::Rectangle<int> r, juce::Justification j, bool e), (g, s, r, j, e))   \
    X (_ZNK4juce8Graphics8drawTextERKNS_6StringEiiiiNS_13JustificationEb, (const juce::Graphics* g, const juce::String& s, int x, int y, int w, int h, juce::Justification j, bool e), (g, s, x, y, w, h, j, e))  \
    X (_ZNK4juce8Graphics14drawFittedTextERKNS_6StringENS_9RectangleIiEENS_13JustificationEif, (const juce::Graphics* g, const juce::String& s, juce::Rectangle<int> r, juce::Justification j, int n, float m), (g, s, r, j, n, m)) \
    X (_ZNK4juce8Graphics14drawFittedTextERKNS_6StringEiiiiNS_13JustificationEif, (const juce::Graphics* g, const juce::String& s, int x, int y, int w, int h, juce::Justification j, int n, float m), (g, s, x, y, w, h, j, n, m)) \
    X (_ZNK4juce8Graphics17drawMultiLineTextERKNS_6StringEiiiNS_13JustificationEf, (const juce::Graphics* g, const juce::String& s, int x, int y, int w, juce::Justification j, float l), (g, s, x, y, w, j, l)) \
    X (_ZNK4juce8Graphics18drawSingleLineTextERKNS_6StringEiiNS_13JustificationE, (const juce::Graphics* g, const juce::String& s, int x, int y, juce::Justification j), (g, s, x, y, j)) \
    X (_ZNK4juce16GlyphArrangement4drawERKNS_8GraphicsE, (const juce::GlyphArrangement* a, const juce::Graphics& g), (a, g)) \
    X (_ZNK4juce16GlyphArrangement4drawERKNS_8GraphicsENS_15AffineTransformE, (const juce::GlyphArrangement* a, const juce::Graphics& g, juce::AffineTransform t), (a, g, t))

// Pasting gives names such as __real__ZNK..., with two underscores, because the mangled name
// brings its own.
#define BX_DECLARE_REAL(name, params, args) extern "C" void __real_##name params;
BX_GRAPHICS_TEXT_CALLS (BX_DECLARE_REAL)
#undef BX_DECLARE_REAL

namespace
{
using text_recording::TextItem;

// Takes the text from the arrangement itself, so record finds the same letters on both sides and
// never marks such an item as shortened.
TextItem glyphItem (const juce::GlyphArrangement& a)
{
    TextItem item;
    item.call = "GlyphArrangement";

    for (const auto& g : a)
        item.text << juce::String::charToString (g.getCharacter());

    item.drawnText = text_recording::visibleLetters (item.text);
    return item;
}

// Lays out the line without a width limit, so nothing is cut for lack of room.
TextItem lineItem (const juce::Graphics& g, const juce::String& s, const char* call)
{
    TextItem item;
    item.call = call;
    item.text = s;
    juce::GlyphArrangement a;
    a.addLineOfText (g.getCurrentFont(), s, 0.0f, 0.0f);

    for (int i = 0; i < a.getNumGlyphs(); ++i)
        if (! a.getGlyph (i).isWhitespace())
            item.drawnText << juce::String::charToString (a.getGlyph (i).getCharacter());

    return item;
}
} // namespace

// C linkage keeps these names unmangled; the linker looks for exactly __wrap_ followed by the
// symbol.
extern "C"
{
// Empty text goes straight to the real function and leaves no item. The item is built before
// record looks for a listener, so the second layout happens on every other call.
void __wrap__ZNK4juce8Graphics8drawTextERKNS_6StringENS_9RectangleIfEENS_13JustificationEb (const juce::Graphics* g, const juce::String& s, juce::Rectangle<float> r, juce::Justification j, bool e)
{
    if (s.isEmpty())
        return __real__ZNK4juce8Graphics8drawTextERKNS_6StringENS_9RectangleIfEENS_13JustificationEb (g, s, r, j, e);

    record (*g, text_recording::curtailedItem (*g, s, r, e), r, [&] { __real__ZNK4juce8Graphics8drawTextERKNS_6StringENS_9RectangleIfEENS_13JustificationEb (g, s, r, j, e); });
}

void __wrap__ZNK4juce8Graphics8drawTextERKNS_6StringENS_9RectangleIiEENS_13JustificationEb (const juce::Graphics* g, const juce::String& s, juce::Rectangle<int> r, juce::Justification j, bool e)
{
    if (s.isEmpty())
        return __real__ZNK4juce8Graphics8drawTextERKNS_6StringENS_9RectangleIiEENS_13JustificationEb (g, s, r, j, e);

    record (*g, text_recording::curtailedItem (*g, s, r.toFloat(), e), r.toFloat(), [&] { __real__ZNK4juce8Graphics8drawTextERKNS_6StringENS_9RectangleIiEENS_13JustificationEb (g, s, r, j, e); });
}

void __wrap__ZNK4juce8Graphics8drawTextERKNS_6StringEiiiiNS_13JustificationEb (const juce::Graphics* g, const juce::String& s, int x, int y, int w, int h, juce::Justification j, bool e)
{
    const juce::Rectangle<float> r ((float) x, (float) y, (float) w, (float) h);

    if (s.isEmpty())
        return __real__ZNK4juce8Graphics8drawTextERKNS_6StringEiiiiNS_13JustificationEb (g, s, x, y, w, h, j, e);

    record (*g, text_recording::curtailedItem (*g, s, r, e), r, [&] { __real__ZNK4juce8Graphics8drawTextERKNS_6StringEiiiiNS_13JustificationEb (g, s, x, y, w, h, j, e); });
}

// An empty area is passed on unrecorded, just like empty text.
void __wrap__ZNK4juce8Graphics14drawFittedTextERKNS_6StringENS_9RectangleIiEENS_13JustificationEif (const juce::Graphics* g, const juce::String& s, juce::Rectangle<int> r, juce::Justification j, int n, float m)
{
    if (s.isEmpty() || r.isEmpty())
        return __real__ZNK4juce8Graphics14drawFittedTextERKNS_6StringENS_9RectangleIiEENS_13JustificationEif (g, s, r, j, n, m);

    record (*g, text_recording::fittedItem (*g, s, r, j, n, m), r.toFloat(), [&] { __real__ZNK4juce8Graphics14drawFittedTextERKNS_6StringENS_9RectangleIiEENS_13JustificationEif (g, s, r, j, n, m); });
}

void __wrap__ZNK4juce8Graphics14drawFittedTextERKNS_6StringEiiiiNS_13JustificationEif (const juce::Graphics* g, const juce::String& s, int x, int y, int w, int h, juce::Justification j, int n, float m)
{
    const juce::Rectangle<int> r (x, y, w, h);

    if (s.isEmpty() || r.isEmpty())
        return __real__ZNK4juce8Graphics14drawFittedTextERKNS_6StringEiiiiNS_13JustificationEif (g, s, x, y, w, h, j, n, m);

    record (*g, text_recording::fittedItem (*g, s, r, j, n, m), r.toFloat(), [&] { __real__ZNK4juce8Graphics14drawFittedTextERKNS_6StringEiiiiNS_13JustificationEif (g, s, x, y, w, h, j, n, m); });
}

void __wrap__ZNK4juce8Graphics17drawMultiLineTextERKNS_6StringEiiiNS_13JustificationEf (const juce::Graphics* g, const juce::String& s, int x, int y, int w, juce::Justification j, float l)
{
    if (s.isEmpty())
        return __real__ZNK4juce8Graphics17drawMultiLineTextERKNS_6StringEiiiNS_13JustificationEf (g, s, x, y, w, j, l);

    auto item = lineItem (*g, s, "drawMultiLineText");
    // Wrapping only spreads the letters over lines, so all of them count as drawn.
    item.drawnText = text_recording::visibleLetters (s);
    // y is the baseline of the first line and the box spans that line alone: y 40 with ascent 12
    // and height 15 gives 28 to 43. Further lines show only in the glyphs.
    record (*g, std::move (item), { (float) x, (float) y - g->getCurrentFont().getAscent(), (float) w, g->getCurrentFont().getHeight() },
            [&] { __real__ZNK4juce8Graphics17drawMultiLineTextERKNS_6StringEiiiNS_13JustificationEf (g, s, x, y, w, j, l); });
}

void __wrap__ZNK4juce8Graphics18drawSingleLineTextERKNS_6StringEiiNS_13JustificationE (const juce::Graphics* g, const juce::String& s, int x, int y, juce::Justification j)
{
    if (s.isEmpty())
        return __real__ZNK4juce8Graphics18drawSingleLineTextERKNS_6StringEiiNS_13JustificationE (g, s, x, y, j);

    // Copied once so that ascent, width and height in the box come from the same font.
    const auto font = g->getCurrentFont();
    record (*g, lineItem (*g, s, "drawSingleLineText"), { (float) x, (float) y - font.getAscent(), font.getStringWidthFloat (s), font.getHeight() },
            [&] { __real__ZNK4juce8Graphics18drawSingleLineTextERKNS_6StringEiiNS_13JustificationE (g, s, x, y, j); });
}

// The arguments 0, -1 and true take in every glyph, whitespace included.
void __wrap__ZNK4juce16GlyphArrangement4drawERKNS_8GraphicsE (const juce::GlyphArrangement* a, const juce::Graphics& g)
{
    record (g, glyphItem (*a), a->getBoundingBox (0, -1, true), [&] { __real__ZNK4juce16GlyphArrangement4drawERKNS_8GraphicsE (a, g); });
}

void __wrap__ZNK4juce16GlyphArrangement4drawERKNS_8GraphicsENS_15AffineTransformE (const juce::GlyphArrangement* a, const juce::Graphics& g, juce::AffineTransform t)
{
    // The arrangement's box doesn't contain t, so it is applied here; record then adds the
    // context's own transform.
    record (g, glyphItem (*a), a->getBoundingBox (0, -1, true).transformedBy (t), [&] { __real__ZNK4juce16GlyphArrangement4drawERKNS_8GraphicsENS_15AffineTransformE (a, g, t); });
}
}
