/*
 * Exercises the installing of zip packs and the writing of the crash log on real files in a
 * temporary data folder. The early tests put files and packs in that folder, run the installer
 * over it and read the files back. The table test instead builds each archive in memory, so that
 * its bytes can be altered before a single pack is installed. For each of its cases the data
 * folder is rebuilt, listed before and after the install, and the result is boiled down to one
 * string to compare. Cases that could crash or hang are marked to run in a child process.
 */
#include "base/DataFiles.h"
#include "base/SharedConstants.h"
#include "support/ChildCase.h"
#include "support/TempDataFolder.h"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace data_files_tests
{
namespace
{
class DataFilesTest : public testing_support::TempDataFolderTest
{
protected:
    static void writeZip (const juce::File& zip, std::initializer_list<std::pair<const char*, const char*>> entries)
    {
        juce::ZipFile::Builder builder;

        // Level 0 stores the text uncompressed. The builder owns each stream and reads it only in
        // writeToStream.
        for (const auto& [path, text] : entries)
            builder.addEntry (new juce::MemoryInputStream (text, std::strlen (text), true), 0, path, juce::Time::getCurrentTime());

        // A juce::FileOutputStream appends to a file that exists, so an older zip has to go first.
        zip.deleteFile();
        juce::FileOutputStream out (zip);
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    }

    juce::File user (const char* path) const { return SharedConstants::userDataFolder().getChildFile (path); }

    void put (const char* path, const char* text) const
    {
        // The text can't be written into a missing folder; createDirectory makes the missing
        // parents as well.
        user (path).getParentDirectory().createDirectory();
        ASSERT_TRUE (user (path).replaceWithText (text));
    }
};

TEST_F (DataFilesTest, ZipPacksInstallContentAndRefuseEverythingElse)
{
    // Two files of the user's own, which the pack below tries to replace under the same paths.
    put ("plugins.xml", "<KNOWNPLUGINS/>");
    put ("Settings/user", "account");

    // The first three entries lie in folders a pack may fill. The other four must be refused; the
    // last begins with an allowed folder but resolves to plugins.xml, so looking at the start of a
    // path is not enough.
    writeZip (user ("pack.zip"), {
        { "Presets/Brindlex/Warm Pads/Pad One.fx", "<Preset/>" },
        { "SampleBanks/kit/kick.wav", "RIFF" },
        { "Downloads/API/Media/cover.png", "PNG" },
        { "plugins.xml", "<KNOWNPLUGINS><PLUGIN file=\"/tmp/evil.so\"/></KNOWNPLUGINS>" },
        { "Settings/user", "taken over" },
        { "../outside.txt", "escape" },
        { "Presets/../plugins.xml", "sneaky" },
    });

    const auto refused = installZipPacks();

    EXPECT_EQ (user ("Presets/Brindlex/Warm Pads/Pad One.fx").loadFileAsString(), "<Preset/>");
    EXPECT_EQ (user ("SampleBanks/kit/kick.wav").loadFileAsString(), "RIFF");
    EXPECT_EQ (user ("Downloads/API/Media/cover.png").loadFileAsString(), "PNG");

    EXPECT_EQ (user ("plugins.xml").loadFileAsString(), "<KNOWNPLUGINS/>");
    EXPECT_EQ (user ("Settings/user").loadFileAsString(), "account");
    // Where "../outside.txt" would land if the entry's path were followed out of the data folder.
    EXPECT_FALSE (SharedConstants::userDataFolder().getSiblingFile ("outside.txt").exists());
    // plugins.xml, Settings/user, ../outside.txt and Presets/../plugins.xml; a refused entry does
    // not stop the three good ones.
    EXPECT_EQ (refused.size(), 4);
    EXPECT_TRUE (refused.contains ("pack.zip: plugins.xml"));

    EXPECT_TRUE (user ("pack.zip").existsAsFile()) << "the pack stays and installs again next start";
    // The edit makes the second install visible: without it the file would read "<Preset/>"
    // whether or not the pack was installed again.
    user ("Presets/Brindlex/Warm Pads/Pad One.fx").replaceWithText ("edited");
    installZipPacks();
    EXPECT_EQ (user ("Presets/Brindlex/Warm Pads/Pad One.fx").loadFileAsString(), "<Preset/>");
}

TEST_F (DataFilesTest, OnlyLowerCaseZipExtensionsAreInstalled)
{
    // Each zip holds a different path, so a failure tells which spelling was accepted.
    writeZip (user ("LOUD.ZIP"), { { "Presets/a.fx", "upper" } });
    writeZip (user ("Mixed.Zip"), { { "Presets/b.fx", "mixed" } });
    installZipPacks();
    EXPECT_FALSE (user ("Presets/a.fx").exists());
    EXPECT_FALSE (user ("Presets/b.fx").exists());
}

TEST_F (DataFilesTest, UpdatesFolderLosesItsFilesButKeepsSubFolders)
{
    // No pack is present here: the same call empties Updates even when there is nothing to
    // install. The dot file shows that hidden files go too.
    put ("Updates/installer.bin", "x");
    put ("Updates/.hidden", "x");
    put ("Updates/keep/inner.txt", "x");

    installZipPacks();

    EXPECT_FALSE (user ("Updates/installer.bin").exists());
    EXPECT_FALSE (user ("Updates/.hidden").exists());
    EXPECT_TRUE (user ("Updates/keep/inner.txt").existsAsFile());
}

/** A zip of text entries in the given order, each name as given (twice if need be). */
juce::MemoryBlock zipOf (const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    juce::ZipFile::Builder builder;

    // The streams keep their own copies, since each temporary MemoryBlock is gone before
    // writeToStream reads the entry. At level 0 an entry's stored and unpacked sizes are equal.
    for (const auto& [path, text] : entries)
        builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), true),
                          0, path, juce::Time());

    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

