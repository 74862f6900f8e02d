#include "PanelTestSupport.h"
#include "processor/WebExchange.h"

#include "effects/space/ImpulseFixtures.h"
#include "online/OnlineTestFixture.h"
#include "support/DisplayMessageRecorder.h"

#include "base/ProductConfig.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "effects/space/ImpulseResponseFiles.h"
#include "effects/space/MirelockProcessor.h"
#include "parameters/MySharedData.h"
#include "ui/effects/MirelockPictures.h"
#include "ui/effects/MirelockUI.h"
#include "ui/effects/PanelFileChoice.h"

#include <gtest/gtest.h>

#include <cmath>

namespace mirelock_panel_tests
{
// The Mirelock panel: its layout and fold-outs, the files it takes, where its
// picture comes from (and where it never reads), its overlays, and a response
// loaded through it heard through the effect.
namespace
{
using namespace panel_testing;
using M = MirelockProcessor;
// The files written here, the shared transport and the processing use this one rate, so a loaded
// response can be compared with the output sample by sample.
constexpr double rate = 48000.0;
constexpr int block = 512;

juce::MemoryBlock pngData (int w, int h, juce::Colour colour)
{
    // The image is created without clearing its memory, so the fill on the next line has to cover
    // all of it before it is encoded.
    juce::Image image (juce::Image::RGB, w, h, false);
    image.clear (image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

// Returns the file whether or not the write succeeded, so that a call can stand directly inside a
// table row.
juce::File writeFile (const juce::File& file, const juce::MemoryBlock& data)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

juce::File writePng (const juce::File& file, int w, int h, juce::Colour colour = juce::Colours::teal)
{
    return writeFile (file, pngData (w, h, colour));
}

/** Writes samples as a one-channel file of format (WAV, AIFF, FLAC) at rate. */
bool writeAudio (juce::AudioFormat& format, const juce::File& file, const std::vector<float>& samples)
{
    file.getParentDirectory().createDirectory();
    // A JUCE file output stream appends to a file that already exists, so an old one has to go
    // first or its bytes would stay in front of the new header.
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    // The writer takes over the stream only if it is created. Passing get() leaves the stream with
    // this function for the failure return below.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 1, 24, {}, 0));

    if (writer == nullptr)
        return false;

    // From here the writer deletes the stream. Releasing it earlier would leak it on failure, and
    // not releasing it would free it twice.
    stream.release();
    juce::AudioBuffer<float> buffer (1, (int) samples.size());
    buffer.copyFrom (0, 0, samples.data(), (int) samples.size());
    // The writer is destroyed on return, which finishes the header and closes the file, so callers
    // can load it at once.
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

/** The largest gap between the ticks of a fast timer: how long the message thread was held. */
class MessageThreadWatch : private juce::Timer
{
public:
    // JUCE runs timer callbacks on the message thread, so anything that blocks the thread delays
    // the next tick and widens the gap.
    MessageThreadWatch() { startTimer (5); }
    ~MessageThreadWatch() override { stopTimer(); }
    double longestGapMs() const noexcept { return longest; }

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        // Zero means no tick has come yet; without this check the first gap would be the whole
        // counter value. Ticks at 1000, 1005 and 1305 give a longest gap of 300. A hold is counted
        // only when the next tick arrives, so the loop must run a little after it.
        if (last > 0.0)
            longest = juce::jmax (longest, now - last);

        last = now;
    }

    double last = 0.0, longest = 0.0;
};

bool hasPixelNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour wanted, int tolerance)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);

            // Each channel is judged by itself and alpha is ignored. For 0xffff8c00 with a
            // tolerance of 40, red may be 215 to 255, green 100 to 180 and blue 0 to 40. The
            // channel values widen to int, so differences below zero are handled.
            if (std::abs (c.getRed() - wanted.getRed()) <= tolerance && std::abs (c.getGreen() - wanted.getGreen()) <= tolerance
                && std::abs (c.getBlue() - wanted.getBlue()) <= tolerance)
                return true;
        }

    return false;
}

/** A clip-information reply with a thumbnail link, escaped as JSON. */
juce::String clipInfo (int id, const juce::String& link)
{
    // The object is reference-counted: the var built on the return line takes hold of it and frees
    // it when that line ends.
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("id", id);
    reply->setProperty ("thumb_link", link);
    return juce::JSON::toString (juce::var (reply), true);
}

double rmsOf (const juce::AudioBuffer<float>& b)
{
    // Only the first channel is measured.
    return b.getRMSLevel (0, 0, b.getNumSamples());
}
} // namespace

class MirelockPanelTest : public online_testing::OnlineTest
{
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();
        // Names the single developer account. A test becomes a developer by signing in with it,
        // and every other account is an ordinary user.
        ProductConfig::set (ProductConfig::Keys::developerEmails, "dev@quill.test");
        // The debug switch lives in the shared data, not in the fixture, so it is set here and
        // cleared again in TearDown.
        shared->showDebug = false;
        // A processor points the web clients' user at the shared user data: sign in after it.
        mirelock = std::make_unique<M>();
        signIn ("user@quill.test", 5);
    }

    void TearDown() override
    {
        // The processor goes first, while the shared data and the server it works with are still
        // up.
        mirelock.reset();
        // The sign-in is stored in shared data too, so it is undone by hand; otherwise a later
        // test could start signed in.
        auto user = shared->getUserData();
        user.removeProperty ("email", nullptr);
        user.removeProperty ("id", nullptr);
        shared->showDebug = false;
        ProductConfig::set (ProductConfig::Keys::developerEmails, {});
        OnlineTest::TearDown();
    }

    // The panel gets a plain pointer, so it must be destroyed before mirelock is reset or
    // reassigned.
    std::unique_ptr<MirelockUI> makePanel() { return std::make_unique<MirelockUI> (mirelock.get()); }

    /** Gives the preset an asset (as a downloaded preset has) and a name. */
    void giveAsset (int id, const juce::String& presetName)
    {
        auto meta = mirelock->getMetaTree();
        meta.getOrCreateChildWithName ("asset", nullptr).setProperty ("id", id, nullptr);
        meta.setProperty ("preset_name", presetName, nullptr);
        // The preset's own id differs from the asset's (942 for asset 42), so a request that sent
        // the wrong one of the two would show.
        meta.setProperty ("id", 900 + id, nullptr);
    }

    juce::String linkFor (const juce::String& path) const { return server.getBaseUrl() + path; }
    // The parent of the user folder. It holds both the files a user picks from elsewhere and the
    // bait files that must not be read.
    juce::File outsideFolder() const { return dataFolder.getUserFolder().getParentDirectory(); }

    // The server's list grows through the whole test, so tests that loop compare this with a count
    // taken earlier.
    int clipInfoRequests() const { return (int) server.getRequests ("clip/get_audio_info/").size(); }

    // These members are built before SetUp runs, so the style sheet and the transport exist when
    // the processor and the panels are made.
    ScopedDefaultStyleSheet sheet;
    ScopedSharedTransport transport { rate, 120.0, 4 };
    std::shared_ptr<MySharedData> shared = getSharedData();
    std::unique_ptr<M> mirelock;
};

