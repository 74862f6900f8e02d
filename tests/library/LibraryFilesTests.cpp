/*
 * Checks that the library's category files survive a restart, damaged files and failed writes. A
 * LibraryManager reads its files after construction and writes them when it is destroyed, so the
 * tests put files in place first, let a manager live in an inner scope or a unique_ptr, and
 * inspect the folder once it has gone. A second manager then shows what the next run would load.
 * The last test needs no manager and checks directly which byte streams count as a whole tree.
 */
#include "LibraryTestSupport.h"
#include "library/LibraryReader.h"
#include "base/TreeStreams.h"
#include "support/TempDataFolder.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace library_files_tests
{
namespace
{
using namespace library_testing;

class LibraryFiles : public testing_support::TempDataFolderTest
{
protected:
    // Builds a pack record in the shape of a server response. The preset names become properties
    // numbered from zero: "Warm Pad" and "Cold Pad" are stored as "0" and "1" of the "presets"
    // child.
    static juce::ValueTree packRecord (int id, const juce::String& name, std::initializer_list<const char*> presetNames)
    {
        juce::ValueTree record ("response");
        record.setProperty ("id", id, nullptr);
        record.setProperty ("name", name, nullptr);
        juce::ValueTree names ("presets");

        int i = 0;
        for (auto* preset : presetNames)
            names.setProperty (juce::String (i++), preset, nullptr);

        record.appendChild (names, nullptr);
        return record;
    }

    /** Fills every category of a loaded library with a little content. */
    static void fill (LibraryManager& library)
    {
        {
            // The preset is appended straight to the library's own list, which needs the lock; the
            // calls further down are made without it.
            const juce::ScopedLock sl (library.getLock());
            juce::ValueTree preset ("Preset");
            preset.setProperty ("name", "Warm Pad", nullptr);
            preset.setProperty ("pack", "Pads", nullptr);
            library.getPackList ("Brindlex").appendChild (preset, nullptr);
        }

        library.storePackInfo ("Brindlex", packRecord (4, "Pads", { "Warm Pad", "Cold Pad" }));
        library.storeAudioPackInfo (packRecord (9, "Drums", { "Kick" }));
        // The pack is stored under the readable name "Fresh Pack", which is how the restart test
        // finds it again.
        library.getOrCreatePack ("Brindlex", "fresh_pack"); // marked as asked about the server

        juce::ValueTree asset ("sample");
        asset.setProperty ("id", 31, nullptr);
        asset.setProperty ("name", "Kick", nullptr);
        library.addOrUpdateSample (asset);

        // One file is added both as a sample and as a track, so that neither category stays empty.
        const auto wav = SharedConstants::userDataFolder().getChildFile ("Samples/Downloads/hit.wav");
        ASSERT_TRUE (writeWav (wav, 0.5));
        library.addSampleFile (wav);
        library.addTrackFile (wav);
    }
};

TEST_F (LibraryFiles, TheLibraryComesBackAsItWasLeftWithoutServerMarks)
{
    const auto kept = SharedConstants::userDataFolder().getChildFile ("Kept");
    ASSERT_TRUE (kept.createDirectory());

    juce::ValueTree settings ("settings");
    settings.getOrCreateChildWithName ("Library", nullptr);
    auto pathList = settings.getOrCreateChildWithName ("PathList", nullptr);

    // Only the first folder exists; "Gone" is never created and so has to vanish from the list on
    // loading.
    for (const auto& folder : { kept, kept.getSiblingFile ("Gone") })
    {
        juce::ValueTree item ("pathType");
        item.setProperty ("path", folder.getFullPathName(), nullptr);
        pathList.appendChild (item, nullptr);
    }

    // Has to be written before the library is created, since that is when the settings are read.
    ASSERT_TRUE (writeTreeFile (libraryFile ("Settings"), settings));

    juce::ValueTree before;

    {
        // The end of this scope destroys the library, which writes the files examined afterwards.
        LibraryManager library;
        ASSERT_TRUE (waitUntilLoaded (library));
        EXPECT_EQ (library.getPathList(), juce::Array<juce::File> ({ kept })) << "folders that are gone are dropped";

        fill (library);
        before = library.createSnapshot();
        // Makes sure the mark is really there before the restart; otherwise its absence later
        // would prove nothing.
        ASSERT_TRUE ((bool) before.getChildWithName ("Packs").getChildWithName ("Brindlex").getChildWithProperty ("name", "Fresh Pack")["checkedServer"]);
    }

    juce::StringArray files;
    // Lists folders as well as files, so a leftover temporary or ".bad" file would break the exact
    // comparison below.
    for (const auto& entry : juce::RangedDirectoryIterator (SharedConstants::libraryFolder(), false, "*", juce::File::findFilesAndDirectories))
        files.add (entry.getFile().getFileName());
    files.sort (false);
    EXPECT_EQ (files.joinIntoString (", "), "AudioPacks, Packs, Presets, Samples, Settings, Tracks");

    LibraryManager again;
    ASSERT_TRUE (waitUntilLoaded (again));
    const auto after = again.createSnapshot();

    // Compares the contents in depth. The marks are removed from a copy, so the message still
    // prints the snapshot as it was taken.
    EXPECT_TRUE (after.isEquivalentTo (withoutCheckedServer (before.createCopy())))
        << "before:\n" << before.toXmlString() << "\nafter:\n" << after.toXmlString();
    EXPECT_EQ (again.getPathList(), juce::Array<juce::File> ({ kept }));
}

/** What stands where one category file belongs. */
struct ReadFailure
{
    const char* label;
    // Gets the path of the Presets file, where nothing exists yet, and puts the obstacle there.
    std::function<void (const juce::File&)> make;
    bool keptInPlace; // the same thing is still there after the library has gone
    bool movedAside;  // it is kept as "<name>.bad"
};

TEST_F (LibraryFiles, ADamagedOrUnreadableFileLosesNothingAndTheOthersAreRead)
{
    // The data contains a zero byte, so its length comes from the array size, less the terminating
    // zero the compiler adds.
    const char garbageBytes[] = "\x05Presets\x00\x7f\xff\xff\xff\xff garbage that is no tree";
    const juce::MemoryBlock garbage (garbageBytes, sizeof (garbageBytes) - 1);

    // The two flags exclude each other: content that was read and found bad is moved aside, while
    // something that could not be read at all stays where it is. A missing file is neither.
    const ReadFailure table[] = {
        { "missing", [] (const juce::File&) {}, false, false },
        { "garbage", [&] (const juce::File& f) { f.replaceWithData (garbage.getData(), garbage.getSize()); }, false, true },
        { "a tree of another type", [] (const juce::File& f) { writeTreeFile (f, juce::ValueTree ("Other")); }, false, true },
        { "a tree cut short", [] (const juce::File& f)
          {
              juce::ValueTree tree ("Presets");
              tree.appendChild (juce::ValueTree ("Brindlex"), nullptr);
              juce::MemoryOutputStream out;
              tree.writeToStream (out);
              // Dropping the last three bytes leaves a beginning that looks right, so only a check
              // of the whole stream can find the damage.
              f.replaceWithData (out.getData(), out.getDataSize() - 3);
          }, false, true },
        { "a pipe that never opens", [] (const juce::File& f) { ::mkfifo (f.getFullPathName().toRawUTF8(), 0600); }, true, false },
        { "a folder", [] (const juce::File& f) { f.createDirectory(); f.getChildFile ("inside.txt").replaceWithText ("mine"); }, true, false },
        { "no permission to read", [] (const juce::File& f)
          {
              writeTreeFile (f, juce::ValueTree ("Presets"));
              ::chmod (f.getFullPathName().toRawUTF8(), 0);
          }, true, false },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.label);

        if (juce::String (c.label) == "no permission to read" && ::geteuid() == 0)
            continue; // the superuser reads anything; the pipe stands for an unreadable file here

        // A new data folder for each row, so files left by one failure cannot affect the next.
        const testing_support::ScopedTempDataFolder folder;
        juce::ValueTree samples ("Samples");
        juce::ValueTree sample ("Sample");
        sample.setProperty ("path", "/nowhere/a.wav", nullptr);
        samples.appendChild (sample, nullptr);
        juce::ValueTree packs ("Packs");
        packs.appendChild (juce::ValueTree ("Brindlex"), nullptr);
        ASSERT_TRUE (writeTreeFile (libraryFile ("Samples"), samples));
        ASSERT_TRUE (writeTreeFile (libraryFile ("Packs"), packs));

        const auto file = libraryFile ("Presets");
        c.make (file);
        const bool wasFile = file.existsAsFile();
        struct stat info {};
        // Asks for the real file type because existsAsFile only tells files from folders, and
        // reading a pipe here would block the test.
        const bool regular = ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
        juce::MemoryBlock bytesBefore;

        // Applies only to the row without read permission: access is granted just long enough to
        // remember the bytes, then withdrawn again before the library starts.
        if (regular && c.keptInPlace)
        {
            ::chmod (file.getFullPathName().toRawUTF8(), 0600);
            file.loadFileAsData (bytesBefore);
            ::chmod (file.getFullPathName().toRawUTF8(), 0);
        }

        {
            // The library must be gone before the checks below, since they look at what it leaves
            // on disk.
            LibraryManager library;
            ASSERT_TRUE (waitUntilLoaded (library)) << "a failure of one file does not stop the reading";
            const auto snapshot = library.createSnapshot();
            EXPECT_EQ (snapshot.getChildWithName ("Samples").getNumChildren(), 1) << "the categories before it are read";
            EXPECT_TRUE (snapshot.getChildWithName ("Packs").getChildWithName ("Brindlex").isValid()) << "and those after it";
            EXPECT_EQ (snapshot.getChildWithName ("Presets").getNumChildren(), 0);
        }

        if (c.keptInPlace)
        {
            EXPECT_TRUE (file.exists());
            // A pipe counts as a file here, so only the folder row may show a directory.
            EXPECT_EQ (file.isDirectory(), ! wasFile);

            if (file.isDirectory())
            {
                EXPECT_EQ (file.getChildFile ("inside.txt").loadFileAsString(), "mine");
            }

            // Empty for the pipe and the folder, which therefore skip the comparison.
            if (bytesBefore.getSize() > 0)
            {
                juce::MemoryBlock bytesAfter;
                ::chmod (file.getFullPathName().toRawUTF8(), 0600);
                file.loadFileAsData (bytesAfter);
                EXPECT_EQ (bytesAfter, bytesBefore) << "an unread file stays byte for byte";
            }
        }

        if (c.movedAside)
        {
            juce::MemoryBlock aside;
            ASSERT_TRUE (file.getSiblingFile ("Presets.bad").loadFileAsData (aside));
            EXPECT_GT (aside.getSize(), 0u);
            // Reading the new file back as a tree shows that it was replaced and not merely
            // renamed away.
            EXPECT_TRUE (readTreeFile (file).hasType ("Presets")) << "a fresh, valid category takes its place";
        }

        EXPECT_EQ (readTreeFile (libraryFile ("Samples")).getNumChildren(), 1) << "the other categories are written back whole";
    }
}

// The counterpart to the pipe row above: there the category was left alone and the pipe stayed,
// here it changes and has to be saved.
TEST_F (LibraryFiles, AnUnreadableCategoryChangedHereIsWrittenAndTheOldOneKeptBeside)
{
    const auto file = libraryFile ("Presets");
    file.getParentDirectory().createDirectory();
    ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);

    {
        LibraryManager library;
        ASSERT_TRUE (waitUntilLoaded (library));
        // Asking for a list that does not exist yet creates it, and that is the change that makes
        // the category worth writing.
        library.getPackList ("Brindlex");
    }

    EXPECT_TRUE (readTreeFile (file).getChildWithName ("Brindlex").isValid());
    // Only its existence is checked, because opening the pipe to read it would block.
    EXPECT_TRUE (file.getSiblingFile ("Presets.bad").exists());
}

