/*
 * Finds legibility and layout faults in a painted component tree. capture() paints the component
 * twice, with and without its text, records each text drawn and lists the rectangles of the
 * visible components. check() then works from that capture alone: it tests each text by itself,
 * then against controls, field hints and the other texts, and drops what an allowance covers.
 * Rectangles are in image pixels, that is component pixels times the scale, so limits given in
 * component pixels are multiplied by it. The capture holds plain pointers to the components, which
 * must stay alive until check() has returned.
 */
#include "LayoutCheck.h"

#include <algorithm>
#include <cmath>
#include <cxxabi.h>
#include <memory>

namespace layout_check
{
namespace
{
using text_recording::TextItem;

// Relative luminance from 0 for black to 1 for white. The channels are made linear before they are
// weighted, because stored values do not grow in step with light. Alpha is ignored.
float luminance (juce::Colour c)
{
    auto channel = [] (juce::uint8 v)
    {
        const auto s = (float) v / 255.0f;
        return s <= 0.03928f ? s / 12.92f : std::pow ((s + 0.055f) / 1.055f, 2.4f);
    };

    return 0.2126f * channel (c.getRed()) + 0.7152f * channel (c.getGreen()) + 0.0722f * channel (c.getBlue());
}

// Lists a parent before its children and siblings in paint order; ownersOf() relies on this when
// it takes the last match. Bounds are the full rectangle, while visible is cut by each ancestor: a
// child from 80 to 120 in a parent 100 wide keeps its bounds but is visible to 100.
void collect (juce::Component& top, juce::Component& c, juce::Rectangle<float> parentVisible, float scale, std::vector<PaintedComponent>& out)
{
    PaintedComponent p;
    p.component = &c;
    p.bounds = top.getLocalArea (&c, c.getLocalBounds().toFloat()) * scale;
    p.visible = p.bounds.getIntersection (parentVisible);
    p.enabled = c.isEnabled();
    out.push_back (p);

    // An invisible child is skipped with its whole subtree, even where its own children are
    // flagged visible.
    for (auto* child : c.getChildren())
        if (child->isVisible())
            collect (top, *child, p.visible, scale, out);
}

// Paints the tree into a software image through a context that notes the texts in items. With
// withText false the same picture comes out without them, which measure() uses as the background.
juce::Image render (juce::Component& c, float scale, std::vector<TextItem>& items, bool withText)
{
    const auto w = juce::roundToInt ((float) c.getWidth() * scale), h = juce::roundToInt ((float) c.getHeight() * scale);
    // At least one pixel each way, so a component without size still gives a valid image.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true, juce::SoftwareImageType());
    {
        text_recording::RecordingContext context (image, items, withText);
        juce::Graphics g (context);
        // What a window shows where its content leaves pixels clear.
        g.fillAll (c.getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId).withAlpha (1.0f));
        // Added after the fill, so the background covers the whole image and just the component is
        // scaled.
        g.addTransform (juce::AffineTransform::scale (scale));
        c.paintEntireComponent (g, true);
    }
    return image;
}

// Falls back to the first entry, the captured component itself, if nothing holds the clip, and
// gives null for a capture without components. The result points into the capture's own list.
const PaintedComponent* painterOf (const Capture& cap, const TextItem& item)
{
    // The innermost component whose visible part holds the clip the text was drawn in.
    const PaintedComponent* best = cap.components.empty() ? nullptr : &cap.components.front();
    // The clip is whole pixels of the space it was set in, rounded outwards.
    const auto clip = item.clip.toFloat().reduced (cap.scale);

    // Smallest area wins, and with <= the later of two equal areas does, so a child that fills its
    // parent is preferred to it.
    for (const auto& p : cap.components)
        if (p.visible.expanded (0.5f).contains (clip) && p.bounds.getWidth() * p.bounds.getHeight() <= best->bounds.getWidth() * best->bounds.getHeight())
            best = &p;

    return best;
}

// The defaults stand for nothing measured: 21 is the highest ratio there is, 1.05 / 0.05 for black
// on white, and pixels at 0 tells the caller to ignore the rest.
struct Measure
{
    float contrast = 21.0f;
    float coveredShare = 0.0f;
    int pixels = 0;
    juce::Colour ink, back; // at the median pixel
};

/** The text's ink at full coverage against what lies behind it, pixel by pixel. */
Measure measure (const Capture& cap, const TextItem& item)
{
    Measure m;
    const auto area = item.inkBounds().getSmallestIntegerContainer().getIntersection (item.clip).getIntersection (cap.shown.getBounds());

    if (area.isEmpty())
        return m;

    // The glyph outlines are drawn again on their own, in white on an empty mask, which tells for
    // each pixel how much of it the text covers.
    juce::Image mask (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (mask);
        g.setColour (juce::Colours::white);

        for (const auto& glyph : item.glyphs)
            g.fillPath (glyph.outline, juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()));
    }