//==============================================================================
TEST_F (MirelockPanelTest, AtTheStandardSizeTheFoldOutsOpenWhereTheyBelongAndStartClosed)
{
    auto panel = makePanel();
    ASSERT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 920, 460));

    // Every new editor starts with both fold-outs closed.
    for (auto* c : std::initializer_list<juce::Component*> { &panel->getParamPanel(), &panel->getOutputMeter(), &panel->getBrowser(),
                                                              &panel->getLoadButton() })
        EXPECT_FALSE (c->isVisible()) << c->getName();

    clickButton (panel->getControlsButton());
    EXPECT_TRUE (panel->getParamPanel().isVisible());
    EXPECT_TRUE (panel->getOutputMeter().isVisible());
    // The column starts 4 pixels from the left edge, and the meter follows after another 4: 4 +
    // 115 + 4 = 123.
    EXPECT_EQ (panel->getParamPanel().getBounds(), juce::Rectangle<int> (4, 33, 115, 423)) << "115 wide, y 33 to 456";
    EXPECT_EQ (panel->getOutputMeter().getBounds(), juce::Rectangle<int> (123, 306, 25, 149));
    EXPECT_FALSE (panel->getBrowser().isVisible());

    clickButton (panel->getBrowserButton());
    EXPECT_TRUE (panel->getBrowser().isVisible());
    EXPECT_TRUE (panel->getLoadButton().isVisible());
    // The browser ends flush with the panel's right edge, 644 + 276 = 920, while its button stays
    // 4 pixels clear of it.
    EXPECT_EQ (panel->getBrowser().getBounds(), juce::Rectangle<int> (644, 28, 276, 428));
    EXPECT_EQ (panel->getLoadButton().getBounds(), juce::Rectangle<int> (644, 4, 20, 20));
    EXPECT_EQ (panel->getBrowserButton().getBounds(), juce::Rectangle<int> (896, 4, 20, 20));

    // The column: three wide knobs, four squares under them, and no place for "Out",
    // which the meter's fader (named "V") carries.
    const auto& knobs = panel->getParamPanel().getKnobs();
    // Out still has a knob in the list, which keeps the count equal to the parameter count; it is
    // merely given empty bounds.
    ASSERT_EQ (knobs.size(), M::numParameters);
    // The wide knobs are 65 high and repeat every 69 pixels, so the third starts at 138 and the
    // squares at 207. The squares are stacked without gaps: 207 + 3 * 52 = 363.
    EXPECT_EQ (knobs.knob (0)->getBounds(), juce::Rectangle<int> (4, 0, 107, 65));
    EXPECT_EQ (knobs.knob (2)->getBounds(), juce::Rectangle<int> (4, 138, 107, 65));
    EXPECT_EQ (knobs.knob (3)->getBounds(), juce::Rectangle<int> (31, 207, 52, 52));
    EXPECT_EQ (knobs.knob (6)->getBounds(), juce::Rectangle<int> (31, 363, 52, 52));
    EXPECT_TRUE (knobs.knob (7)->getBounds().isEmpty());
    ASSERT_NE (panel->getOutputMeter().getSlider(), nullptr);
    EXPECT_EQ (panel->getOutputMeter().getSlider()->getParam(), mirelock->getParam (M::outIndex));
    EXPECT_EQ (panel->getOutputMeter().getSlider()->getName(), "V");

    // The same buttons close what they opened, and the load button goes away together with the
    // browser.
    clickButton (panel->getControlsButton());
    clickButton (panel->getBrowserButton());
    EXPECT_FALSE (panel->getParamPanel().isVisible());
    EXPECT_FALSE (panel->getBrowser().isVisible());
    EXPECT_FALSE (panel->getLoadButton().isVisible());
}

TEST_F (MirelockPanelTest, DeveloperExtrasExistOnlyForDevelopersAndShowOnlyWithTheDebugDisplay)
{
    const struct
    {
        const char* email;
        bool showDebug, made, shown;
    } table[] {
        { "user@quill.test", true, false, false },
        { "dev@quill.test", false, true, false },
        { "dev@quill.test", true, true, true },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (juce::String (row.email) + (row.showDebug ? " debug" : ""));
        // The account and the debug switch are set before the panel is built, because whether the
        // extras are made at all is settled by the time the panel exists.
        signIn (row.email, 5);
        shared->showDebug = row.showDebug;
        auto panel = makePanel();

        // The curve and the equaliser are null for an ordinary user, even with the debug display
        // on. The image button always exists and is only hidden.
        EXPECT_EQ (panel->getTransferCurve() != nullptr, row.made);
        EXPECT_EQ (panel->getEqualiserPanel() != nullptr, row.made);
        EXPECT_EQ (panel->getImageButton().isVisible(), row.shown);

        if (row.shown)
        {
            EXPECT_EQ (panel->getImageButton().getBounds(), juce::Rectangle<int> (320, 426, 30, 30));
            EXPECT_EQ (panel->getTransferCurve()->getBounds(), juce::Rectangle<int> (100, 360, 100, 100));
            EXPECT_EQ (panel->getEqualiserPanel()->getBounds(), juce::Rectangle<int> (300, 50, 300, 300));
        }

        // For a developer without the debug display both extras are made but stay hidden, so they
        // may be asked for their visibility; for an ordinary user there is nothing to ask.
        if (row.made)
        {
            EXPECT_EQ (panel->getTransferCurve()->isVisible(), row.shown);
            EXPECT_EQ (panel->getEqualiserPanel()->isVisible(), row.shown);
        }
    }
}

