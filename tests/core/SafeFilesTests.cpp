/*
 * Checks path resolution, atomic writing, folder walking and file comparison in SafeFiles against
 * real files on disk. The tests share one fixture, which gives them a base folder below the user
 * folder of its temporary data; each builds the files it needs there, then looks at both the
 * returned result and what is left on disk. POSIX calls make the cases that need them: links, a
 * pipe, sparse files, a raw-byte name and permission bits. The walking test runs one tree through
 * a table of patterns and depths, and the comparison test also bounds how far memory use may grow.
 */
#include "base/SafeFiles.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <map>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace safe_files_tests
{
namespace
{
class SafeFilesTest : public testing_support::TempDataFolderTest
{
protected:
    // Only names the path and creates nothing: a test gets the folder by writing into it or by
    // createDirectory.
    juce::File base() const { return dataFolder.getUserFolder().getChildFile ("base"); }
};

TEST_F (SafeFilesTest, ResolveInsideRefusesEscapesAndOddComponents)
{
    // A null expected path means the input must be refused. A leading slash is dropped, not taken
    // as absolute, while a dot component is refused even where it would stay inside, as in
    // "./a.fx".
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
            // Must stop the test here, as the next line dereferences the optional.
            ASSERT_TRUE (resolved.has_value()) << row.path;
            EXPECT_EQ (*resolved, base().getChildFile (row.expected)) << row.path;
        }
    }
}

TEST_F (SafeFilesTest, IsInsideNeedsARealPrefixFolder)
{
    EXPECT_TRUE (SafeFiles::isInside (base().getChildFile ("x/y"), base()));
    EXPECT_FALSE (SafeFiles::isInside (base(), base()));
    // "base2/x" begins with the same text as "base", so comparing path strings without a separator
    // would wrongly accept it.
    EXPECT_FALSE (SafeFiles::isInside (base().getSiblingFile ("base2/x"), base()));
}

TEST_F (SafeFilesTest, AtomicWriteReplacesTheWholeFile)
{
    const auto target = base().getChildFile ("deep/file.txt");
    // The first text is the longer one on purpose: overwriting in place without truncating would
    // leave "secondversion, longer". No line here makes the "deep" folder, so the write has to.
    ASSERT_TRUE (SafeFiles::writeAtomically (target, juce::String ("first version, longer")).wasOk());
    ASSERT_TRUE (SafeFiles::writeAtomically (target, juce::String ("second")).wasOk());
    EXPECT_EQ (target.loadFileAsString(), "second");
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);
    // Counts hidden entries too, so a leftover with a dot name that the count above passes over
    // shows up here.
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
    // Expects settings.bin alone in the folder, so "not-a-folder" may only be created after this
    // check.
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // A regular file stands where the parent folder should be, so nothing can be created beneath
    // it and the write must report failure.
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
    // The mask drops the file type bits that st_mode also carries, leaving read and write for the
    // owner alone.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
}

//==============================================================================
/** A file of size bytes that holds (almost) nothing on disk: zeros, then lastByte. */
void makeSparse (const juce::File& file, juce::int64 size, char lastByte = 0)
{
    file.getParentDirectory().createDirectory();
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE (fd, 0);
    // Growing the empty file writes no data; the gap reads back as zeros.
    ASSERT_EQ (::ftruncate (fd, (off_t) size), 0);

    if (lastByte != 0)
    {
        ASSERT_EQ (::pwrite (fd, &lastByte, 1, (off_t) (size - 1)), 1);
    }

    ::close (fd);
}

