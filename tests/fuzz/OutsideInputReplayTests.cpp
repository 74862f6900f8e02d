/*
 * Replays stored fuzz inputs through the same check functions the fuzz targets use, as an ordinary
 * test. A table pairs each target's name with its check, and the name also picks the folders its
 * inputs are read from. A check answers with a message, and an empty one means the input passed.
 */
#include "checks/OutsideInputChecks.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace outside_input_replay_tests
{
namespace
{
using Check = std::function<juce::String (const juce::MemoryBlock&)>;

/** Every input kept for a fuzz target: what it starts from and what once broke it. */
juce::Array<juce::File> keptInputs (const juce::String& target)
{
    juce::Array<juce::File> inputs;

    for (const auto* kind : { "corpus", "findings" })
    {
        // The path runs kind first, then target, as in corpus/TreeFileFuzzer. A folder that does
        // not exist adds nothing, so a target may lack one of the two.
        const auto folder = juce::File (BRINDLEX_FUZZ_DIR).getChildFile (kind).getChildFile (target);

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
            inputs.add (entry.getFile());
    }

    return inputs;
}

// The fuzz targets' own checks, on every input kept beside them, so that a reader once
// mended stays mended without clang or a fuzzing run.
TEST (OutsideInputReplay, EveryKeptInputKeepsTheReadersPromises)
{
    testing_support::ScopedTempDataFolder dataFolder;
    const auto root = dataFolder.getUserFolder().getParentDirectory();
    const auto impulseFolder = juce::File::createTempFile ("impulse-replay");
    // createTempFile only picks an unused name, so the folder has to be made here.
    impulseFolder.createDirectory();

    // Two of the lambdas hold root and impulseFolder by reference, so both must outlive this
    // table.
    const std::pair<const char*, Check> targets[] = {
        { "TreeFileFuzzer", [] (const juce::MemoryBlock& b) { return outside_input_checks::treeFile (b.getData(), b.getSize()); } },
        { "WebReplyFuzzer", [] (const juce::MemoryBlock& b) { return outside_input_checks::webReply (b.getData(), b.getSize()); } },
        { "PackArchiveFuzzer", [&] (const juce::MemoryBlock& b) { return outside_input_checks::packArchive (b.getData(), b.getSize(), root); } },
        { "CheckedXmlFuzzer", [] (const juce::MemoryBlock& b) { return outside_input_checks::checkedXml (b.getData(), b.getSize()); } },
        { "ScanReplyFuzzer", [] (const juce::MemoryBlock& b) { return outside_input_checks::scanReply (b.getData(), b.getSize()); } },
        { "ImpulseResponseFuzzer",
          [&] (const juce::MemoryBlock& b) { return outside_input_checks::impulseResponse (b.getData(), b.getSize(), impulseFolder); } },
    };

    for (const auto& [target, check] : targets)
    {
        const auto inputs = keptInputs (target);
        // Without this, a misspelt target or a moved folder would pass with nothing checked.
        EXPECT_FALSE (inputs.isEmpty()) << target << " has no inputs kept";

        for (const auto& input : inputs)
        {
            SCOPED_TRACE (input.getFullPathName());
            juce::MemoryBlock bytes;
            input.loadFileAsData (bytes);
            // EXPECT lets the remaining inputs run after a failure, and the clean-up below is
            // still reached.
            EXPECT_EQ (check (bytes), juce::String());
        }
    }

    impulseFolder.deleteRecursively();
}
} // namespace

} // namespace outside_input_replay_tests
