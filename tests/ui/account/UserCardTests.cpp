#include "AccountTestSupport.h"

#include "ui/account/UserImageBox.h"
#include "ui/account/UserInfoBox.h"
#include "ui/graphs/PictureDecoder.h"

#include <algorithm>

namespace user_card_tests
{
namespace
{
using namespace account_testing;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

class UserCard : public AccountTest
{
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // Plain replies for the three calls the boxes may make; a test that needs a slow one
        // replaces it later.
        server.setJson ("registration/upload_profile_image/", "{}");
        server.setJson ("registration/set_user_info/", "{}");
        server.setJson ("registration/get_user_info/", "{}");
    }

    juce::File writePicture (const juce::String& name, const juce::Image& image)
    {
        const auto file = dataFolder.getUserFolder().getChildFile ("pictures").getChildFile (name);
        file.getParentDirectory().createDirectory();
        // A file output stream opens an existing file at its end, so a leftover picture would stay
        // in front of the new one. The stream is closed on return, before a caller reads the file.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        png.writeImageToStream (image, out);
        return file;
    }

    /** A landscape picture: a red band left, a blue band right, green between. */
    static juce::Image landscape()
    {
        // The centred square of a 400 by 300 picture runs from x = 50 to 349, which is exactly the
        // green part. Lime is used because its green channel is 255; the library's plain green has
        // only 128 and would fail the limit of 200.
        juce::Image image (juce::Image::RGB, 400, 300, true);
        image.clear ({ 0, 0, 50, 300 }, juce::Colours::red);
        image.clear ({ 50, 0, 300, 300 }, juce::Colours::lime);
        image.clear ({ 350, 0, 50, 300 }, juce::Colours::blue);
        return image;
    }

    // Calling focusLost directly ends the edit without a real window or focus. The assertion
    // inside leaves only this helper, not the test that called it.
    static void type (juce::TextEditor& editor, const juce::String& text)
    {
        editor.setText (text, true);
        editor.focusLost (juce::Component::focusChangedByMouseClick);
        ASSERT_TRUE (testing_support::deliverPostedMessages()); // the editor tells its listeners through a posted message
    }

    static juce::Image decodeFile (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return PictureDecoder::decode (data.getData(), data.getSize());
    }
};

TEST_F (UserCard, APictureIsCutToItsCentredSquareAndScaledTo80)
{
    const auto made = UserImageBox::makeProfilePicture (landscape());
    ASSERT_EQ (made.getBounds(), juce::Rectangle<int> (0, 0, 80, 80));

    // The corners reveal a wrong cut. Squeezing the full width into 80 would leave a red band 10
    // pixels wide on the left, and a cut from the left edge would also turn (0, 0) red.
    for (const auto& p : { juce::Point<int> (0, 0), juce::Point<int> (79, 0), juce::Point<int> (0, 79), juce::Point<int> (79, 79), juce::Point<int> (40, 40) })
    {
        const auto c = made.getPixelAt (p.x, p.y);
        EXPECT_GT (c.getGreen(), 200) << p.toString();
        EXPECT_LT (c.getRed(), 60) << p.toString() << " the left band is cut away";
        EXPECT_LT (c.getBlue(), 60) << p.toString() << " the right band is cut away";
    }
}

TEST_F (UserCard, AChosenPictureIsStoredAsA80By80JpegAndUploadedAnUnreadableOneChangesNothing)
{
    signInLocally (42, "lee@example.com", "Lee");
    UserImageBox box;
    ASSERT_TRUE (box.isOwnPicture());

    box.imageChosen (writePicture ("wide.png", landscape()));
    // Read without running the loop, so the picture must be stored before imageChosen returns;
    // only the upload may come later.
    const auto stored = UserImageBox::getLocalFile();
    ASSERT_TRUE (stored.existsAsFile());
    EXPECT_EQ (stored.getFileName(), "Profile Image.jpeg");
    EXPECT_EQ (stored.getParentDirectory().getFileName(), "Settings");

    juce::MemoryBlock bytes;
    stored.loadFileAsData (bytes);
    ASSERT_GT (bytes.getSize(), 3u);
    // The block hands out plain chars, which may be signed; without the cast 0xff could compare as
    // -1. The two bytes are the start marker of a JPEG.
    EXPECT_EQ ((juce::uint8) bytes[0], 0xff);
    EXPECT_EQ ((juce::uint8) bytes[1], 0xd8);
    EXPECT_EQ (decodeFile (stored).getBounds(), juce::Rectangle<int> (0, 0, 80, 80));

    ASSERT_TRUE (runMessageLoopUntil ([&] { return server.getRequests ("registration/upload_profile_image/").size() == 1; }));
    const auto upload = server.getRequests ("registration/upload_profile_image/").front();
    ASSERT_EQ (upload.files.size(), 1u);
    EXPECT_EQ (upload.files[0].data, bytes);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! box.isUploading(); }));

    // A file named as a picture that is none: the stored picture stays, nothing goes up.
    const auto broken = dataFolder.getUserFolder().getChildFile ("pictures/broken.jpg");
    ASSERT_TRUE (broken.replaceWithText ("this is not a picture"));
    notices.messages.clear();
    box.imageChosen (broken);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return notices.messages.size() >= 1; }));
    // Gives a mistaken upload or a second notice time to appear before both are counted.
    runMessageLoopFor (300);

    juce::MemoryBlock after;
    stored.loadFileAsData (after);
    EXPECT_EQ (after, bytes);
    EXPECT_EQ (server.getRequests ("registration/upload_profile_image/").size(), 1u);
    EXPECT_EQ (notices.messages.size(), 1);
}

