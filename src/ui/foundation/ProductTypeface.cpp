/*
 * Chooses between two faces letter by letter and passes the font engine's questions on to the
 * chosen one. Text is cut into runs that one face can draw, and widths and positions are joined
 * from the runs' own. The choice for each letter is remembered under a spin lock shared by all
 * threads.
 */
#include "ProductTypeface.h"

#include "FallbackTypeface.h"

// The primary face must not be null, but the fallback may be. The name and style are read before
// the pointer is moved, and placeholder reads the member primary, which must stay declared before
// it.
ProductTypeface::ProductTypeface (juce::Typeface::Ptr primaryFace, juce::Typeface::Ptr fallbackFace)
    : juce::Typeface (primaryFace->getName(), primaryFace->getStyle()),
      primary (std::move (primaryFace)),
      fallback (std::move (fallbackFace)),
      placeholder (FallbackTypeface::placeholderOf (*primary))
{
}

bool ProductTypeface::hasOwnLetter (juce::juce_wchar c)
{
    // Without a fallback every letter counts as own, so faceFor never reaches a null face.
    if (fallback == nullptr || juce::CharacterFunctions::isWhitespace (c))
        return true;

    {
        const juce::SpinLock::ScopedLockType sl (lock);

        if (const auto known = own.find (c); known != own.end())
            return known->second;
    }

    // The font engine may ask the default face, which can be this one, for a letter
    // its own face cannot draw; that question, asked again inside this one, is a no.
    static thread_local bool asking = false;

    // This no is not stored, since it only answers the nested question.
    if (asking)
        return false;

    juce::Path outline;
    bool has = false;
    {
        const juce::ScopedValueSetter<bool> guard (asking, true);
        // A face may return its box for a missing letter, so an outline equal to the placeholder
        // counts as lacking.
        has = primary->getOutlineForGlyph ((int) c, outline) && (placeholder.isEmpty() || outline != placeholder);
    }

    // The lock was free while the outline was fetched; two threads may both do that work and store
    // their answer.
    const juce::SpinLock::ScopedLockType sl (lock);
    own[c] = has;
    return has;
}

juce::Typeface& ProductTypeface::faceFor (int glyphNumber)
{
    // Both faces number their glyphs by character.
    return hasOwnLetter ((juce::juce_wchar) glyphNumber) ? *primary : *fallback;
}

// White space counts as own, so two fallback words with a space between make three runs. Empty
// text makes none.
template <typename Fn>
void ProductTypeface::forEachRun (const juce::String& text, Fn&& fn)
{
    auto start = text.getCharPointer();
    auto p = start;
    bool runIsOwn = true;

    for (bool first = true; ! p.isEmpty(); first = false)
    {
        const auto isOwn = hasOwnLetter (*p);

        if (! first && isOwn != runIsOwn)
        {
            fn (runIsOwn ? *primary : *fallback, juce::String (start, p));
            start = p;
        }

        runIsOwn = isOwn;
        ++p;
    }

    if (p != start)
        fn (runIsOwn ? *primary : *fallback, juce::String (start, p));
}

float ProductTypeface::getStringWidth (const juce::String& text)
{
    float width = 0.0f;
    forEachRun (text, [&] (juce::Typeface& face, const juce::String& run) { width += face.getStringWidth (run); });
    return width;
}

void ProductTypeface::getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets)
{
    xOffsets.add (0.0f);
    float x = 0.0f;

    forEachRun (text, [&] (juce::Typeface& face, const juce::String& run)
                {
        juce::Array<int> runGlyphs;
        juce::Array<float> runOffsets;
        face.getGlyphPositions (run, runGlyphs, runOffsets);
        glyphs.addArray (runGlyphs);

        // Each run's offsets start with its own 0, which the end of the run before already stands
        // for. Runs of 0, 5, 9 and 0, 7 join to 0, 5, 9, 16.
        for (int i = 1; i < runOffsets.size(); ++i)
            xOffsets.add (x + runOffsets.getUnchecked (i));

        x += runOffsets.isEmpty() ? 0.0f : runOffsets.getLast(); });
}

bool ProductTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    return faceFor (glyphNumber).getOutlineForGlyph (glyphNumber, path);
}

juce::EdgeTable* ProductTypeface::getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight)
{
    return faceFor (glyphNumber).getEdgeTableForGlyph (glyphNumber, transform, fontHeight);
}