// The peak never falls during the process, so the difference of two readings shows only new
// growth. Linux gives it in kilobytes.
long peakResidentKilobytes()
{
    struct rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F (SafeFilesTest, WalkFilesVisitsEachFileOnceThroughLinkLoops)
{
    const auto root = base().getChildFile ("root");
    const auto side = base().getChildFile ("side");

    for (const auto& f : { root.getChildFile ("a.fx"), root.getChildFile ("Pack/b.fx"), root.getChildFile ("Pack/Deep/c.fx"),
                           root.getChildFile ("Pack/notes.txt"), side.getChildFile ("e.fx") })
    {
        f.getParentDirectory().createDirectory();
        ASSERT_TRUE (f.replaceWithText ("x"));
    }

    // Two links up, one to the disk's root, one round trip through a folder beside, one to
    // nothing (visited: it is an entry a reader cannot open); a pipe is never visited.
    const auto link = [] (const char* target, const juce::File& at) { ASSERT_EQ (::symlink (target, at.getFullPathName().toRawUTF8()), 0); };
    // Relative targets resolve from the link's own folder: this one and up2 both lead to base, the
    // parent of root.
    link ("..", root.getChildFile ("up"));
    link ("../..", root.getChildFile ("Pack/up2"));
    link ("/", root.getChildFile ("Pack/Deep/disk"));
    // Leads outside root, yet is to be followed: e.fx is reached only this way, one level down.
    link ("../side", root.getChildFile ("Side"));
    link ("../root/Pack", side.getChildFile ("back"));
    link ("missing", root.getChildFile ("dangling.fx"));
    // The name matches "*.fx", so only its type can keep it out. Opening a pipe to read would
    // block until a writer came.
    ASSERT_EQ (::mkfifo (root.getChildFile ("Pack/pipe.fx").getFullPathName().toRawUTF8(), 0644), 0);

    // A name that is not UTF-8 cannot be reached through its text: it is skipped, and stays.
    const auto rawName = root.getFullPathName().toStdString() + "/bad\xff\xfe_name.fx";
    {
        const int fd = ::open (rawName.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE (fd, 0);
        ::close (fd);
    }

    const struct
    {
        const char* wildcard;
        // -1 sets no limit and 0 stays in root itself. At 1, Pack/b.fx and Side/e.fx are in, but
        // Pack/Deep/c.fx, two levels down, is not.
        int maxDepth;
        const char* expected; // file names visited, sorted
    } table[] = {
        { "*.fx", -1, "a.fx,b.fx,c.fx,dangling.fx,e.fx" },
        { "*.fx", 0, "a.fx,dangling.fx" },
        { "*.fx", 1, "a.fx,b.fx,dangling.fx,e.fx" },
        { "*.txt;*.fx", -1, "a.fx,b.fx,c.fx,dangling.fx,e.fx,notes.txt" },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (juce::String (row.wildcard) + " " + juce::String (row.maxDepth));
        // Counts by bare file name, so names in the tree must stay unique; the map's order also
        // gives the sorted list compared below.
        std::map<juce::String, int> visits;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (SafeFiles::walkFiles (root, row.wildcard, row.maxDepth, [&] (const juce::File& f) { ++visits[f.getFileName()]; return true; }));
        // A walk that followed the link to "/" would wander over the whole disk; the time limit
        // helps to catch that.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);

        juce::StringArray names;

        for (const auto& [name, count] : visits)
        {
            EXPECT_EQ (count, 1) << name;
            names.add (name);
        }

        EXPECT_EQ (names.joinIntoString (","), row.expected);
    }

    EXPECT_EQ (::access (rawName.c_str(), F_OK), 0);

    // The walk ends between entries when asked, and when the visitor has seen enough.
    int seen = 0;
    // The visitor returns true for the first file and false for the second, so a count of exactly
    // 2 shows that no third call followed.
    EXPECT_FALSE (SafeFiles::walkFiles (root, "*", -1, [&] (const juce::File&) { return ++seen < 2; }));
    EXPECT_EQ (seen, 2);

    int asked = 0;
    seen = 0;
    // The stop question answers no once, then yes. Seeing no file is also fine, as the first entry
    // met may be one the visitor is not given, such as a folder.
    EXPECT_FALSE (SafeFiles::walkFiles (root, "*", -1, [&] (const juce::File&) { ++seen; return true; }, [&] { return ++asked > 1; }));
    EXPECT_LE (seen, 1);
}

TEST_F (SafeFilesTest, SameBytesComparesHugeFilesWithoutLoadingThem)
{
    constexpr juce::int64 size = 512LL * 1024 * 1024;
    const auto a = base().getChildFile ("a.fx"), b = base().getChildFile ("b.fx");
    const auto lastDiffers = base().getChildFile ("c.fx"), longer = base().getChildFile ("d.fx");
    makeSparse (a, size);
    makeSparse (b, size);
    // Equal in length and content up to the final byte, so only a comparison that reads to the end
    // can tell it from a.
    makeSparse (lastDiffers, size, 'x');
    makeSparse (longer, size + 1);

    const auto before = peakResidentKilobytes();
    EXPECT_TRUE (SafeFiles::sameBytes (a, b));
    EXPECT_FALSE (SafeFiles::sameBytes (a, lastDiffers));
    EXPECT_FALSE (SafeFiles::sameBytes (a, longer));
    EXPECT_FALSE (SafeFiles::sameBytes (a, base().getChildFile ("missing.fx")));
    // The limit is 64 MiB, an eighth of one file, so loading even a single file whole would exceed
    // it.
    EXPECT_LT (peakResidentKilobytes() - before, 64 * 1024) << "kilobytes more at the peak";
}
} // namespace

} // namespace safe_files_tests
