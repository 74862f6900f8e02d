#include "PresetNaming.h"

#include <cstring>

juce::String makeDisplayName (const juce::String& text)
{
    // Written into one buffer and made a string once: packs and presets are named through
    // here on every look-up, and a name is most often in its display form already.
    const auto inBytes = text.getNumBytesAsUTF8();

    if (inBytes == 0)
        return {};

    // Each character may grow to four bytes when its case changes, plus two spaces.
    const auto capacity = inBytes * 6 + 1;
    char local[256];
    juce::HeapBlock<char> heap;
    auto* buffer = local;

    if (capacity > sizeof (local))
    {
        heap.malloc (capacity);
        buffer = heap.get();
    }

    juce::CharPointer_UTF8 out (buffer);
    bool written = false;
    bool atWordStart = true;
    juce::juce_wchar previous = 0; // last character written

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (juce::CharacterFunctions::isWhitespace (c) || c == '_')
        {
            atWordStart = true;
            continue;
        }

        if (atWordStart)
        {
            if (written && ! juce::CharacterFunctions::isWhitespace (previous))
            {
                out.write (' ');
                previous = ' ';
            }

            const auto upper = juce::CharacterFunctions::toUpperCase (c);

            if (juce::CharacterFunctions::isUpperCase (upper) && juce::CharacterFunctions::isLowerCase (previous))
                out.write (' ');

            out.write (upper);
            written = true;
            previous = upper;
            atWordStart = false;
            continue;
        }

        if (juce::CharacterFunctions::isUpperCase (c) && juce::CharacterFunctions::isLowerCase (previous))
            out.write (' ');

        out.write (c);
        written = true;
        previous = c;
    }

    const auto outBytes = (size_t) (out.getAddress() - buffer);

    // Unchanged: the caller's string is shared rather than copied.
    if (outBytes == inBytes && std::memcmp (buffer, text.toRawUTF8(), inBytes) == 0)
        return text;

    return juce::String (juce::CharPointer_UTF8 (buffer), juce::CharPointer_UTF8 (buffer + outBytes));
}