//==============================================================================
TEST_F (MirelockPanelTest, ChosenFilesAreTakenByExactExtensionInAnyCaseAndOthersAreRefusedWithAMessage)
{
    const auto root = outsideFolder().getChildFile ("chosen");
    const auto response = ir_testing::decayingNoise (0.1, rate);
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;

    // The format and the name are chosen separately. Tail.wavx holds real WAV data, so its
    // extension alone can be the reason for refusing it.
    const auto writeAs = [&] (juce::AudioFormat& format, const char* name)
    {
        const auto file = root.getChildFile (name);
        EXPECT_TRUE (writeAudio (format, file, response)) << name;
        return file;
    };

    const auto emptyWav = writeFile (root.getChildFile ("empty.wav"), {});
    // The extension is right but the bytes do not decode, so a check of the name alone would let
    // this file through.
    const auto textPng = writeFile (root.getChildFile ("text.png"), juce::MemoryBlock ("not a picture", 13));
    // Folders whose names end in an accepted extension: they exist and match by name, but they are
    // not files.
    root.getChildFile ("Folder.wav").createDirectory();
    root.getChildFile ("Folder.png").createDirectory();

    // Each row is handed to the panel as if picked in the chooser. Room.gif holds PNG data and is
    // refused for its name, while Room.jpeg holds PNG data too and is taken.
    const struct
    {
        juce::File file;
        bool impulseResponse; // else a picture
        bool taken;
    } table[] {
        { writeAs (wav, "Upper.WAV"), true, true },
        { writeAs (aiff, "Hall.aiff"), true, true },
        { writeAs (flac, "Cave.flac"), true, true },
        { writeAs (wav, "Tail.wavx"), true, false },
        { writeFile (root.getChildFile ("notes.txt"), juce::MemoryBlock ("text", 4)), true, false },
        { root.getChildFile ("Folder.wav"), true, false },
        { emptyWav, true, false },
        { writePng (root.getChildFile ("Room.PNG"), 12, 8), false, true },
        { writePng (root.getChildFile ("Room.jpeg"), 12, 8), false, true }, // a PNG named .jpeg still decodes
        { textPng, false, false },
        { root.getChildFile ("Folder.png"), false, false },
        { writePng (root.getChildFile ("Room.gif"), 12, 8), false, false },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.file.getFileName().toStdString());
        testing_support::DisplayMessageRecorder messages;
        auto panel = makePanel();
        // The processor is shared by all rows, so a response taken earlier is still loaded here. A
        // refusal has to leave that one in place.
        const auto irBefore = mirelock->getConvolver().getImpulseResponseFile();

        if (row.impulseResponse)
            panel->impulseFileChosen (row.file);
        else
            panel->imageFileChosen (row.file);

        if (row.taken)
        {
            EXPECT_TRUE (messages.messages.isEmpty()) << messages.messages.joinIntoString ("|");

            if (row.impulseResponse)
            {
                const auto loaded = mirelock->getConvolver().getImpulseResponseFile();
                EXPECT_TRUE (ImpulseResponseFiles::isInsideFolders (loaded)) << "the copy in the user folder is loaded";
                // Only the base name is compared, which leaves the extension of the copy open.
                EXPECT_EQ (loaded.getFileNameWithoutExtension(), row.file.getFileNameWithoutExtension());
            }
            else
            {
                // The accepted pictures are 12 pixels wide, so this width shows that the chosen
                // file was decoded and displayed.
                EXPECT_EQ (panel->getPictureBox().getPicture().getWidth(), 12);
            }
        }
        else
        {
            // A refusal gives exactly one message, and it begins with the file's name so the user
            // can tell which file was meant.
            ASSERT_EQ (messages.messages.size(), 1);
            EXPECT_TRUE (messages.messages[0].startsWith (row.file.getFileName())) << messages.messages[0];
            EXPECT_EQ (mirelock->getConvolver().getImpulseResponseFile(), irBefore);
            EXPECT_FALSE (panel->getPictureBox().getPicture().isValid());
        }
    }

    // The chooser offers the same types, in both letter cases.
    const auto pattern = PanelFileChoice::chooserPattern (PanelFileChoice::impulseResponseExtensions());
    // Whole entries are compared, letter case included: "*.aiff" does not stand in for "*.aif",
    // nor "*.wav" for "*.WAV".
    for (const auto* p : { "*.wav", "*.WAV", "*.aif", "*.aiff", "*.flac", "*.FLAC", "*.ogg" })
        EXPECT_TRUE (juce::StringArray::fromTokens (pattern, ";", {}).contains (p)) << p;
}

TEST_F (MirelockPanelTest, EachChooserIsTitledForWhatItLoads)
{
    signIn ("dev@quill.test", 5);
    // The image button shows only for a developer with the debug display on, so both are needed
    // before it can be clicked.
    shared->showDebug = true;
    auto panel = makePanel();

    const auto windowTitled = [] (const juce::String& title)
    {
        // Searches JUCE's own list of top-level windows, where an open chooser appears under its
        // title.
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* w = juce::TopLevelWindow::getTopLevelWindow (i); w != nullptr && w->getName() == title)
                return true;

        return false;
    };

    clickButton (panel->getImageButton());
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return windowTitled ("Load Image"); }));
    EXPECT_FALSE (windowTitled ("Load Impulse Response"));

    // The load button belongs to the browser fold-out, so that is opened first.
    clickButton (panel->getBrowserButton());
    clickButton (panel->getLoadButton());
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return windowTitled ("Load Impulse Response"); }));
    EXPECT_FALSE (windowTitled ("Load Image")) << "a new chooser replaces the last";

    // Destroying the panel must also take its open chooser away, or the chooser could answer to a
    // panel that no longer exists.
    panel.reset();
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! windowTitled ("Load Impulse Response"); }));
}

