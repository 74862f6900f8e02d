#include "core/SafeFiles.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
class SafeFilesTest : public testing_support::TempDataFolderTest
{
protected:
    juce::File base() const { return dataFolder.getUserFolder().getChildFile ("base"); }
};

TEST_F (SafeFilesTest, ResolveInsideRefusesEscapesAndOddComponents)
{
    const struct { const char* path; const char* expected; } table[] = {
        { "Presets/Pack/a.fx", "Presets/Pack/a.fx" },
        { "Presets\\Pack\\a.fx", "Presets/Pack/a.fx" },
        { "/Presets//a.fx", "Presets/a.fx" },
        { "a:b*c?.fx", "abc.fx" },
        { "../escape.txt", nullptr },
        { "Presets/../../escape.txt", nullptr },
        { "./a.fx", nullptr },
        { "..", nullptr },
        { "", nullptr },
        { "  /  ", nullptr },
    };

    for (const auto& row : table)
    {
        const auto resolved = SafeFiles::resolveInside (base(), row.path);

        if (row.expected == nullptr)
        {
            EXPECT_FALSE (resolved.has_value()) << row.path;
        }
        else
        {
            ASSERT_TRUE (resolved.has_value()) << row.path;
            EXPECT_EQ (*resolved, base().getChildFile (row.expected)) << row.path;
        }
    }
}

TEST_F (SafeFilesTest, IsInsideNeedsARealPrefixFolder)
{
    EXPECT_TRUE (SafeFiles::isInside (base().getChildFile ("x/y"), base()));
    EXPECT_FALSE (SafeFiles::isInside (base(), base()));
    EXPECT_FALSE (SafeFiles::isInside (base().getSiblingFile ("base2/x"), base()));
}

TEST_F (SafeFilesTest, AtomicWriteReplacesTheWholeFile)
{
    const auto target = base().getChildFile ("deep/file.txt");
    ASSERT_TRUE (SafeFiles::writeAtomically (target, juce::String ("first version, longer")).wasOk());
    ASSERT_TRUE (SafeFiles::writeAtomically (target, juce::String ("second")).wasOk());
    EXPECT_EQ (target.loadFileAsString(), "second");
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary file left";
}

TEST_F (SafeFilesTest, FailedWriteLeavesTheOldFileAndReportsIt)
{
    const auto target = base().getChildFile ("settings.bin");
    ASSERT_TRUE (SafeFiles::writeAtomically (target, juce::String ("good")).wasOk());

    const auto result = SafeFiles::writeAtomically (target, [] (juce::OutputStream& out)
    {
        out.writeText ("half of a new ver", false, false, nullptr);
        return false; // the writer gives up part-way
    });

    EXPECT_TRUE (result.failed());
    EXPECT_EQ (target.loadFileAsString(), "good");
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    const auto blocked = base().getChildFile ("not-a-folder");
    blocked.replaceWithText ("x");
    EXPECT_TRUE (SafeFiles::writeAtomically (blocked.getChildFile ("f"), juce::String ("y")).failed());
}

TEST_F (SafeFilesTest, OwnerOnlyFilesAreNotReadableByOthers)
{
    const auto target = base().getChildFile ("private");
    ASSERT_TRUE (SafeFiles::writeAtomically (target, [] (juce::OutputStream& out) { return out.writeText ("x", false, false, nullptr); }, true).wasOk());

    struct stat info {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
}
} // namespace
