#pragma once

#include <juce_graphics/juce_graphics.h>

#include <unordered_map>
#include <vector>

/** Letters the embedded faces lack (Chinese, Japanese, Korean, Cyrillic, Greek,
    Arabic, ...), each taken from the first of the system's faces that has it, so a
    preset name in any script reads instead of showing boxes. A face without the
    letter gives its stand-in box, which counts as not having it; a letter no face
    has draws nothing. Glyphs are numbered by character. Any thread.
*/
class FallbackTypeface : public juce::Typeface
{
public:
    /** The system families tried in turn, after the collections (those not installed are left out). */
    explicit FallbackTypeface (const juce::StringArray& families = defaultFamilies());

    static juce::StringArray defaultFamilies();
    /** Font collection files tried before the families (the first face of each). */
    static juce::StringArray defaultCollections();

    /** The one the process shares. */
    static juce::Typeface::Ptr shared();

    int getNumFaces() const noexcept { return (int) faces.size(); }

    /** The outline a face draws for any letter it lacks, or an empty path. */
    static juce::Path placeholderOf (juce::Typeface& face);

    float getAscent() const override { return 0.75f; }
    float getDescent() const override { return 0.25f; }
    float getHeightToPointsFactor() const override { return 0.75f; }
    float getStringWidth (const juce::String&) override;
    void getGlyphPositions (const juce::String&, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path&) override;

private:
    struct Face
    {
        juce::Typeface::Ptr typeface;
        juce::Path placeholder;
    };

    struct Letter
    {
        juce::Path outline;
        float width = 0.0f;
        bool found = false;
    };

    Letter letter (juce::juce_wchar);

    std::vector<Face> faces;
    juce::SpinLock lock;
    std::unordered_map<juce::juce_wchar, Letter> letters;
};
