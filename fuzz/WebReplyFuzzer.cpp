// The web reply reader takes any bytes a server sends: it must neither crash nor
// run away, and whatever it lets through to the framework's parser must lie within
// its own limits (the parser recurses per level and the conversion names every
// array element), which is checked here on the parsed value itself.
#include "FuzzSupport.h"
#include "online/JsonToJuceReader.h"

#include <utility>
#include <vector>

namespace
{
using fuzz_support::fail;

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
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    using fuzz_support::block;
    fuzz_support::writeSeeds ({ block (R"({"id": 12, "name": "My Pack", "plugin": "Brindlex", "presets": ["One", "Two"]})"),
                                block (R"({"presets": [{"id": 1, "name": "A", "pack": "P"}], "pagination": {"page": 1, "pages": 3}})"),
                                block (R"([1, true, "s", null, 2.5, -3e4, {"": 1}, ['q', "\u00e9\n"]])"),
                                block (R"({"a": {"b": [[["deep"]]]}, "k": 1, "k": 2})") });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // As the web client makes a reply's text: from a memory stream, which keeps a zero
    // after the bytes (the framework reads one past a text that is only a byte order mark).
    juce::MemoryOutputStream body;
    body.write (data, size);
    const auto text = juce::String::createStringFromData (body.getData(), (int) body.getDataSize());

    JsonToJuceReader reader;
    const auto tree = reader.read (text, "response");

    if (! tree.isValid() || ! tree.hasType ("response"))
        fail ("the reply tree is not a tree of its type");

    if (reader.getRefusal().isNotEmpty())
    {
        if (tree.getNumProperties() != 0 || tree.getNumChildren() != 0)
            fail ("a refused reply left something in its tree");

        return 0;
    }

    const auto shape = shapeOf (reader.value);

    if (shape.depth > JsonToJuceReader::maxParseNesting)
        fail ("the parser was given " + juce::String (shape.depth) + " levels");

    if (shape.values > JsonToJuceReader::maxValues || shape.longestArray > JsonToJuceReader::maxArrayValues)
        fail ("the parser was given more values than the limits allow");

    // The tree made in one step equals the one filled property by property.
    juce::ValueTree filled ("response");
    JsonToJuceReader().parse (text, filled);

    if (streamOf (filled) != streamOf (tree))
        fail ("the new tree and the filled tree differ");

    return 0;
}
