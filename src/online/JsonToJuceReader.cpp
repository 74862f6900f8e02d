#include "JsonToJuceReader.h"

#include <string>
#include <string_view>

namespace
{
/** A key that the text does not contain, standing in for empty keys while parsing. */
juce::String emptyKeyStandInFor (const juce::String& json)
{
    // Searched for as bytes: a UTF-8 text holds another's bytes exactly where it holds its characters.
    const std::string_view text (json.toRawUTF8(), json.getNumBytesAsUTF8());
    std::string standIn ("~empty key~");

    while (text.find (standIn) != std::string_view::npos)
        standIn += '~';

    return juce::String (standIn);
}
} // namespace

JsonToJuceReader::JsonToJuceReader() : juce::Thread ("json reader thread") {}

JsonToJuceReader::~JsonToJuceReader()
{
    stopThread (-1);
}

bool JsonToJuceReader::nestsDeeperThan (const juce::String& json, int limit)
{
    bool tooDeep = false;
    prepareForParsing (json, limit, nullptr, tooDeep);
    return tooDeep;
}

juce::String JsonToJuceReader::prepareForParsing (const juce::String& json, int nestingLimit, juce::String* emptyKey, bool& tooDeep)
{
    // One pass outside strings: measure the nesting, and give every empty key ("")
    // a stand-in key, which the framework's parser accepts and the conversion then
    // skips. The parser would otherwise refuse the whole reply. Every character that
    // matters here is ASCII, and no byte of a longer UTF-8 character is, so the text
    // is read byte by byte.
    tooDeep = false;
    int depth = 0;
    bool inString = false;
    bool changed = false;
    juce::String out;
    const auto* segmentStart = json.toRawUTF8();

    for (const auto* p = segmentStart; *p != 0;)
    {
        const auto* here = p;
        const auto c = *p++;

        if (inString)
        {
            if (c == '\\')
            {
                if (*p == 0)
                    break;

                ++p;
            }
            else if (c == '"')
            {
                inString = false;
            }

            continue;
        }

        if (c == '"')
        {
            if (*p == '"')
            {
                auto after = juce::CharPointer_UTF8 (p + 1);

                while (juce::CharacterFunctions::isWhitespace (*after))
                    ++after;

                if (*after == ':')
                {
                    if (emptyKey != nullptr)
                    {
                        out += juce::String (juce::CharPointer_UTF8 (segmentStart), juce::CharPointer_UTF8 (here));
                        out += "\"" + *emptyKey + "\"";
                    }

                    p = p + 1;
                    segmentStart = p;
                    changed = true;
                    continue;
                }
            }

            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > nestingLimit)
            {
                tooDeep = true;
                return {};
            }
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }

    if (! changed || emptyKey == nullptr)
        return json;

    out += juce::String (juce::CharPointer_UTF8 (segmentStart));
    return out;
}

bool JsonToJuceReader::parse (const juce::String& jsonText, juce::ValueTree tree)
{
    target = tree;

    bool tooDeep = false;
    emptyKeyStandIn = emptyKeyStandInFor (jsonText);
    const auto prepared = prepareForParsing (jsonText, maxParseNesting, &emptyKeyStandIn, tooDeep);

    if (tooDeep)
        return false;

    juce::var parsed;

    if (juce::JSON::parse (prepared, parsed).failed())
        return false;

    value = parsed;
    return convertObject (value, target);
}

bool JsonToJuceReader::convertObject (const juce::var& v, juce::ValueTree tree)
{
    return convertObjectAt (v, tree, 0);
}

bool JsonToJuceReader::convertArray (const juce::var& v, juce::ValueTree tree)
{
    convertArrayAt (v, tree, 0);
    return true;
}

bool JsonToJuceReader::convertObjectAt (const juce::var& v, juce::ValueTree& tree, int depth)
{
    // var reports an array as an object too, so arrays are tested first.
    if (v.isArray())
    {
        convertArrayAt (v, tree, depth);
        return true;
    }

    auto* object = v.getDynamicObject();

    if (object == nullptr)
        return false;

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

        if (element.isArray() || element.getDynamicObject() != nullptr)
        {
            if (depth >= maxDepth)
                continue;

            juce::ValueTree child { name };
            tree.appendChild (child, nullptr);
            convertObjectAt (element, child, depth + 1);
        }
        else
        {
            tree.setProperty (name, element, nullptr);
        }
    }

    return true;
}

void JsonToJuceReader::convertArrayAt (const juce::var& v, juce::ValueTree& tree, int depth)
{
    const auto* elements = v.getArray();

    if (elements == nullptr)
        return;

    for (int i = 0; i < elements->size(); ++i)
    {
        const auto& element = elements->getReference (i);

        if (element.isArray() || element.getDynamicObject() != nullptr)
        {
            if (depth >= maxDepth)
                continue;

            static const juce::Identifier arrayType ("array"), objectType ("object");
            juce::ValueTree child { element.isArray() ? arrayType : objectType };
            tree.appendChild (child, nullptr);
            convertObjectAt (element, child, depth + 1);
        }
        else
        {
            tree.setProperty (juce::Identifier (juce::String (i)), element.toString(), nullptr);
        }
    }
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
