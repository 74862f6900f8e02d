#include "OutsideInputChecks.h"

#include "base/CheckedXml.h"

#include <utility>
#include <vector>

namespace checked_xml_check
{
/** Levels of elements below and including root, walked without recursion. */
int depthOf (const juce::XmlElement& root)
{
    int deepest = 0;
    std::vector<std::pair<const juce::XmlElement*, int>> pending { { &root, 1 } };

    while (! pending.empty())
    {
        const auto [element, depth] = pending.back();
        pending.pop_back();
        deepest = juce::jmax (deepest, depth);

        for (const auto* child : element->getChildIterator())
            if (! child->isTextElement())
                pending.emplace_back (child, depth + 1);
    }

    return deepest;
}
} // namespace checked_xml_check

namespace outside_input_checks
{
juce::String checkedXml (const void* data, size_t size)
{
    // As a file's text is read: through a memory stream, which keeps a zero after the bytes.
    juce::MemoryInputStream in (data, size, false);
    const auto text = in.readEntireStreamAsString();

    const bool plain = CheckedXml::isPlain (text);
    const auto parsed = CheckedXml::parse (text);

    if (! plain)
        return parsed != nullptr ? "a text refused as not plain was parsed" : juce::String();

    // The framework's parser on its own: the sanitizers catch an overread, a stack too
    // deep ends the run.
    const auto framework = juce::parseXML (text);

    if ((framework == nullptr) != (parsed == nullptr))
        return "the checked parse and the framework's disagree";

    if (parsed == nullptr)
        return {};

    if (checked_xml_check::depthOf (*parsed) > CheckedXml::maxDepth)
        return "a parsed document nests deeper than the limit";

    // Compared as written (comparing elements looks up every attribute by name, in time
    // growing with the square of their number), which is how the product writes XML files.
    const auto written = parsed->toString();

    if (framework->toString() != written)
        return "the checked parse differs from the framework's";

    if (! CheckedXml::isPlain (written))
        return "what the product writes is not plain:\n" + written;

    // Writing may change text once (pieces of character data merge, line ends are
    // made one), so it is the second writing that must come back as itself.
    const auto reread = CheckedXml::parse (written);

    if (reread == nullptr)
        return "what the product writes does not read back:\n" + written;

    const auto rewritten = reread->toString();
    const auto again = CheckedXml::parse (rewritten);

    if (again == nullptr || again->toString() != rewritten)
        return "what the product writes does not read back as itself:\n" + rewritten;

    return {};
}
} // namespace outside_input_checks
