#include "JsonToJuceReader.h"

namespace
{
bool isUsableKey (const juce::String& key)
{
    return juce::Identifier::isValidIdentifier (key);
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
    prepareForParsing (json, limit, tooDeep);
    return tooDeep;
}

juce::String JsonToJuceReader::prepareForParsing (const juce::String& json, int nestingLimit, bool& tooDeep)
{
    // One pass outside strings: measure the nesting, and give every empty key ("")
    // the key " ", which the framework's parser accepts and the conversion then skips
    // as invalid. The parser would otherwise refuse the whole reply.
    tooDeep = false;
    int depth = 0;
    bool inString = false;
    bool changed = false;
    juce::String out;
    auto segmentStart = json.getCharPointer();

    for (auto p = json.getCharPointer(); ! p.isEmpty();)
    {
        const auto here = p;
        const auto c = p.getAndAdvance();

        if (inString)
        {
            if (c == '\\')
            {
                if (p.isEmpty())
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
                auto after = p + 1;

                while (juce::CharacterFunctions::isWhitespace (*after))
                    ++after;

                if (*after == ':')
                {
                    out += juce::String (segmentStart, here);
                    out += "\" \"";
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

    if (! changed)
        return json;

    out += juce::String (segmentStart);
    return out;
}

bool JsonToJuceReader::parse (const juce::String& jsonText, juce::ValueTree tree)
{
    target = tree;

    bool tooDeep = false;
    const auto prepared = prepareForParsing (jsonText, maxParseNesting, tooDeep);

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
        const auto key = properties.getName (i).toString();

        if (! isUsableKey (key))
            continue;

        const auto& element = properties.getValueAt (i);

        if (element.isArray() || element.getDynamicObject() != nullptr)
        {
            if (depth >= maxDepth)
                continue;

            juce::ValueTree child { juce::Identifier (key) };
            tree.appendChild (child, nullptr);
            convertObjectAt (element, child, depth + 1);
        }
        else
        {
            tree.setProperty (juce::Identifier (key), element, nullptr);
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

            juce::ValueTree child { element.isArray() ? "array" : "object" };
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
