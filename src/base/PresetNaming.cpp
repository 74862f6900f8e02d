#include "PresetNaming.h"

juce::String makeDisplayName (const juce::String& text)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8() + 8);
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
            if (out.isNotEmpty() && ! juce::CharacterFunctions::isWhitespace (previous))
            {
                out << ' ';
                previous = ' ';
            }

            const auto upper = juce::CharacterFunctions::toUpperCase (c);

            if (juce::CharacterFunctions::isUpperCase (upper) && juce::CharacterFunctions::isLowerCase (previous))
                out << ' ';

            out << juce::String::charToString (upper);
            previous = upper;
            atWordStart = false;
            continue;
        }

        if (juce::CharacterFunctions::isUpperCase (c) && juce::CharacterFunctions::isLowerCase (previous))
            out << ' ';

        out << juce::String::charToString (c);
        previous = c;
    }

    return out;
}