    const juce::Image::BitmapData shown (cap.shown, juce::Image::BitmapData::readOnly), behind (cap.behind, juce::Image::BitmapData::readOnly),
        cover (mask, juce::Image::BitmapData::readOnly);
    struct Sample
    {
        float ratio;
        juce::Colour ink, back;
    };
    std::vector<Sample> ratios;
    int covered = 0, core = 0;

    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto coverage = (float) cover.getPixelColour (x, y).getAlpha() / 255.0f;

            // Thin edge pixels are left out: dividing by a small coverage would blow up rounding
            // errors, and zero could not be divided by.
            if (coverage < 0.5f)
                continue;

            const auto fg = shown.getPixelColour (area.getX() + x, area.getY() + y);
            const auto bg = behind.getPixelColour (area.getX() + x, area.getY() + y);
            // Undoes the blending at soft edges. With 255 behind, 155 shown and half coverage, the
            // full ink is 255 - 100 / 0.5 = 55. The limit catches results pushed out of range by
            // rounding.
            auto full = [&] (juce::uint8 f, juce::uint8 b)
            { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt ((float) b + ((float) f - (float) b) / coverage)); };
            const auto ink = juce::Colour (full (fg.getRed(), bg.getRed()), full (fg.getGreen(), bg.getGreen()), full (fg.getBlue(), bg.getBlue()));
            ratios.push_back ({ contrastRatio (ink, bg), ink, bg });

            // The covered share counts nearly full pixels alone, where ink that was not painted
            // over must differ clearly from the background.
            if (coverage >= 0.75f)
            {
                ++core;
                // A summed difference below 6 means the pixel looks the same with and without the
                // text, so the text did not come through there.
                const auto same = std::abs (fg.getRed() - bg.getRed()) + std::abs (fg.getGreen() - bg.getGreen()) + std::abs (fg.getBlue() - bg.getBlue()) < 6;
                covered += same ? 1 : 0;
            }
        }

    if (ratios.empty())
        return m;

    std::sort (ratios.begin(), ratios.end(), [] (const Sample& a, const Sample& b) { return a.ratio < b.ratio; });
    // The median keeps a few odd pixels from deciding the result. Ink and background are taken
    // from that same pixel, so the reported colours belong to the reported ratio.
    const auto& median = ratios[ratios.size() / 2];
    m.contrast = median.ratio;
    m.ink = median.ink;
    m.back = median.back;
    m.coveredShare = core > 0 ? (float) covered / (float) core : 0.0f;
    m.pixels = (int) ratios.size();
    return m;
}

/** The components a text may belong to: the one whose clip it was drawn in, and the
    innermost one under the middle of its ink with the parents of that one. */
std::vector<const juce::Component*> ownersOf (const Capture& cap, const TextItem& item, const PaintedComponent* painter)
{
    std::vector<const juce::Component*> owners;

    // May be listed again by the walk below; the callers just ask whether one of the owners fits,
    // so duplicates do no harm.
    if (painter != nullptr && painter->component != nullptr)
        owners.push_back (painter->component);

    const auto centre = item.inkBounds().getCentre();
    const PaintedComponent* under = nullptr;

    // No break, on purpose of the order: parents come before children in the list, so the last
    // match is the innermost component, or the one in front.
    for (const auto& p : cap.components)
        if (p.visible.contains (centre))
            under = &p;

    for (const auto* c = under != nullptr ? under->component : nullptr; c != nullptr; c = c->getParentComponent())
        owners.push_back (c);

    return owners;
}

// Kind must match exactly and the text by wildcard, ignoring case. An allowance without a painter
// test applies to any owner; one with such a test cannot match an empty owner list, as offscreen
// texts have.
bool allowedBy (const std::vector<Allowance>& allowed, const juce::String& kind, const juce::String& text, const std::vector<const juce::Component*>& owners)
{
    return std::any_of (allowed.begin(), allowed.end(), [&] (const Allowance& a)
                        { return a.kind == kind && text.matchesWildcard (a.textPattern, false)
                                 && (! a.painter || std::any_of (owners.begin(), owners.end(), [&] (const juce::Component* c) { return a.painter (*c); })); });
}