TEST_F (MirelockPanelTest, ALoadedResponseNamesThePresetClearsThePictureAndOnlyADeveloperQueuesAnUpload)
{
    // A slow server: a synchronous upload would hold the call for its whole delay.
    online_testing::StandInServer::Reply slow;
    slow.body = online_testing::StandInServer::textBlock (R"({"ok": 1})");
    slow.delayMs = 30000;
    server.setReply ("presets/upload_preset/", slow);
    // The reply carries no thumbnail link, so the picture comes from the local folder under the
    // preset's name.
    server.setJson ("clip/get_audio_info/", "{}");
    const auto chosen = outsideFolder().getChildFile ("Big Room.wav");
    ASSERT_TRUE (ir_testing::writeWav (chosen, { ir_testing::decayingNoise (0.2, rate) }, rate));
    // This is the picture of the preset called Before. It has to be showing before the load, or
    // its clearing would prove nothing.
    writePng (MirelockPictures::localFolder().getChildFile ("Before.png"), 30, 20);

    const struct
    {
        const char* email;
        int uploads;
    } table[] { { "user@quill.test", 0 }, { "dev@quill.test", 1 } };

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.email);
        signIn (row.email, 5);
        // Each row starts from a new processor, so the names and the response left by the row
        // before do not carry over.
        mirelock = std::make_unique<M>();
        giveAsset (42, "Before");
        auto panel = makePanel();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return panel->getPictureBox().getPicture().getWidth() == 30; }));
        // Requests from earlier rows stay in the server's list, so only the growth from here on
        // counts.
        const auto uploadsBefore = (int) server.getRequests ("presets/upload_preset/").size();

        const auto start = juce::Time::getMillisecondCounterHiRes();
        panel->impulseFileChosen (chosen);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 15000.0) << "the upload is queued, not awaited (30 s)";

        const auto meta = mirelock->getMetaTree();
        EXPECT_EQ (meta["product_name"].toString(), "Mirelock");
        EXPECT_EQ (meta["product_version"].toString(), "9.33");
        EXPECT_EQ (meta["name"].toString(), "Big Room");
        EXPECT_EQ (meta["preset_name"].toString(), "Big Room");
        // The loaded response makes this a new preset: the old preset id is dropped, and the asset
        // id reads -1 once the asset is gone.
        EXPECT_FALSE (meta.hasProperty ("id"));
        EXPECT_EQ (mirelock->getWebExchange().getAssetId(), -1);
        // Gives picture work that is still under way time to finish, so that an old picture coming
        // back would be caught.
        testing_support::runMessageLoopFor (100);
        EXPECT_FALSE (panel->getPictureBox().getPicture().isValid());

        if (row.uploads > 0)
        {
            ASSERT_TRUE (testing_support::runMessageLoopUntil (
                [&] { return (int) server.getRequests ("presets/upload_preset/").size() > uploadsBefore; }));
            // The newest request is this row's upload, since the wait above has seen the list
            // grow.
            const auto upload = server.getRequests ("presets/upload_preset/").back();
            EXPECT_EQ (upload.method, "POST");
            EXPECT_EQ (upload.field ("preset_name"), "Big Room");
            EXPECT_EQ (upload.files.size(), 1u);
        }

        // Keeps the loop running a little longer, so that an upload by an ordinary user, or a
        // second one by the developer, would still be counted.
        testing_support::runMessageLoopFor (300);
        EXPECT_EQ ((int) server.getRequests ("presets/upload_preset/").size() - uploadsBefore, row.uploads);
    }
}

//==============================================================================
TEST_F (MirelockPanelTest, ACachedThumbnailShowsOnTheReplyWithoutADownloadAndIsRecorded)
{
    const auto link = linkFor ("media/thumbs/Stone_Hall.png");
    // The cache location is worked out from the link, so a file placed there stands for an earlier
    // download of the same address.
    const auto cached = API_Adaptor::getCacheFileForUrl (juce::URL (link), false);
    // Confirms that the location lies in the downloads folder before a file is written to it.
    ASSERT_TRUE (SafeFiles::isInside (cached, SharedConstants::userDownloadsFolder()));
    writePng (cached, 64, 32);
    server.setJson ("clip/get_audio_info/", clipInfo (42, link));
    // The asset is set before the panel is made, because opening the panel is what sends the
    // request here.
    giveAsset (42, "Stone Hall");

    auto panel = makePanel();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return panel->getPictureBox().getPicture().getWidth() == 64; }));
    EXPECT_EQ (panel->getPictureBox().getPicture().getWidth(), 64);
    EXPECT_EQ (mirelock->getMetaTree()["thumb_fileName"].toString(), cached.getFileName());
    // The server offers no such file and must not even be asked for it: the picture can come only
    // from the cache.
    EXPECT_EQ (server.getRequests ("media/thumbs/Stone_Hall.png").size(), 0u);
    // Stops here unless there was exactly one request, since the next line reads the first entry
    // of the list.
    ASSERT_EQ (clipInfoRequests(), 1);
    EXPECT_EQ (server.getRequests ("clip/get_audio_info/")[0].field ("id"), "42");
}

TEST_F (MirelockPanelTest, AnUncachedThumbnailIsDownloadedIntoTheCacheAndShown)
{
    const auto link = linkFor ("media/thumbs/fresh.png");
    // The cache is left empty and the server holds the picture, so a width of 48 proves that a
    // download took place.
    server.setFile ("media/thumbs/fresh.png", pngData (48, 24, juce::Colours::orange));
    server.setJson ("clip/get_audio_info/", clipInfo (42, link));
    giveAsset (42, "Fresh");

    auto panel = makePanel();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return panel->getPictureBox().getPicture().getWidth() == 48; }));
    EXPECT_EQ (panel->getPictureBox().getPicture().getWidth(), 48);
    EXPECT_TRUE (API_Adaptor::getCacheFileForUrl (juce::URL (link), false).existsAsFile());
}

TEST_F (MirelockPanelTest, WithoutALinkTheLocalFolderIsSearchedUnderTheNameWithoutBlanks)
{
    // The reply knows the clip but gives no link, which is what sends the search to the local
    // folder.
    server.setJson ("clip/get_audio_info/", R"({"id": 42})");
    const auto folder = MirelockPictures::localFolder();

    // Widths tell the files apart; the first listed that exists wins.
    const struct
    {
        // Each of the first four rows leaves out the winner of the row before, which tests the
        // order png, jpeg, jpg, JPG one step at a time. The fifth offers only a name with its
        // blank kept and one in lower case, and neither may match.
        std::vector<const char*> files;
        int expectedWidth; // 0: the picture is cleared
    } table[] {
        { { "EmptyRoom.png", "EmptyRoom.jpeg", "EmptyRoom.jpg", "EmptyRoom.JPG" }, 11 },
        { { "EmptyRoom.jpeg", "EmptyRoom.jpg", "EmptyRoom.JPG" }, 12 },
        { { "EmptyRoom.jpg", "EmptyRoom.JPG" }, 13 },
        { { "EmptyRoom.JPG" }, 14 },
        { { "Empty Room.png", "emptyroom.png" }, 0 },
        { {}, 0 },
    };

    // Every name has its own width, including the two that must never be shown. EmptyRoom.jpg and
    // EmptyRoom.JPG are meant as separate files, so the folder must tell letter case apart.
    const std::map<juce::String, int> widths { { "EmptyRoom.png", 11 }, { "EmptyRoom.jpeg", 12 }, { "EmptyRoom.jpg", 13 },
                                               { "EmptyRoom.JPG", 14 }, { "Empty Room.png", 15 }, { "emptyroom.png", 16 } };

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.expectedWidth);
        // Files from the row before would otherwise stay and win the search. writePng makes the
        // folder again when the row has files.
        folder.deleteRecursively();

        for (const auto* name : row.files)
            writePng (folder.getChildFile (name), widths.at (name), 5);

        mirelock = std::make_unique<M>();
        giveAsset (42, "Empty Room");
        const auto before = clipInfoRequests();
        auto panel = makePanel();
        // The request reaching the server shows that the panel has started to look for its
        // picture.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return clipInfoRequests() > before; }));

        if (row.expectedWidth > 0)
        {
            ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return panel->getPictureBox().getPicture().getWidth() == row.expectedWidth; }));
            EXPECT_EQ (panel->getPictureBox().getPicture().getWidth(), row.expectedWidth);
        }
        else
        {
            EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! panel->getPictureBox().getPicture().isValid(); }));
        }
    }
}

