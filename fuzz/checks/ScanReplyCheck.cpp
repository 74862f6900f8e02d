/*
 * Parses the input as a worker's reply, collects the plug-in descriptions in it and tests two
 * round trips. First each description alone goes to XML and back; then all of them go into one
 * LIST element whose text is parsed as a new reply. Descriptions are compared by their XML text,
 * and the second trip must also keep their number and order.
 */
#include "OutsideInputChecks.h"

#include "hosting/CustomPluginScanner.h"

namespace scan_reply_check
{
juce::String xmlOf (const juce::PluginDescription& d)
{
    return d.createXml()->toString();
}

/** The reply a worker writes for the descriptions. */
juce::MemoryBlock replyFor (const juce::OwnedArray<juce::PluginDescription>& found)
{
    juce::XmlElement list ("LIST");

    // The list element takes ownership of each child, hence the release().
    for (const auto* d : found)
        list.addChildElement (d->createXml().release());

    const auto text = list.toString();
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}
} // namespace scan_reply_check

namespace outside_input_checks
{
juce::String scanReply (const void* data, size_t size)
{
    using scan_reply_check::xmlOf;
    const juce::MemoryBlock message (data, size);
    const auto reply = CustomPluginScanner::parseReply (message);
    juce::OwnedArray<juce::PluginDescription> found;
    CustomPluginScanner::addDescriptions (reply.get(), found);

    for (const auto* d : found)
    {
        juce::PluginDescription again;

        if (! again.loadFromXml (*d->createXml()) || xmlOf (again) != xmlOf (*d))
            return "a description does not read back as itself:\n" + xmlOf (*d);
    }

    juce::OwnedArray<juce::PluginDescription> refound;
    CustomPluginScanner::addDescriptions (CustomPluginScanner::parseReply (scan_reply_check::replyFor (found)).get(), refound);

    // Equal counts have to be settled before the loop below, which dereferences refound at each
    // index of found.
    if (refound.size() != found.size())
        return "a worker's reply for " + juce::String (found.size()) + " descriptions finds " + juce::String (refound.size());

    for (int i = 0; i < found.size(); ++i)
        if (xmlOf (*refound[i]) != xmlOf (*found[i]))
            return "a worker's reply does not find what it holds:\n" + xmlOf (*found[i]);

    return {};
}
} // namespace outside_input_checks