bool inkOverlaps (const TextItem& a, const TextItem& b, float tolerance)
{
    for (const auto& ga : a.glyphs)
    {
        const auto ra = ga.ink.getIntersection (a.clip.toFloat()).reduced (tolerance);

        for (const auto& gb : b.glyphs)
            if (ra.intersects (gb.ink.getIntersection (b.clip.toFloat()).reduced (tolerance)))
                return true;
    }

    return false;
}

/** Texts on one line closer than this (component pixels) read as one. */
constexpr float gapNeeded = 2.0f;

bool crowded (const TextItem& a, const TextItem& b, float scale)
{
    const auto ra = a.inkBounds(), rb = b.inkBounds();
    const auto sharedHeight = juce::jmin (ra.getBottom(), rb.getBottom()) - juce::jmax (ra.getY(), rb.getY());

    // Texts that share less than half of the lower one's height are not on one line, and texts
    // that intersect are left to inkOverlaps().
    if (sharedHeight < 0.5f * juce::jmin (ra.getHeight(), rb.getHeight()) || ra.intersects (rb))
        return false;

    // Works whichever text is on the left, as one of the differences is negative. Ink from 10 to
    // 50 and from 51 to 80 gives max (1, -70) = 1, which is under 2 at scale 1.
    const auto gap = juce::jmax (rb.getX() - ra.getRight(), ra.getX() - rb.getRight());
    return gap < gapNeeded * scale;
}

// The runtime class of the component, readable where the name can be demangled and raw otherwise.
// Empty when there is no component.
juce::String classOf (const PaintedComponent* p)
{
    if (p == nullptr || p->component == nullptr)
        return {};

    int status = 0;
    const auto* mangled = typeid (*p->component).name();
    // The demangler allocates its result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*) (void*)> readable (abi::__cxa_demangle (mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && readable != nullptr ? juce::String (readable.get()) : juce::String (mangled);
}

juce::String missingLetters (const TextItem& item)
{
    juce::String missing;

    for (const auto& g : item.glyphs)
        if (g.missing)
            missing << juce::String::charToString (g.character);

    return missing;
}
} // namespace

// The order of the colours does not matter: the result runs from 1 for equal luminance to 21 for
// black and white.
float contrastRatio (juce::Colour a, juce::Colour b)
{
    const auto la = luminance (a), lb = luminance (b);
    return (juce::jmax (la, lb) + 0.05f) / (juce::jmin (la, lb) + 0.05f);
}

// The two images are compared pixel by pixel later, so the component has to paint the same thing
// both times apart from its text.
Capture capture (juce::Component& c, float scale)
{
    Capture cap;
    cap.scale = scale;
    // The texts noted in the second pass are thrown away; they would otherwise appear twice in the
    // capture.
    std::vector<TextItem> hidden, offscreen, offscreenHidden;
    {
        const text_recording::ScopedOffscreenNotes notes (offscreen);
        cap.shown = render (c, scale, cap.items, true);
    }
    {
        const text_recording::ScopedOffscreenNotes notes (offscreenHidden);
        cap.behind = render (c, scale, hidden, false);
    }
    collect (c, c, c.getLocalBounds().toFloat() * scale, scale, cap.components);

    // Added after the texts drawn directly. They carry no usable place in this image, so check()
    // applies just its first tests to them.
    for (auto& item : offscreen)
        cap.items.push_back (std::move (item));

    return cap;
}