TEST_F (MirelockPanelTest, HostileLinksAndPresetNamesReadNothingOutsideTheirFolders)
{
    // Pictures where a hostile text would lead: beside the data folders and beside the picture folder.
    const auto secret = writePng (outsideFolder().getChildFile ("secret.png"), 21, 21);
    // "../a" joined carelessly to the picture folder would lead to this file.
    writePng (MirelockPictures::localFolder().getParentDirectory().getChildFile ("a.png"), 22, 22);

    // Relative paths, the server's own address with plain and with percent-encoded dots, another
    // host, a file link and a bare path. None of them may bring up a picture or record a file
    // name.
    const juce::String links[] = {
        "../../secret.png",
        "../../../secret.png",
        linkFor ("../../secret.png"),
        linkFor ("media/%2e%2e/%2e%2e/%2e%2e/secret.png"),
        "https://elsewhere.example/secret.png",
        "file://" + secret.getFullPathName(),
        secret.getFullPathName(),
    };

    for (const auto& link : links)
    {
        SCOPED_TRACE (link);
        server.setJson ("clip/get_audio_info/", clipInfo (42, link));
        mirelock = std::make_unique<M>();
        giveAsset (42, "");
        const auto before = clipInfoRequests();
        auto panel = makePanel();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return clipInfoRequests() > before; }));
        // The count rises as soon as the server has the request. No visible change is expected
        // that could be waited for, so a fixed 400 ms gives the reply time to be handled.
        testing_support::runMessageLoopFor (400);
        EXPECT_FALSE (panel->getPictureBox().getPicture().isValid());
        EXPECT_FALSE (mirelock->getMetaTree().hasProperty ("thumb_fileName"));
    }


    // Preset names from downloaded presets: one legal name inside the picture folder, or nothing.
    for (const auto* name : { "../a", "a/b", "..", "../../../../secret", "/tmp/secret", "a\\..\\..\\secret" })
    {
        SCOPED_TRACE (name);
        // This file really exists in a subfolder, so "a/b" would find it if the slash were taken
        // as a path.
        writePng (MirelockPictures::localFolder().getChildFile ("a").getChildFile ("b.png"), 24, 24);
        const auto found = MirelockPictures::findLocalPicture (name);
        // Comparing the direct parent is stricter than asking whether the file lies somewhere
        // inside: a match in a subfolder fails too.
        EXPECT_TRUE (found == juce::File() || found.getParentDirectory() == MirelockPictures::localFolder()) << found.getFullPathName();
    }

    // For these two names a picture does lie where the raw text points, so they must come back
    // empty rather than merely stay within the folder.
    EXPECT_EQ (MirelockPictures::findLocalPicture ("../a"), juce::File());
    EXPECT_EQ (MirelockPictures::findLocalPicture ("a/b"), juce::File());
}

//==============================================================================
TEST_F (MirelockPanelTest, ASlowServiceNeverHoldsTheMessageThreadAndOneAssetMakesOneRequest)
{
    const auto link = linkFor ("media/thumbs/slow.png");
    // The picture is already cached, so the late reply is the only thing the panel has to wait
    // for.
    writePng (API_Adaptor::getCacheFileForUrl (juce::URL (link), false), 40, 40);
    online_testing::StandInServer::Reply late;
    late.body = online_testing::StandInServer::textBlock (clipInfo (42, link));
    late.delayMs = 6000;
    server.setReply ("clip/get_audio_info/", late);
    timeoutOverrideMs = 20000; // the request's own 3 s would give up before the late reply lands
    giveAsset (42, "Slow");

    auto panel = makePanel();
    // The watch starts after the panel is built, so the time spent on construction is not counted.
    MessageThreadWatch watch;
    double longestCall = 0.0;

    for (int i = 0; i < 100; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // A synchronous change message calls its listeners before it returns, so timing the call
        // times the panel's own handling of it.
        mirelock->sendSynchronousChangeMessage();
        longestCall = juce::jmax (longestCall, juce::Time::getMillisecondCounterHiRes() - start);
    }

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return panel->getPictureBox().getPicture().getWidth() == 40; }));
    // Lets the timer tick once more after the picture is shown, and gives a second request time to
    // reach the server if one was made.
    testing_support::runMessageLoopFor (200);
    std::cout << "[ figures  ] longest change message " << longestCall << " ms, longest message-thread gap "
              << watch.longestGapMs() << " ms while the reply was 6000 ms late\n";

    // A reply awaited on the message thread would hold it for the reply's 6000 ms; half
    // of that is far more than a loaded machine holds it up.
    EXPECT_LT (longestCall, 3000.0);
    EXPECT_LT (watch.longestGapMs(), 3000.0);
    EXPECT_EQ (clipInfoRequests(), 1) << "one request for one asset, however many change messages";
}

TEST_F (MirelockPanelTest, AServiceThatNeverAnswersFallsBackToTheLocalPictureAndLetsThePanelClose)
{
    online_testing::StandInServer::Reply never;
    never.body = online_testing::StandInServer::textBlock ("{}");
    never.delayMs = 60000;
    server.setReply ("clip/get_audio_info/", never);
    writePng (MirelockPictures::localFolder().getChildFile ("Quiet.png"), 17, 9);
    giveAsset (42, "Quiet");

    auto panel = makePanel();
    // The client gives up on a queued request after its time-out; the local picture follows.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return panel->getPictureBox().getPicture().getWidth() == 17; },
                                                       API_Adaptor::queuedTimeoutMs + 5000));
    EXPECT_EQ (panel->getPictureBox().getPicture().getWidth(), 17);

    // Asked again while no reply comes: closing does not wait for the server.
    mirelock->getMetaTree().getChildWithName ("asset").setProperty ("id", 43, nullptr);
    // The asset id has just changed to 43, so this message leads to a second request; for an
    // unchanged asset it would not.
    mirelock->sendSynchronousChangeMessage();
    // The server must have the second request before the panel closes, so that closing happens
    // while a reply is outstanding.
    ASSERT_TRUE (waitForRequests (2));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    panel.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 20000.0) << "closing waited for a reply held back 60 s";
}

