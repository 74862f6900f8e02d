#include "JsonToJuceReader.h"

#include "base/TreeProperties.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace
{
/** The bytes the text holds. Its byte count may not do: the framework counts the bytes
    its characters need, and a character written in more bytes than it needs (an
    overlong form, kept as it came) counts fewer than it holds. */
std::string_view bytesOf (const juce::String& json)
{
    const auto* raw = json.toRawUTF8();
    return { raw, std::strlen (raw) };
}

/** A key that the text does not contain, standing in for empty keys while parsing. */
juce::String emptyKeyStandInFor (const juce::String& json)
{
    // Searched for as bytes: a UTF-8 text holds another's bytes exactly where it holds its characters.
    const auto text = bytesOf (json);
    std::string standIn ("~empty key~");

    while (text.find (standIn) != std::string_view::npos)
        standIn += '~';

    return juce::String (standIn);
}

struct TextLimits
{
    int nesting, values, arrayValues, keys;
};

struct TextCheck
{
    juce::String refusal;          // empty when the parser may be given the text
    std::vector<size_t> emptyKeys; // byte offsets of the quotes that open empty keys
};

/** Reads the text token by token as the framework's JSON parser reads it (the
    same character reader, the same idea of white space, strings in double or single
    quotes with the same escapes, numbers through the same double reader), without
    recursing, and refuses what the parser must not be given. Where the parser
    would read on past the end of the text (a minus sign followed by no digit) this
    reader refuses instead. Text after the first complete value is never read by
    the parser, and is not read here. */
TextCheck checkText (const juce::String& json, const TextLimits& limits)
{
    const auto start = json.getCharPointer();
    auto p = start;
    TextCheck result;

    struct Level
    {
        bool isObject;
        int values;
    };

    std::vector<Level> open;
    std::unordered_set<std::string_view> keys;
    int values = 0;

    const auto refuse = [&result] (const char* why)
    {
        result.refusal = why;
        return result;
    };

    const auto skipWhitespace = [&p] { p = p.findEndOfWhitespace(); };

    // The rest of a string whose quote has been read; false where the parser stops with an error.
    const auto string = [&p] (juce::juce_wchar quote, bool& empty)
    {
        empty = true;

        for (;;)
        {
            auto c = p.getAndAdvance();

            if (c == quote)
                return true;

            if (c == '\\')
            {
                c = p.getAndAdvance();

                if (c == 'u')
                {
                    c = 0;

                    for (int i = 4; --i >= 0;)
                    {
                        const auto digit = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());

                        if (digit < 0)
                            return false;

                        c = (juce::juce_wchar) ((c << 4) + (juce::juce_wchar) digit);
                    }
                }
            }

            if (c == 0)
                return false;

            empty = false;
        }
    };

    const auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };

    // The framework adds up a number's leading digits in 64 bits and its exponent's
    // in 32 without a check: numbers that would overflow them are refused.
    const auto significantDigits = [&isDigit] (juce::String::CharPointerType& q)
    {
        int count = 0;

        for (; isDigit (*q); ++q)
            if (count > 0 || *q != '0')
                ++count;

        return count;
    };

    const auto fitsTheReaders = [&significantDigits] (juce::String::CharPointerType q)
    {
        if (significantDigits (q) > 18)
            return false;

        if (*q == '.')
            significantDigits (++q);

        if (*q == 'e' || *q == 'E')
        {
            ++q;

            if (*q == '-' || *q == '+')
                ++q;

            return significantDigits (q) <= 9;
        }

        return true;
    };

    bool numberTooLong = false;

    const auto number = [&p, &isDigit, &fitsTheReaders, &numberTooLong]
    {
        const auto first = p;

        if (! isDigit (p.getAndAdvance()))
            return false;

        if (! fitsTheReaders (first))
        {
            numberTooLong = true;
            return false;
        }

        for (;;)
        {
            const auto last = p;
            const auto c = p.getAndAdvance();

            if (isDigit (c))
                continue;

            if (c == 'e' || c == 'E' || c == '.')
            {
                p = first;
                juce::CharacterFunctions::readDoubleValue (p);
                return true;
            }

            if (juce::CharacterFunctions::isWhitespace (c) || c == ',' || c == '}' || c == ']' || c == 0)
            {
                p = last;
                return true;
            }

            return false;
        }
    };

    const auto word = [&p] (const char* rest)
    {
        for (; *rest != 0; ++rest)
        {
            if (*p != (juce::juce_wchar) *rest)
                return false;

            ++p;
        }

        return true;
    };

    skipWhitespace();

    if (*p != '{' && *p != '[')
        return *p == 0 ? result : refuse ("not a JSON object or array");

    open.push_back ({ *p == '{', 0 });
    ++p;
    ++values;
    bool afterValue = false;

    while (! open.empty())
    {
        const auto inObject = open.back().isObject;

        if (afterValue)
        {
            skipWhitespace();

            if (*p == ',')
            {
                ++p;
                afterValue = false;
            }
            else if (*p == (inObject ? '}' : ']'))
            {
                ++p;
                open.pop_back();
            }
            else
            {
                return refuse ("not JSON");
            }

            continue;
        }

        skipWhitespace();

        if (inObject)
        {
            const auto quote = p;
            const auto c = p.getAndAdvance();

            if (c == '}')
            {
                open.pop_back();
                afterValue = true;
                continue;
            }

            bool empty = false;

            if (c != '"' || ! string ('"', empty))
                return refuse ("not JSON");

            const auto* textStart = quote.getAddress() + 1;
            keys.emplace (textStart, (size_t) (p.getAddress() - 1 - textStart));

            if ((int) keys.size() > limits.keys)
                return refuse ("too many different keys");

            if (empty)
                result.emptyKeys.push_back ((size_t) (quote.getAddress() - start.getAddress()));

            skipWhitespace();

            if (p.getAndAdvance() != ':')
                return refuse ("not JSON");
        }
        else
        {
            if (*p == ']')
            {
                ++p;
                open.pop_back();
                afterValue = true;
                continue;
            }

            if (*p == 0)
                return refuse ("not JSON");
        }

        // A value, as the parser reads any value.
        if (++values > limits.values)
            return refuse ("too many values");

        if (! inObject && ++open.back().values > limits.arrayValues)
            return refuse ("an array too long");

        skipWhitespace();
        const auto before = p;
        const auto c = p.getAndAdvance();
        bool readWhole = true;

        if (c == '{' || c == '[')
        {
            open.push_back ({ c == '{', 0 });

            if ((int) open.size() > limits.nesting)
                return refuse ("nested too deep");

            continue;
        }

        if (c == '"' || c == '\'')
        {
            bool empty = false;
            readWhole = string (c, empty);
        }
        else if (c == '-')
        {
            skipWhitespace();
            readWhole = number();
        }
        else if (isDigit (c))
        {
            p = before;
            readWhole = number();
        }
        else
        {
            readWhole = (c == 't' && word ("rue")) || (c == 'f' && word ("alse")) || (c == 'n' && word ("ull"));
        }

        if (! readWhole)
            return refuse (numberTooLong ? "a number too long" : "not JSON");

        afterValue = true;
    }

    return result;
}