std::vector<Finding> check (const Capture& cap, const std::vector<Allowance>& allowed)
{
    std::vector<Finding> findings;
    // Three quarters of a component pixel, to absorb soft edges and rounding.
    const auto tolerance = 0.75f * cap.scale;

    // Points into the capture's items and collects the texts with ink inside their clip; the later
    // passes look at these alone.
    std::vector<const TextItem*> visible;

    for (const auto& item : cap.items)
    {
        const auto* painter = item.offscreen || item.glyphs.empty() ? nullptr : painterOf (cap, item);
        const auto owners = item.offscreen || item.glyphs.empty() ? std::vector<const juce::Component*>() : ownersOf (cap, item, painter);

        // Reports a finding unless an allowance covers it. Where the full text is unknown, the
        // letters actually drawn stand in for it, in the match as well as in the report.
        auto add = [&] (const juce::String& kind, const TextItem& it, const juce::String& detail)
        {
            const auto shownText = it.text.isNotEmpty() ? it.text : it.drawnText;

            if (! allowedBy (allowed, kind, shownText, owners))
                findings.push_back ({ kind, shownText, detail, it.offscreen ? juce::Rectangle<float>() : it.inkBounds(), classOf (painter) });
        };

        if (item.shortened)
            add ("cut", item, "shows \"" + item.drawnText + "\" in " + item.box.toString() + " (" + item.call + ")");

        const auto missing = missingLetters (item);

        if (missing.isNotEmpty())
            add ("missing glyph", item, "no glyph for \"" + missing + "\"");

        // Everything from here on needs ink at a known place. Cut texts and missing glyphs are
        // reported before this, so offscreen texts are still checked for those.
        if (item.offscreen || item.glyphs.empty() || item.clip.isEmpty())
            continue;

        if (std::abs (item.angle) > 1.0f)
            add ("turned", item, juce::String (item.angle, 0) + " degrees");

        // A fitted text shrinks its font until it fits, however small that makes it.
        float drawnHeight = 0.0f;

        // The tallest glyph counts, divided by the scale so that the limit means component pixels
        // at any capture scale.
        for (const auto& glyph : item.glyphs)
            drawnHeight = juce::jmax (drawnHeight, glyph.height / cap.scale);

        if (drawnHeight > 0.0f && drawnHeight < smallestTextHeight)
            add ("tiny", item, "drawn " + juce::String (drawnHeight, 1) + " px high, needs " + juce::String (smallestTextHeight, 0));

        const auto ink = item.inkBounds();

        // Tested against the full bounds and not the visible part, so a text that is merely
        // scrolled out of a parent is not reported.
        if (painter != nullptr && ! painter->bounds.expanded (tolerance).contains (ink))
            add ("clipped", item, "ink " + ink.toString() + " crosses its component " + painter->bounds.toString()
                                      + (painter->component != nullptr ? " (" + juce::String (typeid (*painter->component).name()) + ")" : juce::String()));
        else if (painter != nullptr)
        {
            // Ink its own paint clipped away, where the component itself would show it.
            const auto inside = ink.getIntersection (painter->visible);

            // Just the part of the ink that the component could show is held against the clip, for
            // the same reason.
            if (! item.clip.toFloat().expanded (tolerance).contains (inside) && ! inside.isEmpty())
                add ("clipped", item, "ink " + ink.toString() + " cut by the clip " + item.clip.toString());
        }

        if (ink.getIntersection (item.clip.toFloat()).isEmpty())
            continue;

        visible.push_back (&item);
        const auto m = measure (cap, item);
        const auto large = item.font.getHeight() >= largeTextHeight;
        // Switched off: the component that drew it, or the one it lies on, is disabled.
        const auto dimmed = std::any_of (owners.begin(), owners.end(), [] (const juce::Component* c) { return ! c->isEnabled(); });
        // Large text and text on a disabled component pass with 3:1; other text needs 4.5:1.
        const auto needed = large || dimmed ? 3.0f : 4.5f;

        // Comes before the contrast test and excludes it: where much of the ink is hidden, the
        // median says more about the cover than about the text's colour.
        if (m.pixels > 0 && m.coveredShare > 0.3f)
            add ("covered", item, juce::String (juce::roundToInt (m.coveredShare * 100.0f)) + "% of its ink hidden by what is painted over it");
        else if (m.pixels > 0 && m.contrast < needed)
            add ("contrast", item, juce::String (m.contrast, 2) + ":1, needs " + juce::String (needed, 1) + ":1" + (dimmed ? " (switched off)" : "")
                                       + ", #" + m.ink.toDisplayString (false) + " on #" + m.back.toDisplayString (false));
    }

    // A control (button, list or knob) lying over a text it does not hold: a reader sees the
    // two run together, and a click meant for one reaches the other.
    for (const auto* item : visible)
    {
        const auto* painter = painterOf (cap, *item);
        const auto ink = item->inkBounds();

        if (painter == nullptr || painter->component == nullptr || ink.isEmpty())
            continue;

        for (const auto& p : cap.components)
        {
            const auto* c = p.component;

            // Skips the text's own component with its parents and children, then everything that
            // is not a button, list or knob.
            if (c == nullptr || c == painter->component || c->isParentOf (painter->component) || painter->component->isParentOf (c)
                || (dynamic_cast<const juce::Button*> (c) == nullptr && dynamic_cast<const juce::ComboBox*> (c) == nullptr
                    && dynamic_cast<const juce::Slider*> (c) == nullptr))
                continue;

            const auto shared = p.visible.getIntersection (ink);

            // A text wholly inside a control is taken for the control's own caption.
            if (p.visible.contains (ink))
                continue;

            // The shared area has to reach 15% of the ink's: for ink of 100 x 10 that is 150
            // square pixels, a strip 15 wide over the full height.
            if (shared.getWidth() * shared.getHeight() >= 0.15f * ink.getWidth() * ink.getHeight()
                && ! allowedBy (allowed, "crosses control", item->text, ownersOf (cap, *item, painter)))
            {
                findings.push_back ({ "crosses control", item->text.isNotEmpty() ? item->text : item->drawnText,
                                      "a " + classOf (&p) + " lies over it", ink.getUnion (p.visible), classOf (painter) });
                // One finding per text is enough, even if several controls cross it.
                break;
            }
        }
    }

    // A field's hint must not pass for what the user typed: drawn apart from the field's text colour.
    for (const auto& p : cap.components)
    {
        auto* editor = dynamic_cast<juce::TextEditor*> (p.component);

        // The hint is on show just while the field is empty, so other fields have nothing to
        // compare.
        if (editor == nullptr || editor->getTextToShowWhenEmpty().isEmpty() || ! editor->isEmpty())
            continue;

        const auto typed = editor->findColour (juce::TextEditor::textColourId);

        // The hint is recognised by its wording and its place, as the recorded text does not say
        // what it was drawn for. The ratio compares luminance, so a hint that differs from typed
        // text in hue alone is still reported.
        for (const auto* item : visible)
            if (item->text == editor->getTextToShowWhenEmpty() && p.visible.intersects (item->inkBounds()))
                if (const auto m = measure (cap, *item); m.pixels > 0 && contrastRatio (m.ink, typed.withAlpha (1.0f)) < 1.3f
                                                         && ! allowedBy (allowed, "hint", item->text, { editor }))
                    findings.push_back ({ "hint", item->text, "drawn like typed text (#" + m.ink.toDisplayString (false) + ", typed #" + typed.toDisplayString (false) + ")",
                                          item->inkBounds(), classOf (&p) });
    }

    // Each pair is visited once, and the finding is filed under the earlier text, with the later
    // one named in the detail.
    for (size_t i = 0; i < visible.size(); ++i)
        for (size_t j = i + 1; j < visible.size(); ++j)
        {
            const auto& a = *visible[i];
            const auto& b = *visible[j];

            // A cheap way out for texts far apart. Widening sideways alone keeps lines that stand
            // close above each other from counting as neighbours.
            if (! a.inkBounds().expanded (gapNeeded * cap.scale, 0.0f).intersects (b.inkBounds()))
                continue;

            // The same text drawn twice in nearly one place is a shadow or a glow, not a collision.
            if (a.drawnText == b.drawnText && a.inkBounds().getPosition().getDistanceFrom (b.inkBounds().getPosition()) <= 3.0f * cap.scale)
                continue;

            if (crowded (a, b, cap.scale) && ! allowedBy (allowed, "crowded", a.text, ownersOf (cap, a, painterOf (cap, a))))
            {
                findings.push_back ({ "crowded", a.text.isNotEmpty() ? a.text : a.drawnText, "runs into \"" + (b.text.isNotEmpty() ? b.text : b.drawnText) + "\"",
                                      a.inkBounds().getUnion (b.inkBounds()), classOf (painterOf (cap, a)) });
                continue;
            }

            // An allowance for either text excuses an overlap, whereas crowding is looked up for
            // the first text alone.
            if (inkOverlaps (a, b, tolerance) && ! allowedBy (allowed, "overlap", a.text, ownersOf (cap, a, painterOf (cap, a))) && ! allowedBy (allowed, "overlap", b.text, ownersOf (cap, b, painterOf (cap, b))))
                findings.push_back ({ "overlap", a.text.isNotEmpty() ? a.text : a.drawnText, "over \"" + (b.text.isNotEmpty() ? b.text : b.drawnText) + "\"",
                                      a.inkBounds().getUnion (b.inkBounds()), classOf (painterOf (cap, a)) });
        }

    return findings;
}

// Draws on a copy, so the capture stays usable. Orange marks contrast and covered ink, red the
// other kinds. Offscreen findings have an empty rectangle and cannot be located in the picture.
juce::Image marked (const Capture& cap, const std::vector<Finding>& findings)
{
    auto image = cap.shown.createCopy();
    juce::Graphics g (image);

    for (const auto& f : findings)
    {
        g.setColour (f.kind == "contrast" || f.kind == "covered" ? juce::Colours::orange : juce::Colours::red);
        g.drawRect (f.where.expanded (2.0f), 1.5f);
    }

    return image;
}

// One indented line per finding, with the class in brackets where it is known. No findings give an
// empty string.
juce::String describe (const std::vector<Finding>& findings)
{
    juce::String s;

    for (const auto& f : findings)
        s << "  " << f.kind << ": \"" << f.text << "\" " << f.detail << (f.painter.isNotEmpty() ? " [" + f.painter + "]" : juce::String()) << "\n";

    return s;
}
} // namespace layout_check
