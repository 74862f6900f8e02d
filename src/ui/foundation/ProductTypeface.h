#pragma once

#include <juce_graphics/juce_graphics.h>

#include <unordered_map>

/** An embedded face that hands each letter it lacks to a fallback face: runs of its
    own letters keep its widths and kerning, the others come from the fallback
    instead of the box the font engine would draw. Any thread.
*/
class ProductTypeface : public juce::Typeface
{
public:
    ProductTypeface (juce::Typeface::Ptr primary, juce::Typeface::Ptr fallback);

    /** Whether the embedded face itself draws the letter (white space always). */
    bool hasOwnLetter (juce::juce_wchar);

    float getAscent() const override { return primary->getAscent(); }
    float getDescent() const override { return primary->getDescent(); }
    float getHeightToPointsFactor() const override { return primary->getHeightToPointsFactor(); }
    float getStringWidth (const juce::String&) override;
    void getGlyphPositions (const juce::String&, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path&) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform&, float fontHeight) override;
    bool isHinted() const override { return primary->isHinted(); }

private:
    juce::Typeface& faceFor (int glyphNumber);

    /** Calls fn (face, run) for each run of letters that one face draws. */
    template <typename Fn>
    void forEachRun (const juce::String& text, Fn&& fn);

    juce::Typeface::Ptr primary, fallback;
    juce::Path placeholder;
    juce::SpinLock lock;
    std::unordered_map<juce::juce_wchar, bool> own;
};
