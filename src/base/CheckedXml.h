#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Reads XML that comes from outside (preset files of packs and downloads, device
    settings) through the framework's parser only after a first pass has found it
    plain: the framework's parser recurses once per level of elements (a file of
    a hundred thousand nested elements ends the process), reads past the end of a
    text that stops in a hex character reference, and expands entities a DOCTYPE
    defines.

    Plain means: a header and comments, processing instructions and CDATA where the
    parser skips them (inside an element, an instruction only where a tag follows it:
    before text, the parser would loop for ever); elements whose tags hold names and quoted attribute values
    only; text; the five named entities and numeric character references; elements
    nested no deeper than maxDepth. Everything the product writes is plain; other
    XML is refused, as unreadable XML is.
*/
namespace CheckedXml
{
constexpr int maxDepth = 256;

/** True when text is plain XML whose elements nest no deeper than maxDepth. */
bool isPlain (const juce::String& text);

/** The document element of text, or nothing when it is not plain or does not parse. */
std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

/** The same for a whole file of at most maxBytes. */
std::unique_ptr<juce::XmlElement> parse (const juce::File& file, juce::int64 maxBytes);
} // namespace CheckedXml