/** The text with each empty key's pair of quotes holding standIn instead. */
juce::String withKeysFilledIn (const juce::String& json, const std::vector<size_t>& emptyKeys, const juce::String& standIn)
{
    const auto text = bytesOf (json);
    std::string out;
    out.reserve (text.size() + emptyKeys.size() * (standIn.getNumBytesAsUTF8() + 1));
    size_t done = 0;

    for (const auto at : emptyKeys)
    {
        out.append (text.substr (done, at + 1 - done));
        out.append (standIn.toRawUTF8());
        done = at + 1;
    }

    out.append (text.substr (done));
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

using IndexNames = std::shared_ptr<const std::vector<juce::Identifier>>;

/** The names "0", "1", ... of array elements, at least count of them, made once per
    process. Every new name goes into the framework's sorted pool of names, moving
    each name sorted after it, so the missing ones are made in the order of their
    text: each then lands after the one made before it. */
IndexNames indexNames (int count)
{
    static std::mutex lock;
    static IndexNames names = std::make_shared<const std::vector<juce::Identifier>>();

    const std::scoped_lock sl (lock);
    const auto had = (int) names->size();

    if (had >= count)
        return names;

    const auto size = juce::jlimit (count, juce::jmax (count, JsonToJuceReader::maxArrayValues), juce::jmax (64, had * 4));
    auto grown = std::make_shared<std::vector<juce::Identifier>> (*names);
    grown->resize ((size_t) size);

    std::vector<std::pair<std::string, int>> missing;
    missing.reserve ((size_t) (size - had));

    for (int i = had; i < size; ++i)
        missing.emplace_back (std::to_string (i), i);

    std::sort (missing.begin(), missing.end());

    for (const auto& [text, index] : missing)
        (*grown)[(size_t) index] = juce::Identifier (text.c_str());

    names = std::move (grown);
    return names;
}

juce::Identifier indexName (const IndexNames& names, int index)
{
    return index < (int) names->size() ? (*names)[(size_t) index] : juce::Identifier (juce::String (index));
}

bool isContainer (const juce::var& v)
{
    return v.isArray() || v.getDynamicObject() != nullptr;
}

const juce::Identifier arrayType ("array"), objectType ("object");
} // namespace

