/*
 * Checks how the update panel compares versions, names and removes installer files, and paces its
 * requests. Most tests prepare installed versions in the shared user data, files in the updates
 * folder and a server reply, then create a panel and run the message loop until its rows appear.
 * That order matters, because the panel cleans old installers and starts checking as soon as it is
 * constructed. Tests that depend on time hand the panel a clock of their own instead of waiting.
 */
#include "AccountTestSupport.h"

#include "base/SharedConstants.h"
#include "ui/account/UpdatePanel.h"

namespace update_panel_tests
{
namespace
{
using namespace account_testing;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;
using State = UpdatePanel::RowState;

// A margin of 20 on both sides leaves 460 of 500, so a column is 115 wide and its cell 113, with a
// gap of 2. Column 3 therefore starts at 365, where the row test expects the action buttons.
TEST (UpdateColumns, FourColumnsShareTheWidthLessTheMargins)
{
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ (UpdatePanel::columnX (column, 500), 20 + 115 * column);

    EXPECT_EQ (UpdatePanel::cellWidth (500), 113);
}

// No single reading of the parts satisfies this table. Whole numbers would rank 1.50 above 1.5 and
// make 1.05 equal to 1.5, while decimal fractions would put 1.2.10 below 1.2.9. A missing part
// counts as zero, so 3 equals 3.0 and an empty version equals 0.
TEST (UpdateVersions, VersionsCompareByTheirPartsNotAsFloats)
{
    struct Case
    {
        const char *a, *b;
        int sign;
    };

    for (const auto& c : { Case { "1.5", "1.50", 0 }, Case { "9.33", "9.33", 0 }, Case { "2.1", "2.0", 1 }, Case { "1.4", "1.5", -1 },
                           Case { "2", "1.99", 1 }, Case { "1.05", "1.5", -1 }, Case { "1.2.10", "1.2.9", 1 }, Case { "", "0", 0 },
                           Case { "3.0", "3", 0 } })
    {
        const auto order = UpdatePanel::compareVersions (c.a, c.b);
        // Reduces the result to -1, 0 or 1, so the comparison is free to return a value of another
        // size.
        EXPECT_EQ ((order > 0) - (order < 0), c.sign) << c.a << " vs " << c.b;
    }
}

class UpdatePanelTest : public AccountTest
{
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        updates = SharedConstants::updatesFolder();
        // Tests write into this folder before a panel exists. A fatal failure here keeps the test
        // body from running.
        ASSERT_TRUE (updates.createDirectory());
    }

    /** A reply row as the service sends it. */
    static juce::String title (const juce::String& product, const juce::String& version, const juce::String& download)
    {
        // The values are joined without escaping, so they must not contain quotes or backslashes.
        return "{\"product\":\"" + product + "\",\"version\":\"" + version + "\",\"download\":\"" + download + "\"}";
    }

    // The key becomes the type of a child tree, so it must be a valid identifier. That is why the
    // title "Beta_2!" in a reply is matched by the key "Beta_2". The version may be a number or a
    // string, and both forms are used below.
    void installed (const juce::String& key, const juce::var& version)
    {
        shared->getUserData().appendChild (juce::ValueTree (key).setProperty ("version", version, nullptr), nullptr);
    }