//==============================================================================
TEST_F (MirelockPanelTest, WithoutAResponseThePanelOffersLoadIrInItsMiddleUntilOneIsLoaded)
{
    const auto windowTitled = [] (const juce::String& title)
    {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* w = juce::TopLevelWindow::getTopLevelWindow (i); w != nullptr && w->getName() == title)
                return true;

        return false;
    };

    // A button that says "Load IR", shows with both fold-outs closed, takes a click at its
    // middle and is big enough to read.
    const auto shownPrompt = [] (MirelockUI& panel) -> juce::Button*
    {
        juce::Button* found = nullptr;
        forEachDescendant (panel, [&] (juce::Component& c)
                           {
            auto* b = dynamic_cast<juce::Button*> (&c);

            // The first match is kept. The words may be the button's text or its accessible title,
            // so a button that draws its own label counts as well.
            if (found != nullptr || b == nullptr || (b->getButtonText() != "Load IR" && b->getTitle() != "Load IR"))
                return;

            // Checks the button and each parent below the panel, because a visible button inside a
            // closed fold-out is not seen. The panel itself is left out of the walk.
            for (auto* p = &c; p != &panel; p = p->getParentComponent())
                if (! p->isVisible())
                    return;

            const auto area = panel.getLocalArea (b, b->getLocalBounds());
            // Asks the panel what lies at the button's centre, so a button covered by another
            // component does not count. A child of the button is accepted, since it is part of
            // what the user clicks.
            auto* hit = panel.getComponentAt (area.getCentre());

            if (area.getWidth() >= 80 && area.getHeight() >= 24 && (hit == b || b->isParentOf (hit)))
                found = b; });
        return found;
    };

    // The test starts without a response; with one loaded there would be no prompt to look for.
    ASSERT_EQ (mirelock->getConvolver().getImpulseResponseFile(), juce::File());
    auto panel = makePanel();
    panel->setVisible (true); // as its window shows it: what a click reaches is asked of it
    auto* prompt = shownPrompt (*panel);
    ASSERT_NE (prompt, nullptr) << "a new Mirelock is a blank panel";
    // The centre must fall in the middle half of the panel: at 920 x 460 that is x 230 to 690 and
    // y 115 to 345.
    EXPECT_TRUE (panel->getLocalBounds().reduced (panel->getWidth() / 4, panel->getHeight() / 4).contains (panel->getLocalArea (prompt, prompt->getLocalBounds()).getCentre()))
        << "in the middle";

    clickButton (*prompt);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return windowTitled ("Load Impulse Response"); }));

    // Chosen: the prompt goes.
    const auto chosen = outsideFolder().getChildFile ("Hall.wav");
    ASSERT_TRUE (ir_testing::writeWav (chosen, { ir_testing::decayingNoise (0.1, rate) }, rate));
    // The file is handed over directly, as the chooser would do it, while the chooser opened above
    // may still be on the screen.
    panel->impulseFileChosen (chosen);
    EXPECT_EQ (shownPrompt (*panel), nullptr);

    // Gone from the disk: the prompt comes back, under the notice and clear of it.
    ASSERT_TRUE (mirelock->getConvolver().getImpulseResponseFile().deleteFile());
    mirelock->sendChangeMessage();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return panel->isShowingNotLoaded(); }));
    prompt = shownPrompt (*panel);
    ASSERT_NE (prompt, nullptr);
    // The rectangle is where the orange notice is painted, so the prompt has to keep out of it.
    EXPECT_FALSE (panel->getLocalArea (prompt, prompt->getLocalBounds()).intersects (juce::Rectangle<int> (260, 210, 400, 40)));

    panel.reset();
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! windowTitled ("Load Impulse Response"); }));
}

TEST_F (MirelockPanelTest, AResponseFileThatIsGoneShowsNotLoadedOverAClearedPicture)
{
    const auto chosen = outsideFolder().getChildFile ("Gone.wav");
    ASSERT_TRUE (ir_testing::writeWav (chosen, { ir_testing::decayingNoise (0.1, rate) }, rate));
    ASSERT_TRUE (mirelock->loadImpulseResponseFile (chosen));
    auto panel = makePanel();
    // A dark green picture as large as the panel. It contains no orange, so any orange found later
    // must come from the notice.
    panel->imageFileChosen (writePng (outsideFolder().getChildFile ("room.png"), 920, 460, juce::Colours::darkgreen));
    ASSERT_TRUE (panel->getPictureBox().getPicture().isValid());
    EXPECT_FALSE (panel->isShowingNotLoaded());

    const auto box = juce::Rectangle<int> (260, 210, 400, 40);
    // The same search is made before the file is deleted, to show that the colour is not there
    // already.
    EXPECT_FALSE (hasPixelNear (paintOf (*panel), box, juce::Colour (0xffff8c00), 40));

    ASSERT_TRUE (mirelock->getConvolver().getImpulseResponseFile().deleteFile());
    mirelock->sendChangeMessage();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return panel->isShowingNotLoaded(); }));
    EXPECT_FALSE (panel->getPictureBox().getPicture().isValid());
    EXPECT_TRUE (hasPixelNear (paintOf (*panel), box, juce::Colour (0xffff8c00), 40)) << "the dark orange notice";

    // A response loaded again takes the notice away.
    ASSERT_TRUE (mirelock->loadImpulseResponseFile (chosen));
    mirelock->sendChangeMessage();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! panel->isShowingNotLoaded(); }));
}

