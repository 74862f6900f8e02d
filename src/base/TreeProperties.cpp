#include "TreeProperties.h"

#include <bit>
#include <initializer_list>

namespace TreeProperties
{
namespace
{
/** The two words of a list of elements: where they start and how many there are. */
template <typename Element>
struct ListWords
{
    const Element* first;
    std::size_t count;
};

/** The framework fills a tree's properties in one step only from an initializer
    list, which C++ makes only from braces. The standard library here keeps a list
    as its first element and its length; this checks that once on a real list, so
    that a list can stand for the elements of a vector. */
bool listsAreFirstAndCount()
{
    static const bool known = []
    {
        const std::initializer_list<int> probe { 7, 8, 9 };
        const auto words = std::bit_cast<ListWords<int>> (probe);
        return words.first == probe.begin() && words.count == probe.size();
    }();

    return known;
}

static_assert (sizeof (std::initializer_list<Property>) == sizeof (ListWords<Property>));
} // namespace

juce::ValueTree makeTree (const juce::Identifier& type, const std::vector<Property>& properties)
{
    if (properties.empty() || ! listsAreFirstAndCount())
    {
        juce::ValueTree tree (type);

        for (const auto& p : properties)
            tree.setProperty (p.name, p.value, nullptr);

        return tree;
    }

    const auto list = std::bit_cast<std::initializer_list<Property>> (ListWords<Property> { properties.data(), properties.size() });
    return juce::ValueTree (type, list, {});
}

std::vector<juce::var> valuesOf (const juce::ValueTree& tree)
{
    // The tree's own stream form lists its properties in order, each value after its name.
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);

    in.readString(); // the type
    const auto count = in.readCompressedInt();
    std::vector<juce::var> values;
    values.reserve ((size_t) juce::jmax (0, count));

    for (int i = 0; i < count; ++i)
    {
        in.readString();
        values.push_back (juce::var::readFromStream (in));
    }

    return values;
}
} // namespace TreeProperties