TEST_F (LibraryFiles, AFailedWriteKeepsTheFilesOfTheLastRun)
{
    {
        // This first run leaves a valid set of files, with pack 4 in Packs, for the failed run to
        // preserve.
        LibraryManager library;
        ASSERT_TRUE (waitUntilLoaded (library));
        fill (library);
    }

    juce::MemoryBlock before;
    ASSERT_TRUE (libraryFile ("Packs").loadFileAsData (before));
    ASSERT_GT (before.getSize(), 0u);

    auto library = std::make_unique<LibraryManager>();
    ASSERT_TRUE (waitUntilLoaded (*library));
    // Adds pack 5, so that Packs has something new to write when the library goes.
    library->storePackInfo ("Brindlex", packRecord (5, "More", { "One" }));

    // No writing possible: a read-only folder, or for the superuser (who writes
    // anywhere) a disk that takes nothing more.
    const auto folder = SharedConstants::libraryFolder();
    const bool root = ::geteuid() == 0;
    rlimit old {};
    ::getrlimit (RLIMIT_FSIZE, &old);
    // Writing past the size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write just returns an error.
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);

    if (root)
    {
        rlimit none = old;
        // Only the soft limit is lowered; the hard limit stays, so the old value can be put back
        // afterwards.
        none.rlim_cur = 0;
        ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &none), 0);
    }
    else
    {
        // Without write permission on the folder no file in it can be created, renamed or deleted.
        ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0555), 0);
    }

    // Destroying the library triggers the write, so this has to stand between setting the
    // restriction and lifting it.
    library.reset();

    // Lifted before anything else is written, since the size limit holds for the whole process and
    // the next library needs a writable folder.
    if (root)
        ::setrlimit (RLIMIT_FSIZE, &old);
    else
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);

    std::signal (SIGXFSZ, oldHandler);

    juce::MemoryBlock after;
    ASSERT_TRUE (libraryFile ("Packs").loadFileAsData (after));
    EXPECT_EQ (after, before) << "the failed write left the last run's file whole";

    LibraryManager again;
    ASSERT_TRUE (waitUntilLoaded (again));
    const auto packs = again.createSnapshot().getChildWithName ("Packs").getChildWithName ("Brindlex");
    // Pack 4 comes from the first run and pack 5 from the failed one, so the next start sees the
    // old state whole and no mixture.
    EXPECT_TRUE (packs.getChildWithProperty ("id", 4).isValid());
    EXPECT_FALSE (packs.getChildWithProperty ("id", 5).isValid());
}

