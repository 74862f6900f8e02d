#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** The promises of the readers of outside input, checked on one input each. The fuzz
    targets run them on what libFuzzer makes; the test build replays every input kept
    in fuzz/corpus/ and fuzz/findings/ through them, so a break once mended stays so.

    Each returns what was broken, or an empty text when the reader kept its promises.
    A reader that crashes or reads out of bounds is caught by the sanitizers of the
    fuzz build, and by the test process ending in the test build. */
namespace outside_input_checks
{
/** The tree-file reader: agrees with its completeness check and, on bytes it takes,
    with the framework's own reading; a tree reads back as itself. */
juce::String treeFile (const void* data, size_t size);

/** The web reply reader: hands the parser nothing beyond its limits; the new tree
    equals the filled one. */
juce::String webReply (const void* data, size_t size);

/** The pack installer, on the bytes as a zip file in scratch (a folder beside the user's
    data folder, which BRINDLEX_DATA_DIR names): writes nothing outside the content
    folders, touches none of the user's own files, changes nothing when it fails. */
juce::String packArchive (const void* data, size_t size, const juce::File& scratch);
/** The checked XML reader, on the bytes as a file's text: whatever it calls plain the
    framework's parser reads (without recursing past the stack or reading past the
    end); what it parses nests no deeper than its limit and writes back as plain XML
    that parses to the same elements; what it refuses it does not parse. */
juce::String checkedXml (const void* data, size_t size);
/** The plug-in scanner's reading of a worker's reply: it neither crashes nor parses what
    is not plain; every description it finds writes back and reads back as itself, and
    the reply a worker would write for them finds them again. */
juce::String scanReply (const void* data, size_t size);
/** The impulse-response loading path, on the bytes as an audio file in scratch (named
    as its first bytes suggest): a file is refused with a reason or loaded within the
    limits (rate, channels, at most its seconds), the response built of it is finite
    and no longer than those seconds, and a convolver made of it gives finite output. */
juce::String impulseResponse (const void* data, size_t size, const juce::File& scratch);
} // namespace outside_input_checks