    juce::File updates;
};

// The six rows cover the cases in order: equal though written differently (1.5 and 1.50), equal
// with a cleaned title, installed newer than offered (2.1 over 2.0), installed older (1.4 under
// 1.5), not installed but with its installer in the folder, and neither installed nor downloaded.
// For Epsilon the file is found as eps-setup.exe, without the link's query.
TEST_F (UpdatePanelTest, RowStatesFollowTheInstalledAndAvailableVersions)
{
    installed ("Alpha", 1.5);
    installed ("Beta_2", 9.33);
    installed ("Gamma", "2.1");
    installed ("Delta", 1.4);
    ASSERT_TRUE (updates.getChildFile ("alpha.pkg").replaceWithText ("old installer"));
    ASSERT_TRUE (updates.getChildFile ("eps-setup.exe").replaceWithText ("installer"));

    server.setJson ("updates/get_all_current_versions/",
                    "[" + title ("Alpha", "1.50", "https://dl.example.test/get/alpha.pkg") + ","
                        + title ("Beta_2!", "9.33", "https://dl.example.test/get/beta.pkg") + ","
                        + title ("Gamma", "2.0", "https://dl.example.test/get/gamma.pkg") + ","
                        + title ("Delta", "1.5", "https://dl.example.test/get/delta.pkg") + ","
                        + title ("Epsilon", "1.0", "https://dl.example.test/get/eps-setup.exe?x=1") + ","
                        + title ("Zeta", "1.0", "https://dl.example.test/get/zeta.pkg") + "]");

    UpdatePanel panel (shared->getUserData());
    EXPECT_TRUE (panel.isChecking());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.getNumRows() == 6; }));

    struct Expected
    {
        State state;
        const char* text;
        bool enabled;
    };

    const Expected expected[] { { State::upToDate, "Up To Date", false }, { State::upToDate, "Up To Date", false },
                                { State::upToDate, "Up To Date", false }, { State::getUpdate, "Get Update", true },
                                { State::install, "Install", true },      { State::download, "Download", true } };

    for (int row = 0; row < 6; ++row)
    {
        EXPECT_EQ (panel.getRowState (row), expected[row].state) << row;
        EXPECT_EQ (panel.getActionButton (row)->getButtonText(), expected[row].text) << row;
        EXPECT_EQ (panel.getActionButton (row)->isEnabled(), expected[row].enabled) << row;
        EXPECT_EQ (panel.getActionButton (row)->getBounds(), juce::Rectangle<int> (365, 34 + 22 * row, 113, 20)) << row;
    }

    EXPECT_EQ (panel.getActionButton (3)->findColour (juce::TextButton::buttonColourId), juce::Colour (0xff008000));
    EXPECT_EQ (panel.getActionButton (5)->findColour (juce::TextButton::buttonColourId), juce::Colour (0xffffa500));
    EXPECT_FALSE (updates.getChildFile ("alpha.pkg").exists()) << "an up-to-date title's installer goes";
    EXPECT_TRUE (updates.getChildFile ("eps-setup.exe").exists());

    // The click is posted, so the page shows up only after the loop has run. An update leads to
    // the title's product page, not to the download link from the reply.
    panel.getActionButton (3)->triggerClick();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! browser.pages().empty(); }));
    ASSERT_EQ (browser.pages().size(), 1u);
    EXPECT_EQ (browser.pages()[0].toString (false), "https://www.quillmarsh-software.com/products/Delta");
}

TEST_F (UpdatePanelTest, InstallerNamesStayInsideTheFolderAndNoFolderIsDeleted)
{
    EXPECT_EQ (UpdatePanel::getInstallerFile ("https://dl.example.test/get/setup.exe?v=2"), updates.getChildFile ("setup.exe"));

    // Escapes are decoded before the name is judged: a%2F.. becomes a/.., %2E%2E becomes .. and
    // %5C becomes a backslash. Such names, and empty ones, must give no file at all.
    for (const auto* address : { "https://dl.example.test/get/..", "https://dl.example.test/get/a%2F..", "https://dl.example.test/get/%2E%2E",
                                 "https://dl.example.test/get/", "https://dl.example.test/get/..%5C..%5Cx", "" })
        EXPECT_FALSE (UpdatePanel::getInstallerFile (address).has_value()) << address;

    const auto folderInPlace = updates.getChildFile ("tool.exe");
    // Creating keep.txt also creates tool.exe as a folder around it, so an acceptable installer
    // name now belongs to a directory and must be turned down.
    ASSERT_TRUE (folderInPlace.getChildFile ("keep.txt").create().wasOk());
    EXPECT_FALSE (UpdatePanel::getInstallerFile ("https://dl.example.test/get/tool.exe").has_value());

    // Up-to-date titles whose links name the folder above or a folder: nothing goes.
    installed ("Up", "1.0");
    installed ("Tool", "1.0");
    installed ("Nested", "1.0");
    server.setJson ("updates/get_all_current_versions/",
                    "[" + title ("Up", "1.0", "https://dl.example.test/get/..") + "," + title ("Tool", "1.0", "https://dl.example.test/get/tool.exe")
                        + "," + title ("Nested", "1.0", "https://dl.example.test/get/a%2F..") + "]");

    UpdatePanel panel (shared->getUserData());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.getNumRows() == 3; }));
    EXPECT_TRUE (folderInPlace.getChildFile ("keep.txt").existsAsFile());
    EXPECT_TRUE (updates.isDirectory());
    EXPECT_TRUE (SharedConstants::userDataFolder().isDirectory());
}