JsonToJuceReader::JsonToJuceReader() : juce::Thread ("json reader thread") {}

JsonToJuceReader::~JsonToJuceReader()
{
    stopThread (-1);
}

bool JsonToJuceReader::nestsDeeperThan (const juce::String& json, int limit)
{
    constexpr auto unlimited = std::numeric_limits<int>::max();
    return checkText (json, { limit, unlimited, unlimited, unlimited }).refusal == "nested too deep";
}

bool JsonToJuceReader::parseChecked (const juce::String& json, juce::var& result)
{
    const auto check = checkText (json, { maxParseNesting, maxValues, maxArrayValues, maxKeys });
    refusal = check.refusal;

    if (refusal.isNotEmpty())
        return false;

    // The parser refuses a whole reply for one empty key: each gets a stand-in that
    // the conversion then skips.
    emptyKeyStandIn = check.emptyKeys.empty() ? juce::String() : emptyKeyStandInFor (json);
    const auto prepared = check.emptyKeys.empty() ? json : withKeysFilledIn (json, check.emptyKeys, emptyKeyStandIn);

    if (juce::JSON::parse (prepared, result).failed() || ! (result.isArray() || result.getDynamicObject() != nullptr))
    {
        refusal = "not a JSON object or array";
        return false;
    }

    return true;
}

bool JsonToJuceReader::parse (const juce::String& jsonText, juce::ValueTree tree)
{
    target = tree;
    juce::var parsed;

    if (! parseChecked (jsonText, parsed))
        return false;

    value = parsed;
    return convertObject (value, target);
}

juce::ValueTree JsonToJuceReader::read (const juce::String& jsonText, const juce::Identifier& type)
{
    juce::var parsed;

    if (! parseChecked (jsonText, parsed))
        return juce::ValueTree (type);

    value = parsed;
    return childFor (type, value, 0);
}

bool JsonToJuceReader::convertObject (const juce::var& v, juce::ValueTree tree)
{
    return convertObjectAt (v, tree, 0);
}

bool JsonToJuceReader::convertArray (const juce::var& v, juce::ValueTree tree)
{
    if (v.isArray())
        convertObjectAt (v, tree, 0);

    return true;
}

JsonToJuceReader::Members JsonToJuceReader::convertMembers (const juce::var& v, int depth)
{
    Members members;

    // var reports an array as an object too, so arrays are tested first.
    if (const auto* elements = v.getArray())
    {
        IndexNames names;

        for (int i = 0; i < elements->size(); ++i)
        {
            const auto& element = elements->getReference (i);

            if (isContainer (element))
            {
                if (depth < maxDepth)
                    members.children.add (childFor (element.isArray() ? arrayType : objectType, element, depth + 1));

                continue;
            }

            if (names == nullptr)
            {
                names = indexNames (juce::jmin (elements->size(), maxArrayValues));
                members.plain.reserve ((size_t) (elements->size() - i));
            }

            members.plain.push_back ({ indexName (names, i), element.toString() });
        }
    }
    else if (auto* object = v.getDynamicObject())
    {
        const auto& properties = object->getProperties();

        for (int i = properties.size(); --i >= 0;)
        {
            // Every key a tree can hold is kept, spaces and dots included; only an
            // empty key cannot name a property or a child. The parser's own identifier
            // is used as it is, without a second trip through the string pool.
            const auto& name = properties.getName (i);
            const auto& key = name.toString();

            if (key.isEmpty() || (emptyKeyStandIn.isNotEmpty() && key == emptyKeyStandIn))
                continue;

            const auto& element = properties.getValueAt (i);

            if (! isContainer (element))
                members.plain.push_back ({ name, element });
            else if (depth < maxDepth)
                members.children.add (childFor (name, element, depth + 1));
        }
    }

    return members;
}

juce::ValueTree JsonToJuceReader::childFor (const juce::Identifier& type, const juce::var& element, int depth)
{
    const auto members = convertMembers (element, depth);
    auto tree = TreeProperties::makeTree (type, members.plain);

    for (const auto& child : members.children)
        tree.appendChild (child, nullptr);

    return tree;
}

bool JsonToJuceReader::convertObjectAt (const juce::var& v, juce::ValueTree& tree, int depth)
{
    if (! isContainer (v))
        return false;

    const auto members = convertMembers (v, depth);

    for (const auto& p : members.plain)
        tree.setProperty (p.name, p.value, nullptr);

    for (const auto& child : members.children)
        tree.appendChild (child, nullptr);

    return true;
}

void JsonToJuceReader::run()
{
    if (lock == nullptr)
    {
        convertObject (value, target);
        return;
    }

    const juce::ScopedLock sl (*lock);
    convertObject (value, target);
}