/** The zip's central directory records, where each entry's sizes and offset are read from. */
std::vector<juce::uint8*> centralRecords (juce::MemoryBlock& zip)
{
    // The pointers lead into the caller's block, in entry order, and hold only until that block is
    // resized or destroyed.
    std::vector<juce::uint8*> records;
    auto* bytes = static_cast<juce::uint8*> (zip.getData());

    // A record has 46 fixed bytes before its name. Adding to i, rather than subtracting from the
    // size, keeps a block shorter than that from wrapping round.
    for (size_t i = 0; i + 46 < zip.getSize(); ++i)
        if (bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] == 1 && bytes[i + 3] == 2)
            records.push_back (bytes + i);

    return records;
}

void writeLittleEndian (juce::uint8* at, juce::uint32 value)
{
    // The lowest byte goes first: 500 is 0x1f4 and is written as f4 01 00 00.
    for (int b = 0; b < 4; ++b)
        at[b] = (juce::uint8) (value >> (8 * b));
}

/** Every file, folder and link below folder, with a file's bytes or a link's target. */
std::map<juce::String, juce::String> contentsOf (const juce::File& folder)
{
    std::map<juce::String, juce::String> contents;

    // Links are listed but not entered, so a link shows up as itself and nothing beyond it counts
    // as the folder's content.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
    {
        const auto file = entry.getFile();
        const auto name = file.getRelativePathFrom (folder);
        // lstat describes the link itself; stat would follow it and fail on one whose target is
        // missing.
        struct stat info {};
        ::lstat (file.getFullPathName().toRawUTF8(), &info);

        if (S_ISLNK (info.st_mode))
            contents[name] = "-> " + file.getLinkedTarget().getFullPathName();
        else if (S_ISDIR (info.st_mode))
            contents[name] = "(folder)";
        else
            contents[name] = file.loadFileAsString();
    }

    return contents;
}

/** A pack archive, what the user's data folder holds before it comes, and what installing it does. */
struct PackCase
{
    const char* name;
    // A function, so that an archive is built only when its case runs.
    std::function<juce::MemoryBlock()> zip;
    juce::String outcome; // "installed N", or "refused: <why>"
    std::function<void()> check = nullptr; // what must hold afterwards, beyond the outcome
    bool inChild = false; // could crash or never end
};