TEST_F (MirelockPanelTest, ARaisedFeedbackFlagSilencesTheOutputUntilTheAlertIsClicked)
{
    const auto chosen = outsideFolder().getChildFile ("Feedback.wav");
    // The response is a single 1.0 followed by padding, so the test tone passes through the
    // convolver and the output has a level to compare.
    ASSERT_TRUE (ir_testing::writeWav (chosen, { ir_testing::padded ({ 1.0f }) }, rate));
    ASSERT_TRUE (mirelock->loadImpulseResponseFile (chosen));
    effect_testing::prepareAndSettle (*mirelock, rate, block);
    auto panel = makePanel();

    const auto outputLevel = [&]
    {
        // Runs eight blocks and returns the level of the last one, so a change made just before
        // the call has seven blocks to take effect.
        juce::AudioBuffer<float> b (2, block);
        juce::MidiBuffer midi;
        double level = 0.0;

        for (int i = 0; i < 8; ++i)
        {
            // processBlock overwrites the buffer with its output, so the tone is written again for
            // each block.
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < block; ++n)
                    b.setSample (ch, n, 0.1f * std::sin (0.05f * (float) n));

            mirelock->processBlock (b, midi);
            level = rmsOf (b);
        }

        return level;
    };

    const double before = outputLevel();
    ASSERT_GT (before, 0.001);
    EXPECT_FALSE (mirelock->isFeedbackFlagged()) << "nothing raises it by itself";

    mirelock->setFeedbackFlag (true);
    // The level must be exactly zero, not just low: the flag mutes the effect completely.
    EXPECT_EQ (outputLevel(), 0.0);
    const auto raisedAt = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return panel->getFeedbackAlert().isVisible(); }));
    const auto shownAfter = juce::Time::getMillisecondCounterHiRes() - raisedAt;
    std::cout << "[ figures  ] alert shown " << shownAfter << " ms after the flag was raised (polled every 333 ms)\n";
    // The alert covers the whole panel, so a click anywhere on it reaches it.
    EXPECT_EQ (panel->getFeedbackAlert().getBounds(), panel->getLocalBounds());
    EXPECT_TRUE (panel->getOutputMeter().isVisible()) << "the meter shows, glowing, with its note";
    EXPECT_NE (panel->getOutputMeter().getComponentEffect(), nullptr);

    const auto picture = paintOf (*panel);
    EXPECT_TRUE (hasPixelNear (picture, { 260, 210, 400, 40 }, juce::Colour (0xffff8c00), 40));

    // The centre of a 920 x 460 panel.
    click (panel->getFeedbackAlert(), { 460.0f, 230.0f });
    EXPECT_FALSE (mirelock->isFeedbackFlagged());
    EXPECT_FALSE (panel->getFeedbackAlert().isVisible());
    EXPECT_EQ (panel->getOutputMeter().getComponentEffect(), nullptr);
    EXPECT_FALSE (panel->getOutputMeter().isVisible()) << "back to the closed fold-out";
    // The bound is loose: the sound has to come back, but its exact level after the mute is not
    // fixed here.
    EXPECT_GT (outputLevel(), 0.25 * before) << "the output returns";
}

//==============================================================================
TEST_F (MirelockPanelTest, AResponseLoadedAsAUserWouldIsWhatAnImpulseThroughTheEffectReturns)
{
    const auto response = ir_testing::decayingNoise (0.25, rate, 11);
    const auto chosen = outsideFolder().getChildFile ("Decay.wav");
    ASSERT_TRUE (ir_testing::writeWav (chosen, { response }, rate));

    // Fully wet, with the output, push and pre-delay values at zero, so that the dry signal does
    // not mix into what is compared.
    mirelock->getParam (M::mixIndex)->setValueNotifyingHost (1.0f);
    mirelock->getParam (M::outIndex)->setUnnormalisedValue (0.0f);
    mirelock->getParam (M::pushIndex)->setUnnormalisedValue (0.0f);
    mirelock->getParam (M::preDelayIndex)->setUnnormalisedValue (0.0f);

    // Relies on the band parameters having consecutive indices from hiIndex to lowIndex.
    for (int band = M::hiIndex; band <= M::lowIndex; ++band)
        mirelock->getParam (band)->setUnnormalisedValue (0.0f);

    effect_testing::prepareAndSettle (*mirelock, rate, block);
    auto panel = makePanel();
    clickButton (panel->getBrowserButton());
    ASSERT_TRUE (panel->getLoadButton().isShowing() || panel->getLoadButton().isVisible());

    // Arrival of the new response is recognised by a change of length, so the new one must differ
    // in length from whatever was loaded before.
    const int before = mirelock->getConvolver().getImpulseResponseLength();
    panel->impulseFileChosen (chosen); // what the chooser opened by "Load IR" hands over
    const auto process = [&] (juce::AudioBuffer<float>& b) { juce::MidiBuffer midi; mirelock->processBlock (b, midi); };
    // Blocks keep being processed during the wait, since a new response is taken up while audio
    // runs.
    ASSERT_TRUE (ir_testing::runUntil (process, block, rate, [&] { return mirelock->getConvolver().getImpulseResponseLength() != before; }));

    // A normalised correlation: 1 means the same shape at any positive gain, so y = 0.5 * x still
    // gives 1. The tiny term keeps silence from dividing by zero and makes it return 0.
    const auto correlation = [] (const float* x, const float* y, int count)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;

        for (int i = 0; i < count; ++i)
        {
            xy += (double) x[i] * y[i];
            xx += (double) x[i] * x[i];
            yy += (double) y[i] * y[i];
        }

        return xy / std::sqrt (xx * yy + 1.0e-30);
    };

    const int n = (int) response.size();
    const auto impulseThrough = [&] (const std::function<void (juce::AudioBuffer<float>&)>& run)
    {
        // One block longer than the response, so its tail can ring out before the same convolver
        // is used for another run.
        juce::AudioBuffer<float> signal (2, n + block);
        signal.clear();
        // An impulse of about 0.032 in both channels. The correlation ignores gain, so this size
        // does not affect the result.
        signal.setSample (0, 0, juce::Decibels::decibelsToGain (-30.0f));
        signal.setSample (1, 0, juce::Decibels::decibelsToGain (-30.0f));
        effect_testing::processInBlocks (run, signal, block);
        return signal;
    };

    // The whole effect, beside a second one given the chosen file directly: its wet path
    // (an all-pass equaliser, the compressor) shapes both alike.
    M reference;
    reference.getParam (M::mixIndex)->setValueNotifyingHost (1.0f);
    // The file goes straight into the convolver and skips the panel, so a difference between the
    // two outputs would point to how the panel loaded it.
    ASSERT_TRUE (reference.getConvolver().loadImpulseResponse (chosen));
    effect_testing::prepareAndSettle (reference, rate, block);
    const auto referenceProcess = [&] (juce::AudioBuffer<float>& b) { juce::MidiBuffer midi; reference.processBlock (b, midi); };
    ASSERT_TRUE (ir_testing::runUntil (referenceProcess, block, rate, [&] { return reference.getConvolver().getImpulseResponseLength() > 0; }));

    const auto effectOut = impulseThrough (process);
    const auto referenceOut = impulseThrough (referenceProcess);
    // Runs the panel's convolver alone, without the rest of the effect, so its output can be
    // compared with the response as it was written.
    const auto convolverOut = impulseThrough ([&] (juce::AudioBuffer<float>& b) { juce::MidiBuffer midi; mirelock->getConvolver().processBlock (b, midi); });

    for (int ch = 0; ch < 2; ++ch)
    {
        // Both signals are compared from sample 0, so a response that arrived late would lower the
        // figure as surely as a wrong one.
        const double throughConvolver = correlation (response.data(), convolverOut.getReadPointer (ch), n);
        const double throughEffect = correlation (referenceOut.getReadPointer (ch), effectOut.getReadPointer (ch), n);
        std::cout << "[ figures  ] channel " << ch << ": correlation with the response " << throughConvolver
                  << ", with the effect given the file directly " << throughEffect << "\n";
        EXPECT_GT (throughConvolver, 0.99) << "channel " << ch;
        EXPECT_GT (throughEffect, 0.99) << "channel " << ch;
        EXPECT_GT (effectOut.getRMSLevel (ch, 0, n), 0.0f);
    }
}

