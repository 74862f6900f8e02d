#include "base/DataFiles.h"
#include "base/SharedConstants.h"
#include "support/TempDataFolder.h"

#include <csignal>
#include <gtest/gtest.h>

namespace
{
class DataFilesTest : public testing_support::TempDataFolderTest
{
protected:
    static void writeZip (const juce::File& zip, std::initializer_list<std::pair<const char*, const char*>> entries)
    {
        juce::ZipFile::Builder builder;

        for (const auto& [path, text] : entries)
            builder.addEntry (new juce::MemoryInputStream (text, std::strlen (text), true), 0, path, juce::Time::getCurrentTime());

        zip.deleteFile();
        juce::FileOutputStream out (zip);
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    }

    juce::File user (const char* path) const { return SharedConstants::userDataFolder().getChildFile (path); }

    void put (const char* path, const char* text) const
    {
        user (path).getParentDirectory().createDirectory();
        ASSERT_TRUE (user (path).replaceWithText (text));
    }
};

TEST_F (DataFilesTest, ZipPacksInstallContentAndRefuseEverythingElse)
{
    put ("plugins.xml", "<KNOWNPLUGINS/>");
    put ("Settings/user", "account");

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
    EXPECT_FALSE (SharedConstants::userDataFolder().getSiblingFile ("outside.txt").exists());
    EXPECT_EQ (refused.size(), 4);
    EXPECT_TRUE (refused.contains ("pack.zip: plugins.xml"));

    EXPECT_TRUE (user ("pack.zip").existsAsFile()) << "the pack stays and installs again next start";
    user ("Presets/Brindlex/Warm Pads/Pad One.fx").replaceWithText ("edited");
    installZipPacks();
    EXPECT_EQ (user ("Presets/Brindlex/Warm Pads/Pad One.fx").loadFileAsString(), "<Preset/>");
}

TEST_F (DataFilesTest, OnlyLowerCaseZipExtensionsAreInstalled)
{
    writeZip (user ("LOUD.ZIP"), { { "Presets/a.fx", "upper" } });
    writeZip (user ("Mixed.Zip"), { { "Presets/b.fx", "mixed" } });
    installZipPacks();
    EXPECT_FALSE (user ("Presets/a.fx").exists());
    EXPECT_FALSE (user ("Presets/b.fx").exists());
}

TEST_F (DataFilesTest, UpdatesFolderLosesItsFilesButKeepsSubFolders)
{
    put ("Updates/installer.bin", "x");
    put ("Updates/.hidden", "x");
    put ("Updates/keep/inner.txt", "x");

    installZipPacks();

    EXPECT_FALSE (user ("Updates/installer.bin").exists());
    EXPECT_FALSE (user ("Updates/.hidden").exists());
    EXPECT_TRUE (user ("Updates/keep/inner.txt").existsAsFile());
}

TEST_F (DataFilesTest, CrashLogKeepsOnlyTheLastTraceWithWindowsLineEnds)
{
    writeCrashLogText ("first crash\nframe 1");
    writeCrashLogText ("  second crash\nframe 2\n  ");
    EXPECT_EQ (user ("crashLog").loadFileAsString(), "second crash\r\nframe 2");

    writeCrashLogText ("   ");
    EXPECT_EQ (user ("crashLog").loadFileAsString(), "second crash\r\nframe 2") << "an empty trace writes nothing";
}

TEST_F (DataFilesTest, CrashHandlerWritesTheTraceAndLetsTheProcessDie)
{
    GTEST_FLAG_SET (death_test_style, "fast");
    EXPECT_EXIT ({
        installCrashHandler();
        std::raise (SIGSEGV);
    }, ::testing::KilledBySignal (SIGSEGV), "");

    const auto log = user ("crashLog");
    ASSERT_TRUE (log.existsAsFile());
    EXPECT_TRUE (log.loadFileAsString().contains ("\r\n")) << "a multi-line backtrace";
}
} // namespace