// The files are 4 and 2 days old, on either side of the limit, and one old installer lies in a
// subfolder to show that the search goes down. The checks follow construction directly, without a
// message loop, so the cleaning has to happen in the constructor.
TEST_F (UpdatePanelTest, InstallersOlderThanThreeDaysGoWhenThePanelOpens)
{
    const auto now = juce::Time::getCurrentTime();
    const auto aged = [&] (const juce::File& file, int days)
    {
        EXPECT_TRUE (file.create().wasOk());
        EXPECT_TRUE (file.setLastModificationTime (now - juce::RelativeTime::days (days)));
        return file;
    };

    const auto oldExe = aged (updates.getChildFile ("old.exe"), 4);
    const auto oldPkg = aged (updates.getChildFile ("sub").getChildFile ("old.pkg"), 4);
    const auto newExe = aged (updates.getChildFile ("new.exe"), 2);
    const auto notes = aged (updates.getChildFile ("notes.txt"), 4);

    UpdatePanel panel (shared->getUserData(), [now] { return now; });

    EXPECT_FALSE (oldExe.exists());
    EXPECT_FALSE (oldPkg.exists());
    EXPECT_TRUE (newExe.existsAsFile());
    EXPECT_TRUE (notes.existsAsFile()) << "only installers are cleaned up";
}

TEST_F (UpdatePanelTest, ThirtyTitlesGrowThePanel)
{
    juce::StringArray titles;

    for (int i = 0; i < 30; ++i)
        titles.add (title ("Title" + juce::String (i), "1.0", "https://dl.example.test/get/t" + juce::String (i) + ".pkg"));

    server.setJson ("updates/get_all_current_versions/", "[" + titles.joinIntoString (",") + "]");
    UpdatePanel panel (shared->getUserData());
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 500, 550));

    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.getNumRows() == 30; }));
    // The first row starts at 34, rows are 22 apart and 45 remain below: 34 + 660 + 45 = 739, more
    // than the initial 550.
    EXPECT_EQ (panel.getHeight(), 34 + 30 * 22 + 45);
}

TEST_F (UpdatePanelTest, AFailingServiceIsAskedLessAndLessOften)
{
    server.setJson ("updates/get_all_current_versions/", "{}", 500);
    auto now = juce::Time::getCurrentTime();
    const auto start = now;
    // The clock is captured by reference, so advancing the local variable moves the panel's time.
    // The test calls tick itself and gets through ten seconds without waiting for them.
    UpdatePanel panel (shared->getUserData(), [&now] { return now; });

    // Ten seconds of timer steps; each reply arrives before the next step.
    while (now - start < juce::RelativeTime::seconds (10.0))
    {
        panel.tick();
        // Letting the reply arrive while the clock stands still keeps the server's real delay out
        // of the count.
        runMessageLoopUntil ([&] { return ! panel.isAwaitingReply(); });
        now = now + juce::RelativeTime::milliseconds (UpdatePanel::frameMs);
    }

    EXPECT_GE (server.getNumRequests(), 3) << "it keeps asking";
    EXPECT_LE (server.getNumRequests(), 6);
    EXPECT_TRUE (panel.isChecking());
}

TEST_F (UpdatePanelTest, TheTimerRunsOnlyWhileCheckingOnlineShows)
{
    // The delay of 300 ms keeps the panel checking while its visibility is switched; an instant
    // reply could stop the timer too early.
    StandInServer::Reply slow;
    const auto json = "[" + title ("Alpha", "1.0", "https://dl.example.test/a.pkg") + "]";
    slow.body.append (json.toRawUTF8(), json.getNumBytesAsUTF8());
    slow.delayMs = 300;
    server.setReply ("updates/get_all_current_versions/", slow);

    // Declared before the panel so that it is destroyed after it; the panel is a child the window
    // does not own.
    juce::Component window;
    window.setSize (500, 400);
    UpdatePanel panel (shared->getUserData());
    panel.setBounds (0, 0, 500, 300);
    EXPECT_FALSE (panel.isAnimating()) << "nothing on screen yet";

    window.addAndMakeVisible (panel);
    window.addToDesktop (0);
    window.setVisible (true);
    EXPECT_TRUE (panel.isChecking());
    EXPECT_TRUE (panel.isAnimating()) << "checking and showing";

    panel.setVisible (false);
    EXPECT_FALSE (panel.isAnimating()) << "hidden";
    panel.setVisible (true);
    EXPECT_TRUE (panel.isAnimating());

    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.getNumRows() == 1; }));
    EXPECT_FALSE (panel.isAnimating()) << "the list arrived";
    // Once the rows are there, a further 300 ms of running loop must not bring another request.
    const auto requests = server.getNumRequests();
    runMessageLoopFor (300);
    EXPECT_EQ (server.getNumRequests(), requests);
}
} // namespace

} // namespace update_panel_tests
