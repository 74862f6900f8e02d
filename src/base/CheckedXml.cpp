#include "CheckedXml.h"

#include <cstring>

namespace CheckedXml
{
namespace
{
using Pointer = juce::String::CharPointerType;

/** The framework's characters of an element or attribute name. */
bool isNameCharacter (juce::juce_wchar c)
{
    if (c < 128)
        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';

    return juce::CharacterFunctions::isLetterOrDigit (c);
}

bool startsWith (Pointer p, const char* text)
{
    return juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII (text), (int) std::strlen (text)) == 0;
}

/** Moves p past the next occurrence of end; false when there is none. */
bool skipPast (Pointer& p, const char* end)
{
    const auto at = p.indexOf (juce::CharPointer_ASCII (end));

    if (at < 0)
        return false;

    p += at + (int) std::strlen (end);
    return true;
}

/** A comment or instruction from its '<': the parser looks for its end only past its opener,
    so "<?>" and "<!-->" do not close themselves. */
bool skipConstruct (Pointer& p, const char* opener, const char* end)
{
    p += (int) std::strlen (opener);
    return skipPast (p, end);
}

/** One entity after its '&': a named one of the five, or a numeric character reference. */
bool entity (Pointer& p)
{
    for (const auto* named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
    {
        if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (named), (int) std::strlen (named)) == 0)
        {
            p += (int) std::strlen (named);
            return true;
        }
    }

    if (*p != '#')
        return false;

    ++p;
    const bool hex = *p == 'x' || *p == 'X';

    if (hex)
        ++p;

    int digits = 0;
    juce::int64 code = 0;

    for (; *p != ';'; ++p)
    {
        const auto digit = hex ? juce::CharacterFunctions::getHexDigitValue (*p) : (*p >= '0' && *p <= '9' ? (int) (*p - '0') : -1);

        if (digit < 0 || ++digits > (hex ? 8 : 12))
            return false;

        code = code * (hex ? 16 : 10) + digit;
    }

    ++p;
    return code > 0 && code <= 0x10ffff;
}

/** Text up to the next '<' (or the end), its entities whole. */
bool text (Pointer& p)
{
    while (! p.isEmpty() && *p != '<')
    {
        if (*p == '&')
        {
            ++p;

            if (! entity (p))
                return false;
        }
        else
        {
            ++p;
        }
    }

    return true;
}

/** True when what follows p, past white space, comments and processing instructions,
    is a '<' that the parser reads as a tag or character data. */
bool isFollowedByTag (Pointer p)
{
    for (;;)
    {
        p = p.findEndOfWhitespace();

        if (startsWith (p, "<!--"))
        {
            if (! skipConstruct (p, "<!--", "-->"))
                return false;
        }
        else if (startsWith (p, "<?"))
        {
            if (! skipConstruct (p, "<?", "?>"))
                return false;
        }
        else
        {
            return *p == '<';
        }
    }
}

/** A start tag after its '<': a name, then names with quoted values, then '>' or "/>". */
bool startTag (Pointer& p, bool& closed)
{
    if (! isNameCharacter (*p))
        return false;

    while (isNameCharacter (*p))
        ++p;

    for (;;)
    {
        const auto before = p;
        p = p.findEndOfWhitespace();

        if (*p == '>')
        {
            ++p;
            closed = false;
            return true;
        }

        if (*p == '/' && p[1] == '>')
        {
            p += 2;
            closed = true;
            return true;
        }

        if (p == before || ! isNameCharacter (*p))
            return false;

        while (isNameCharacter (*p))
            ++p;

        p = p.findEndOfWhitespace();

        if (*p != '=')
            return false;

        ++p;
        p = p.findEndOfWhitespace();
        const auto quote = *p;

        if (quote != '"' && quote != '\'')
            return false;

        ++p;

        while (*p != quote)
        {
            if (p.isEmpty())
                return false;

            if (*p == '&')
            {
                if (! entity (++p))
                    return false;
            }
            else
            {
                ++p;
            }
        }

        ++p;
    }
}
} // namespace

bool isPlain (const juce::String& xml)
{
    auto p = xml.getCharPointer();
    int depth = 0;
    bool rootSeen = false;

    for (;;)
    {
        if (depth == 0)
        {
            p = p.findEndOfWhitespace();

            if (rootSeen)
                return true; // the parser reads nothing after the document element

            if (p.isEmpty() || *p != '<')
                return false;
        }
        else if (! text (p))
        {
            return false;
        }

        if (p.isEmpty())
            return false; // an element left open

        // Here p is at a '<'.
        if (startsWith (p, "<!--"))
        {
            if (! skipConstruct (p, "<!--", "-->"))
                return false;
        }
        else if (startsWith (p, "<?"))
        {
            // Inside an element the parser skips an instruction with the white space and
            // comments around it, then goes back to read text from where it began: with
            // text after it, it would skip and go back for ever.
            if (! skipConstruct (p, "<?", "?>") || (depth > 0 && ! isFollowedByTag (p)))
                return false;
        }
        else if (startsWith (p, "<![CDATA["))
        {
            if (depth == 0 || ! skipPast (p, "]]>"))
                return false;
        }
        else if (startsWith (p, "</"))
        {
            // The parser takes everything up to the next '>' as the end of the element.
            if (depth == 0 || ! skipPast (p, ">"))
                return false;

            --depth;
            rootSeen = rootSeen || depth == 0;
        }
        else
        {
            bool closed = false;

            if (! startTag (++p, closed))
                return false;

            if (closed)
                rootSeen = rootSeen || depth == 0;
            else if (++depth > maxDepth)
                return false;
        }
    }
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& xml)
{
    return isPlain (xml) ? juce::parseXML (xml) : nullptr;
}

std::unique_ptr<juce::XmlElement> parse (const juce::File& file, juce::int64 maxBytes)
{
    if (! file.existsAsFile() || file.getSize() > maxBytes)
        return {};

    return parse (file.loadFileAsString());
}
} // namespace CheckedXml
