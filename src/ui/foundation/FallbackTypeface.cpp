/*
 * Acts as one typeface made of several: each letter is taken from the first face that really draws
 * it. The constructor gathers the faces, collections before families, and that order decides which
 * one wins. Widths, glyph positions and outlines all go through letter, which keeps what it finds
 * for each character in a map guarded by a lock.
 */
#include "FallbackTypeface.h"

FallbackTypeface::FallbackTypeface (const juce::StringArray& families)
    : juce::Typeface ("Fallback", "Regular")
{
    // Font collections (.ttc) are not in the framework's list of faces: those are read from their files.
    for (const auto& file : defaultCollections())
    {
        juce::MemoryBlock data;

        if (juce::File (file).loadFileAsData (data) && data.getSize() > 0)
            if (auto face = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize()))
                faces.push_back ({ face, placeholderOf (*face) });
    }

    const auto installed = juce::Font::findAllTypefaceNames();

    for (const auto& family : families)
        if (installed.contains (family, true))
            if (auto face = juce::Typeface::createSystemTypefaceFor (juce::Font (family, "Regular", 10.0f)))
                faces.push_back ({ face, placeholderOf (*face) });
}

juce::StringArray FallbackTypeface::defaultCollections()
{
    return { "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc" };
}

juce::Typeface::Ptr FallbackTypeface::shared()
{
    // Loaded once: the collection alone is some 20 MB.
    static const juce::Typeface::Ptr face (new FallbackTypeface());
    return face;
}

juce::StringArray FallbackTypeface::defaultFamilies()
{
    return { "Droid Sans Fallback", "DejaVu Sans", "Noto Sans", "FreeSans" };
}

juce::Path FallbackTypeface::placeholderOf (juce::Typeface& face)
{
    // No face has a letter at the last code point, so what it draws there is its box.
    juce::Path box;
    face.getOutlineForGlyph (0x10ffff, box);
    return box;
}

FallbackTypeface::Letter FallbackTypeface::letter (juce::juce_wchar c)
{
    {
        const juce::SpinLock::ScopedLockType sl (lock);

        if (const auto known = letters.find (c); known != letters.end())
            return known->second;
    }

    Letter found;

    for (const auto& face : faces)
    {
        juce::Path outline;

        // A face may report success for a letter it lacks and draw its box instead, so an outline
        // equal to that box counts as missing, as does an empty one.
        if (face.typeface->getOutlineForGlyph ((int) c, outline) && ! outline.isEmpty() && outline != face.placeholder)
        {
            found = { outline, face.typeface->getStringWidth (juce::String::charToString (c)), true };
            break;
        }
    }

    // The lock is not held during the search, so two threads may look for the same letter at once;
    // emplace then keeps the first entry and both return it. A letter that no face has is stored
    // too, which spares later searches.
    const juce::SpinLock::ScopedLockType sl (lock);
    return letters.emplace (c, found).first->second;
}

float FallbackTypeface::getStringWidth (const juce::String& text)
{
    float width = 0.0f;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        width += letter (p.getAndAdvance()).width;

    return width;
}

void FallbackTypeface::getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets)
{
    float x = 0.0f;
    // There is one more offset than glyphs: two letters of widths 0.5 and 0.6 give 0, 0.5 and 1.1.
    xOffsets.add (x);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Code points serve as glyph numbers, which is why getOutlineForGlyph can pass them
        // straight back to letter.
        glyphs.add ((int) c);
        xOffsets.add (x += letter (c).width);
    }
}

bool FallbackTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    const auto l = letter ((juce::juce_wchar) glyphNumber);

    if (l.found)
        path = l.outline;

    return l.found;
}
