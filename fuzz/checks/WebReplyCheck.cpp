#include "OutsideInputChecks.h"

#include "online/JsonToJuceReader.h"

#include <utility>
#include <vector>

namespace web_reply_check
{
/** Levels of containers, values and the longest array of a parsed value, walked without recursion. */
struct Shape
{
    int depth = 0, values = 0, longestArray = 0;
};

Shape shapeOf (const juce::var& root)
{
    Shape shape;
    std::vector<std::pair<const juce::var*, int>> pending { { &root, 1 } };

    while (! pending.empty())
    {
        const auto [v, depth] = pending.back();
        pending.pop_back();
        ++shape.values;

        if (const auto* elements = v->getArray())
        {
            shape.depth = juce::jmax (shape.depth, depth);
            shape.longestArray = juce::jmax (shape.longestArray, elements->size());

            for (const auto& element : *elements)
                pending.emplace_back (&element, depth + 1);
        }
        else if (auto* object = v->getDynamicObject())
        {
            shape.depth = juce::jmax (shape.depth, depth);

            for (const auto& property : object->getProperties())
                pending.emplace_back (&property.value, depth + 1);
        }
    }

    return shape;
}

juce::MemoryBlock streamOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}
} // namespace web_reply_check

namespace outside_input_checks
{
juce::String webReply (const void* data, size_t size)
{
    // As the web client makes a reply's text: from a memory stream, which keeps a zero
    // after the bytes (the framework reads one past a text that is only a byte order mark).
    juce::MemoryOutputStream body;
    body.write (data, size);
    const auto text = juce::String::createStringFromData (body.getData(), (int) body.getDataSize());

    JsonToJuceReader reader;
    const auto tree = reader.read (text, "response");

    if (! tree.isValid() || ! tree.hasType ("response"))
        return "the reply tree is not a tree of its type";

    if (reader.getRefusal().isNotEmpty())
    {
        if (tree.getNumProperties() != 0 || tree.getNumChildren() != 0)
            return "a refused reply left something in its tree";

        return {};
    }

    const auto shape = web_reply_check::shapeOf (reader.value);

    if (shape.depth > JsonToJuceReader::maxParseNesting)
        return "the parser was given " + juce::String (shape.depth) + " levels";

    if (shape.values > JsonToJuceReader::maxValues || shape.longestArray > JsonToJuceReader::maxArrayValues)
        return "the parser was given more values than the limits allow";

    // The tree made in one step equals the one filled property by property.
    juce::ValueTree filled ("response");
    JsonToJuceReader().parse (text, filled);

    if (web_reply_check::streamOf (filled) != web_reply_check::streamOf (tree))
        return "the new tree and the filled tree differ";

    return {};
}
} // namespace outside_input_checks