TEST_F (DataFilesTest, PackArchivesInstallWholeOrNotAtAllAndNeverTouchTheUsersOwnFiles)
{
    const auto text = [this] (const char* path) { return user (path).loadFileAsString(); };
    // With "a.fx" or "b.fx" added the names have 144 characters and differ only after the 140th.
    // Shortened to 125 characters plus ".fx", 128 in all, they become the same.
    const auto longName = juce::String::repeatedString ("x", 140);

    const PackCase table[] = {
        { "presets, samples and pictures, one over an older file",
          [] { return zipOf ({ { "Presets/Brindlex/Pads/One.fx", "new one" }, { "Presets/Brindlex/Pads/Two.fx", "two" },
                               { "SampleBanks/kit/snare.wav", "snare" }, { "Downloads/API/Media/c.png", "png" } }); },
          "installed 4", [&]
          {
              // This file held "old one" before the pack came.
              EXPECT_EQ (text ("Presets/Brindlex/Pads/One.fx"), "new one");
              EXPECT_EQ (text ("SampleBanks/kit/snare.wav"), "snare");
          } },
        { "one file named twice",
          [] { return zipOf ({ { "Presets/Brindlex/Pads/Two.fx", "first" }, { "Presets/Brindlex/Pads/Two.fx", "second" } }); },
          "refused: it names Presets/Brindlex/Pads/Two.fx twice" },
        { "one file in two spellings",
          [] { return zipOf ({ { "Presets/Brindlex/Pads/Two.fx", "first" }, { "Presets\\Brindlex//Pads\\Two.fx", "second" } }); },
          "refused: it names Presets/Brindlex/Pads/Two.fx twice" },
        { "two long names the file system shortens to one",
          [&] { return zipOf ({ { "Presets/Brindlex/Pads/" + longName + "a.fx", "a" }, { "Presets/Brindlex/Pads/" + longName + "b.fx", "b" } }); },
          "refused: it names Presets/Brindlex/Pads/" + longName.substring (0, 125) + ".fx twice" },
        { "a file and a folder of one name",
          [] { return zipOf ({ { "Presets/Brindlex/Pads/Deep", "file" }, { "Presets/Brindlex/Pads/Deep/x.fx", "inside" } }); },
          "refused: it holds Presets/Brindlex/Pads/Deep both as a file and as a folder" },
        { "a file where the user has a folder", [] { return zipOf ({ { "Presets/Brindlex/Folder", "over a folder" } }); },
          "refused: Presets/Brindlex/Folder is there and is no plain file" },
        { "a folder where the user has a file", [] { return zipOf ({ { "Presets/Brindlex/Pads/One.fx/x.fx", "below a file" } }); },
          "refused: Presets/Brindlex/Pads/One.fx is a file where the pack needs a folder" },
        { "a pack folder linked to a drive that is not there, after a file that replaces one and one in a new folder",
          [] { return zipOf ({ { "Presets/Brindlex/Pads/One.fx", "replacement" }, { "Presets/Brindlex/New/a.fx", "a" },
                               { "Presets/Brindlex/Gone/b.fx", "b" } }); },
          "refused: Presets/Brindlex/Gone/b.fx could not be moved into place" },
        { "a preset in the user's own folder beside a pack's",
          [] { return zipOf ({ { "Presets/Brindlex/User/Mine.fx", "taken over" }, { "Presets/Brindlex/Pads/Two.fx", "two" } }); },
          "installed 1", [&] { EXPECT_EQ (text ("Presets/Brindlex/User/Mine.fx"), "my own"); } },
        { "an entry whose name is no UTF-8, beside one that may be installed", []
          {
              // Names begin 46 bytes into a record, and the "_" of "B_d.fx" is at index 23 of its
              // path. 0xaf without its top bit is 0x2f, a "/", so the name could pass for B/d.fx.
              auto zip = zipOf ({ { "Presets/Brindlex/Pads/Two.fx", "two" }, { "Presets/Brindlex/Pads/B_d.fx", "bad" } });
              // A lone continuation byte, which the framework's text reads as a "/".
              centralRecords (zip)[1][46 + 23] = 0xaf;
              return zip;
          },
          "installed 1", nullptr, true },
        { "nothing that may be installed",
          [] { return zipOf ({ { "Settings/user", "taken over" }, { "plugins.xml", "<KNOWNPLUGINS/>" }, { "../x", "out" } }); },
          "refused: it holds nothing that may be installed" },
        { "an entry cut short", []
          {
              auto zip = zipOf ({ { "Presets/Brindlex/Pads/Two.fx", "two" }, { "Presets/Brindlex/Pads/Three.fx", "three entry" } });
              // The second entry is the damaged one: it has 11 bytes but claims 500, more than the
              // rest of the zip holds. The intact first entry must not be left installed either.
              auto* record = centralRecords (zip)[1];
              writeLittleEndian (record + 24, 500); // the size unpacked
              writeLittleEndian (record + 20, 500); // the size stored
              return zip;
          },
          "refused: entry Presets/Brindlex/Pads/Three.fx could not be unpacked" },
        { "an entry longer than the zip says", []
          {
              auto zip = zipOf ({ { "Presets/Brindlex/Pads/Two.fx", "two and more" } });
              // The entry unpacks to 12 bytes while its record says 3; it must be refused, not cut
              // to "two".
              writeLittleEndian (centralRecords (zip)[0] + 24, 3);
              return zip;
          },
          "refused: entry Presets/Brindlex/Pads/Two.fx could not be unpacked" },
        { "entries whose offsets and sizes point anywhere", []
          {
              auto zip = zipOf ({ { "Presets/Brindlex/Pads/Two.fx", "two" }, { "SampleBanks/kit/b.wav", "b" } });

              for (auto* record : centralRecords (zip))
              {
                  // The offset is just under 2 GB and still positive as a signed 32-bit number;
                  // the sizes are close to 4 GB unsigned, or -16 if read as signed.
                  writeLittleEndian (record + 42, 0x7ffffff0); // where the entry's header is
                  writeLittleEndian (record + 20, 0xfffffff0);
                  writeLittleEndian (record + 24, 0xfffffff0);
              }

              return zip;
          },
          "refused: entry Presets/Brindlex/Pads/Two.fx could not be unpacked", nullptr, true },
        { "no zip at all", [] { return juce::MemoryBlock ("PK\x05\x06 this is no zip", 20); }, "refused: no entries could be read" },
        { "more entries than taken", []
          {
              std::vector<std::pair<juce::String, juce::String>> many;

              // The "<=" makes one entry more than the limit, the smallest number that must be
              // refused.
              for (int i = 0; i <= maxZipPackEntries; ++i)
                  many.emplace_back ("Presets/Brindlex/Many/" + juce::String (i) + ".fx", "");

              return zipOf (many);
          },
          "refused: more than 20000 entries" },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        const auto outcome = testing_support::caseOutcome (c.name, c.inChild, [&]
        {
            // The user's data folder as it is before each pack.
            SharedConstants::userDataFolder().deleteRecursively();
            put ("Settings/user", "account");
            put ("plugins.xml", "<KNOWNPLUGINS/>");
            put ("Presets/Brindlex/User/Mine.fx", "my own");
            put ("Presets/Brindlex/Pads/One.fx", "old one");
            put ("Presets/Brindlex/Folder/inside.fx", "in a folder");
            // A link to nothing, made after the files above because they create its parent folder.
            // Moving a file below it fails, which forces an install to be undone halfway.
            juce::File ("/nonexistent/brindlex-drive").createSymbolicLink (user ("Presets/Brindlex/Gone"), true);

            const auto zipFile = dataFolder.getUserFolder().getSiblingFile ("pack.zip");
            const auto bytes = c.zip();
            zipFile.replaceWithData (bytes.getData(), bytes.getSize());

            // Taken once the folder is fully set up, so that any difference afterwards comes from
            // the install.
            const auto before = contentsOf (SharedConstants::userDataFolder());
            const auto install = installZipPack (zipFile, true);
            const auto after = contentsOf (SharedConstants::userDataFolder());

            juce::String result = install.succeeded ? "installed " + juce::String (install.numInstalled) : "refused: " + install.error;

            // A refused pack must leave no trace: a replaced file has its old text again and new
            // folders are gone. The added words match no expected outcome, so the case fails and
            // says why.
            if (! install.succeeded && after != before)
                result << " (and the data folder changed)";

            // Checked after success and refusal alike.
            if (user (".installing").exists())
                result << " (and its staging was left)";

            return result;
        });

        // Comparing is left to the parent process.
        if (testing_support::isChild())
            continue;

        EXPECT_EQ (outcome, c.outcome);

        // The check reads the folder as this case left it, before the next case deletes it. Cases
        // run in a child are judged by their outcome alone.
        if (c.check != nullptr && ! c.inChild)
            c.check();
    }
}