TEST (LibraryFileFormat, OnlyWholeTreesAreTakenFromAFile)
{
    juce::ValueTree tree ("Samples");
    juce::ValueTree child ("Sample");
    child.setProperty ("path", "/a.wav", nullptr);
    child.setProperty ("length", 1.5, nullptr);
    // Nested arrays and binary data are included so that the check has to step through values of
    // varying length and depth.
    child.setProperty ("tags", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.0 } }, nullptr);
    child.setProperty ("blob", juce::var (juce::MemoryBlock ("xyz", 3)), nullptr);
    tree.appendChild (child, nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    const auto* bytes = static_cast<const char*> (out.getData());

    EXPECT_TRUE (TreeStreams::isCompleteTreeStream (bytes, out.getDataSize()));

    // Starts at zero, so the empty stream is refused too, and tries each shorter length, because a
    // cut can fall inside a name, a count or a value.
    for (size_t cut = 0; cut < out.getDataSize(); ++cut)
        EXPECT_FALSE (TreeStreams::isCompleteTreeStream (bytes, cut)) << "cut after " << cut << " bytes";

    juce::MemoryBlock longer (out.getData(), out.getDataSize());
    longer.append ("x", 1);
    EXPECT_FALSE (TreeStreams::isCompleteTreeStream (longer.getData(), longer.getSize())) << "trailing bytes";

    // A count of children far beyond the bytes there must be refused, not allocated.
    const char hugeCount[] = { 'S', 0, 0, 4, '\xff', '\xff', '\xff', '\x7f' };
    EXPECT_FALSE (TreeStreams::isCompleteTreeStream (hugeCount, sizeof (hugeCount)));
}
} // namespace

} // namespace library_files_tests