TEST_F (UserCard, OnlyTheOwnCardIsEditableAndMissingValuesShowEmpty)
{
    signInLocally (42, "lee@example.com", "Lee");

    struct Case
    {
        const char* what;
        int cardUser;
        bool own;
    };

    // The signed-in user is 42, so the userId in the reply alone decides which card is the own
    // one. The reply carries no headline, which tests the empty line in both cases.
    for (const auto& c : { Case { "own", 42, true }, Case { "another user's", 7, false } })
    {
        UserInfoBox card (-1);
        card.setSize (280, 100);
        juce::ValueTree reply ("userData");
        reply.setProperty ("name", "Someone", nullptr);
        reply.setProperty ("userId", c.cardUser, nullptr);
        card.setUserInfo (reply);

        EXPECT_EQ (card.isOwnCard(), c.own) << c.what;

        for (auto* editor : { &card.getNameEditor(), &card.getHeadlineEditor(), &card.getUrlEditor() })
            EXPECT_EQ (editor->isEnabled(), c.own) << c.what << " " << editor->getName();

        EXPECT_EQ (card.getHeadlineEditor().getText(), "") << "a missing headline is empty, not a dash";
        EXPECT_EQ (card.getHeadlineEditor().getTextToShowWhenEmpty(), "Your headline!");
        EXPECT_EQ (card.getHeadlineEditor().isVisible(), c.own) << c.what << ": an empty line of another user is hidden";
    }
}

TEST_F (UserCard, AnEditedNameIsKeptLocallyAndSentOnceOffTheMessageThread)
{
    signInLocally (42, "lee@example.com", "Lee");
    UserInfoBox card (-1);
    card.setSize (280, 100);
    card.setUserInfo (shared->getUserData());
    ASSERT_TRUE (card.isOwnCard());

    // Losing focus without a change sends nothing.
    type (card.getHeadlineEditor(), "");
    runMessageLoopFor (200);
    EXPECT_EQ (server.getRequests ("registration/set_user_info/").size(), 0u);

    StandInServer::Reply slow;
    slow.body = StandInServer::textBlock ("{}");
    // Six seconds separate an edit that returns at once from one that waits: had typing blocked
    // until the reply, the request would already carry a reply time below. A request that has not
    // arrived yet passes as well.
    slow.delayMs = 6000;
    server.setReply ("registration/set_user_info/", slow);

    type (card.getNameEditor(), "Lee Q");
    const auto replied = server.getRequests ("registration/set_user_info/");
    EXPECT_TRUE (std::none_of (replied.begin(), replied.end(), [] (const auto& r) { return r.repliedAt != 0; }))
        << "the message thread does not wait for the service's reply (6 s)";
    EXPECT_EQ (shared->getUserData()["user_name"], juce::var ("Lee Q"));

    // The same name again, possibly while the first request is still under way, is no change and
    // must not add a second request.
    type (card.getNameEditor(), "Lee Q");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! card.isSending() && server.getRequests ("registration/set_user_info/").size() >= 1; }));
    runMessageLoopFor (200);

    const auto sent = server.getRequests ("registration/set_user_info/");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].field ("name"), "Lee Q");
    // Only the edited field travels, so an untouched headline cannot overwrite the one the service
    // holds.
    EXPECT_FALSE (sent[0].fieldNames().contains ("headline"));
}
} // namespace

} // namespace user_card_tests