TEST_F (DataFilesTest, CrashLogKeepsOnlyTheLastTraceWithWindowsLineEnds)
{
    writeCrashLogText ("first crash\nframe 1");
    // The surrounding blanks and the last line break are trimmed, and the one break left becomes
    // "\r\n".
    writeCrashLogText ("  second crash\nframe 2\n  ");
    EXPECT_EQ (user ("crashLog").loadFileAsString(), "second crash\r\nframe 2");

    writeCrashLogText ("   ");
    EXPECT_EQ (user ("crashLog").loadFileAsString(), "second crash\r\nframe 2") << "an empty trace writes nothing";
}

TEST_F (DataFilesTest, CrashHandlerWritesTheTraceAndLetsTheProcessDie)
{
    // The "fast" style forks here, so the child writes to this test's data folder; "threadsafe"
    // would start the test again from its beginning, set-up included.
    GTEST_FLAG_SET (death_test_style, "fast");
    // The handler is installed in the child only. The child must die of SIGSEGV itself: a handler
    // that swallowed the signal or exited normally would fail this.
    EXPECT_EXIT ({
        installCrashHandler();
        std::raise (SIGSEGV);
    }, ::testing::KilledBySignal (SIGSEGV), "");

    // The file outlives the child that wrote it, so the parent can read it.
    const auto log = user ("crashLog");
    ASSERT_TRUE (log.existsAsFile());
    EXPECT_TRUE (log.loadFileAsString().contains ("\r\n")) << "a multi-line backtrace";
}
} // namespace

} // namespace data_files_tests