//==============================================================================
TEST_F (MirelockPanelTest, TheEffectStaysRealtimeSafeWhileThePanelLoadsFoldsOutShowsPicturesAndClearsTheAlert)
{
    const auto chosen = outsideFolder().getChildFile ("Live.wav");
    ASSERT_TRUE (ir_testing::writeWav (chosen, { ir_testing::decayingNoise (0.3, rate) }, rate));
    const auto link = linkFor ("media/thumbs/live.png");
    writePng (API_Adaptor::getCacheFileForUrl (juce::URL (link), false), 80, 40);
    server.setJson ("clip/get_audio_info/", clipInfo (42, link));
    giveAsset (42, "Live");

    auto effect = makeEffect (M::effectTypeId);
    // The effect is made through the general factory, so the cast is needed to reach the members
    // that only this type has. The owner is declared before the panel and therefore outlives it.
    auto* live = dynamic_cast<M*> (effect.get());
    ASSERT_NE (live, nullptr);
    // Carries the asset and the preset name over from the fixture's processor, so this panel also
    // asks for the clip and shows its cached picture.
    live->getMetaTree().copyPropertiesAndChildrenFrom (mirelock->getMetaTree(), nullptr);
    MirelockUI panel (live);

    AudioWhilePainting audio (*live, rate, block, effect_testing::Signal::noise, 400);

    // The number of rounds depends on how long the audio runs, so the loop ends when the audio
    // does.
    for (int round = 0; audio.isRunning(); ++round)
    {
        if (round == 2)
            panel.impulseFileChosen (chosen);

        // The controls toggle every third round and the browser every fourth. Both are open from
        // round 0, only the browser at 3, neither at 4 and only the controls at 6, so a run that
        // gets that far meets every combination.
        if (round % 3 == 0)
            clickButton (panel.getControlsButton());

        if (round % 4 == 0)
            clickButton (panel.getBrowserButton());

        if (round == 5)
            live->setFeedbackFlag (true);

        if (round == 8)
            click (panel.getFeedbackAlert(), { 10.0f, 10.0f });

        // Each round paints and then runs the message loop, so the panel's timers and posted
        // messages are handled while audio is being processed.
        paintOf (panel);
        testing_support::runMessageLoopFor (20);
    }

    effect_testing::expectRealtimeSafe (audio.finish());
}

//==============================================================================
TEST_F (MirelockPanelTest, PicturesOfThePanelInEachState)
{
    // A stand-in photograph: a lit floor and walls in perspective.
    juce::Image room (juce::Image::RGB, 920, 460, true);
    {
        // The graphics context ends with this scope, so the drawing is complete before the image
        // is encoded below.
        juce::Graphics g (room);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff6b5a48), 460.0f, 230.0f, juce::Colour (0xff1c1712), 0.0f, 0.0f, true));
        g.fillAll();
        g.setColour (juce::Colour (0xffa08a70));
        g.fillRect (300, 140, 320, 180);
        g.setColour (juce::Colour (0xff3a2f25));
        g.drawLine (0.0f, 460.0f, 300.0f, 320.0f, 3.0f);
        g.drawLine (920.0f, 460.0f, 620.0f, 320.0f, 3.0f);
        g.drawLine (0.0f, 0.0f, 300.0f, 140.0f, 3.0f);
        g.drawLine (920.0f, 0.0f, 620.0f, 140.0f, 3.0f);
    }
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (room, png);
    const auto pictureFile = writeFile (outsideFolder().getChildFile ("hall.png"), png.getMemoryBlock());
    const auto chosen = outsideFolder().getChildFile ("Hall.wav");
    ASSERT_TRUE (ir_testing::writeWav (chosen, { ir_testing::decayingNoise (0.1, rate) }, rate));

    snapshots::Sheet sheetOfStates ("Mirelock panel (920 x 460)", 2, 940, 520);
    // The notice colour is the one the pixel checks above look for; the panel colour is read from
    // the style sheet, so it follows the sheet.
    const std::vector<snapshots::Swatch> swatches { { "notice", juce::Colour (0xffff8c00) }, { "glow", juce::Colour (0xffffa500) },
                                                    { "panel 10000", sheet.get().findColour (10000) } };

    {
        // Each state has its own scope, so its panel is gone before the next one is built on the
        // same processor.
        auto panel = makePanel();
        panel->imageFileChosen (pictureFile);
        sheetOfStates.add ("picture, fold-outs closed", *panel, swatches);
        clickButton (panel->getControlsButton());
        clickButton (panel->getBrowserButton());
        sheetOfStates.add ("fold-outs open", *panel, swatches);

        // Drawn at twice the size, 920 x 460 becomes 1840 x 920, which is the area passed when it
        // is added to the sheet.
        juce::Image twice = snapshots::render (*panel, 2.0f);
        snapshots::Sheet big ("Mirelock panel at 2x", 1, 1880, 960);
        big.add ("fold-outs open, 2x", twice, {}, { 0, 0, 1840, 920 });
        EXPECT_TRUE (big.save ("mirelock-panel-2x").existsAsFile());

        mirelock->setFeedbackFlag (true);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return panel->getFeedbackAlert().isVisible(); }));
        sheetOfStates.add ("feedback alert", *panel, swatches);
        // Clicking the alert away also lowers the flag on the processor, which the following
        // panels share.
        click (panel->getFeedbackAlert(), { 5.0f, 5.0f });
    }

    {
        ASSERT_TRUE (mirelock->loadImpulseResponseFile (chosen));
        auto panel = makePanel();
        panel->imageFileChosen (pictureFile);
        // Removes the copy that the processor loaded; the change message after it makes the panel
        // look again and find the file missing.
        mirelock->getConvolver().getImpulseResponseFile().deleteFile();
        mirelock->sendChangeMessage();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return panel->isShowingNotLoaded(); }));
        sheetOfStates.add ("impulse response missing", *panel, swatches);
    }

    {
        signIn ("dev@quill.test", 5);
        // Stays on until TearDown switches it off, which is why this state comes last.
        shared->showDebug = true;
        auto panel = makePanel();
        panel->imageFileChosen (pictureFile);
        clickButton (panel->getControlsButton());
        sheetOfStates.add ("developer extras (Show Debug)", *panel, swatches);
    }

    EXPECT_TRUE (sheetOfStates.save ("mirelock-panel-states").existsAsFile());
}

} // namespace mirelock_panel_tests
