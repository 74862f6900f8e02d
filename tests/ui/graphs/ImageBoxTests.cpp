/*
 * Tests how an image box chooses, loads, refuses and scales pictures, and how the decoder beneath
 * it reads sizes and pixels. Helpers build small PNG and JPEG data in memory, either complete or
 * as bare headers that declare a chosen size. The fixture adds a 100 x 100 box to a local test
 * server and a temporary data folder, so web sources, cached files and local files can be tried
 * without outside access. Downloads finish through the message loop, which is why tests run it
 * before they check a result or the absence of a request.
 */
#include "online/OnlineTestFixture.h"
#include "support/MessageLoop.h"

#include "base/SharedConstants.h"
#include "ui/graphs/ImageBox.h"
#include "ui/graphs/PictureDecoder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace image_box_tests
{
namespace
{
// Encodes a single-colour picture. Tests pick distinct sizes so that the picture a box ends up
// showing can be recognised by its bounds.
juce::MemoryBlock pngData (int w, int h, juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, w, h, false);
    image.clear (image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

// JPEG is lossy, so colours read back from this data have to be compared with a tolerance.
juce::MemoryBlock jpegData (int w, int h, juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, w, h, false);
    image.clear (image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

// Creates missing parent folders and hands the file back, so that a call can be used directly as
// an argument.
juce::File writeFile (const juce::File& file, const juce::MemoryBlock& data)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

/** A PNG signature and header chunk declaring w x h, followed by nothing useful. */
juce::MemoryBlock pngHeader (uint32_t w, uint32_t h)
{
    // The sides are written as four bytes each, high byte first: 640 becomes 0, 0, 2, 128. The
    // width takes bytes 16 to 19 and the height bytes 20 to 23, positions that the tests below
    // rely on.
    const uint8_t bytes[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R', (uint8_t) (w >> 24), (uint8_t) (w >> 16), (uint8_t) (w >> 8), (uint8_t) w, (uint8_t) (h >> 24), (uint8_t) (h >> 16), (uint8_t) (h >> 8), (uint8_t) h, 8, 2, 0, 0, 0, 0, 0, 0, 0 };
    return { bytes, sizeof (bytes) };
}

/** A JPEG start, an application segment and a frame header declaring w x h. */
juce::MemoryBlock jpegHeader (int w, int h)
{
    // Here the height comes before the width, and each has two bytes: 9000 is 0x2328, written as
    // 0x23, 0x28. Sides above 65535 cannot be expressed.
    const uint8_t bytes[] = { 0xff, 0xd8, 0xff, 0xe0, 0, 4, 'J', 'F', 0xff, 0xc0, 0, 11, 8, (uint8_t) (h >> 8), (uint8_t) h, (uint8_t) (w >> 8), (uint8_t) w, 3, 1, 0x22, 0 };
    return { bytes, sizeof (bytes) };
}

// Owns the box under test. The box is created after the base set-up and destroyed before the base
// tear-down, so the server and data folder exist for its whole life.
class ImageBoxTest : public online_testing::OnlineTest
{
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();
        box = std::make_unique<ImageBox>();
        box->setSize (100, 100);
    }

    void TearDown() override
    {
        box.reset();
        OnlineTest::TearDown();
    }

    juce::String urlFor (const juce::String& path) const { return server.getBaseUrl() + path; }
    juce::File downloads() const { return SharedConstants::userDownloadsFolder(); }
    // The parent of the user data folder, used to place files outside the download folders and to
    // search for files written where they should not be.
    juce::File tempFolder() const { return dataFolder.getUserFolder().getParentDirectory(); }

    std::unique_ptr<ImageBox> box;
};
} // namespace

TEST (PictureDecoderTest, DeclaredSidesAreReadFromPngAndJpegHeaders)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        std::optional<juce::Rectangle<int>> expected;
    };

    // A side too large for an int is capped: 0xffffffff becomes the largest int. The truncated PNG
    // keeps 20 bytes, which ends after the width and before the height, so no size may be
    // reported. Other formats and empty data give no size either.
    const Case cases[] = {
        { "png", pngHeader (640, 480), juce::Rectangle<int> (640, 480) },
        { "png huge", pngHeader (0xffffffffu, 9), juce::Rectangle<int> (std::numeric_limits<int>::max(), 9) },
        { "jpeg", jpegHeader (9000, 20), juce::Rectangle<int> (9000, 20) },
        { "real png", pngData (7, 5, juce::Colours::red), juce::Rectangle<int> (7, 5) },
        { "gif", juce::MemoryBlock ("GIF89a\x10\x00\x10\x00", 10), std::nullopt },
        { "truncated png", juce::MemoryBlock (pngHeader (10, 10).getData(), 20), std::nullopt },
        { "jpeg without frame", juce::MemoryBlock ("\xff\xd8\xff\xda\x00\x02", 6), std::nullopt },
        { "empty", juce::MemoryBlock(), std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PictureDecoder::readDeclaredSize (c.data.getData(), c.data.getSize()), c.expected) << c.name;
}

TEST (PictureDecoderTest, PngAndJpegDecodeWithTheirSizesAndColours)
{
    const auto translucent = juce::Colour (0x80ff0000);
    juce::Image source (juce::Image::ARGB, 9, 4, true);
    source.clear (source.getBounds(), translucent);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (source, out);

    const auto png = PictureDecoder::decode (out.getData(), out.getDataSize());
    ASSERT_EQ (png.getBounds(), juce::Rectangle<int> (0, 0, 9, 4));
    EXPECT_EQ (png.getPixelAt (3, 2).getAlpha(), 0x80);
    EXPECT_NEAR (png.getPixelAt (3, 2).getRed(), 0xff, 6); // premultiplied at half alpha
    EXPECT_EQ (png.getPixelAt (3, 2).getGreen(), 0);

    const auto jpegBytes = jpegData (20, 12, juce::Colour (0xff2060c0));
    const auto jpeg = PictureDecoder::decode (jpegBytes.getData(), jpegBytes.getSize());
    ASSERT_EQ (jpeg.getBounds(), juce::Rectangle<int> (0, 0, 20, 12));
    // The tolerance of 6 per channel allows for JPEG's rounding, even in a flat colour.
    EXPECT_NEAR (jpeg.getPixelAt (10, 6).getRed(), 0x20, 6);
    EXPECT_NEAR (jpeg.getPixelAt (10, 6).getGreen(), 0x60, 6);
    EXPECT_NEAR (jpeg.getPixelAt (10, 6).getBlue(), 0xc0, 6);
}

TEST_F (ImageBoxTest, OversizedOrUnreadablePicturesAreNotDecodedAndLeaveTheBoxEmpty)
{
    const auto root = downloads().getChildFile ("bad");

    // A real picture whose header is patched to a larger width: the decoder never sees it.
    auto wide = pngData (16, 16, juce::Colours::green);
    // The last width byte keeps the original 16 (0x10) and this one supplies the higher part. The
    // pixel data still belongs to a 16 x 16 picture.
    static_cast<uint8_t*> (wide.getData())[18] = 0x23; // width 0x2310 = 8976
    const auto tooWidePng = writeFile (root.getChildFile ("wide.png"), wide);
    const auto tooTallJpeg = writeFile (root.getChildFile ("tall.jpg"), jpegHeader (16, 8193));
    const auto garbage = writeFile (root.getChildFile ("garbage.png"), juce::MemoryBlock ("not a picture", 13));

    // Damaged files the framework's decoders would crash on.
    auto badCrc = pngData (16, 16, juce::Colours::green);
    // Byte 29 follows the 13 bytes of header data that begin at 16, so it is the first byte of the
    // chunk's checksum. Flipping its bits guarantees a mismatch while the declared size stays
    // valid.
    static_cast<uint8_t*> (badCrc.getData())[29] ^= 0xff;
    const auto damagedPng = writeFile (root.getChildFile ("crc.png"), badCrc);
    auto jpeg = jpegData (16, 16, juce::Colours::green);
    jpeg.setSize (jpeg.getSize() / 2);
    const auto cutJpeg = writeFile (root.getChildFile ("cut.jpg"), jpeg);
    auto scrambled = jpegData (16, 16, juce::Colours::green);
    // Leaves the headers in the first half alone and overwrites the rest with a fixed pattern, so
    // the damage is the same on each run. At i = 300, for example, 300 * 37 = 11100 is stored as
    // 92.
    for (size_t i = scrambled.getSize() / 2; i < scrambled.getSize(); ++i)
        static_cast<uint8_t*> (scrambled.getData())[i] = (uint8_t) (i * 37);
    const auto scrambledJpeg = writeFile (root.getChildFile ("scrambled.jpg"), scrambled);

    const auto big = root.getChildFile ("big.png");
    writeFile (big, pngData (16, 16, juce::Colours::green));
    // Growing the file pads it after a complete, valid PNG, so its length, one byte over the
    // limit, is the reason for refusing it.
    std::filesystem::resize_file (big.getFullPathName().toStdString(), (std::uintmax_t) ImageBox::maxPictureBytes + 1);

    const auto fine = writeFile (root.getChildFile ("fine.png"), pngData (16, 16, juce::Colours::green));
    // Shows that loading works for an intact file of the same kind, so the failures below come
    // from the damage.
    ASSERT_TRUE (ImageBox::loadPicture (fine).isValid());

    for (const auto& file : { tooWidePng, tooTallJpeg, garbage, damagedPng, cutJpeg, scrambledJpeg, big, root.getChildFile ("missing.png") })
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        // Each round starts from a visible picture. The empty box afterwards therefore proves that
        // the bad file cleared it, not that nothing was loaded before.
        box->setImageFile (fine);
        ASSERT_TRUE (box->getPicture().isValid());
        box->setImageFile (file);
        EXPECT_FALSE (box->getPicture().isValid());
        EXPECT_FALSE (box->getScaledPicture().isValid());
        juce::Image canvas (juce::Image::ARGB, 100, 100, true);
        juce::Graphics g (canvas);
        // There is no pixel check here; painting a box without a picture just has to finish.
        box->paint (g);
    }
}

TEST_F (ImageBoxTest, TheSameSourceTwiceDoesNothingTheSecondTime)
{
    const auto file = writeFile (downloads().getChildFile ("a.png"), pngData (20, 10, juce::Colours::red));
    box->setImageSource (file.getFullPathName());
    ASSERT_EQ (box->getPicture().getWidth(), 20);

    // The file changes under the same path. The width staying at 20 shows that setting the same
    // source again does not read the file a second time.
    writeFile (file, pngData (30, 10, juce::Colours::red));
    box->setImageSource (file.getFullPathName());
    EXPECT_EQ (box->getPicture().getWidth(), 20);

    // An empty source drops the picture and the remembered text, so the same path counts as new
    // and the 30-wide file is loaded.
    box->setImageSource ({});
    EXPECT_FALSE (box->getPicture().isValid());
    box->setImageSource (file.getFullPathName());
    EXPECT_EQ (box->getPicture().getWidth(), 30);
}

TEST_F (ImageBoxTest, ACachedWebPictureShowsAtOnceWithoutARequest)
{
    const auto url = urlFor ("news/cached.png");
    const auto cacheFile = API_Adaptor::getCacheFileForUrl (juce::URL (url), false);
    ASSERT_TRUE (cacheFile.isAChildOf (downloads()));
    writeFile (cacheFile, pngData (40, 20, juce::Colours::blue));

    box->setImageSource (url);
    EXPECT_EQ (box->getPicture().getBounds(), juce::Rectangle<int> (0, 0, 40, 20));
    // A request could also be sent a little later, so the loop runs for a while before the count
    // is taken.
    testing_support::runMessageLoopFor (200);
    EXPECT_EQ (server.getNumRequests(), 0);
}

TEST_F (ImageBoxTest, ADownloadedPictureShowsAfterTheChangeMessage)
{
    server.setFile ("news/fresh.png", pngData (50, 25, juce::Colours::yellow));
    box->setImageSource (urlFor ("news/fresh.png"));
    EXPECT_FALSE (box->getPicture().isValid());

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return box->getPicture().isValid(); }));
    EXPECT_EQ (box->getPicture().getBounds(), juce::Rectangle<int> (0, 0, 50, 25));
    // The shorter side of 50 x 25 is scaled to the box's 100, a factor of 4, and the longer one
    // follows to 200.
    EXPECT_EQ (box->getScaledPicture().getBounds(), juce::Rectangle<int> (0, 0, 200, 100));
    EXPECT_EQ (server.getRequests ("news/fresh.png").size(), 1u);
    EXPECT_EQ (box->getClient().getNumResults(), 0); // taken out of the client's cache
}

TEST_F (ImageBoxTest, AFinishedDownloadOfAnotherKindIsIgnoredAndStaysCached)
{
    server.setFile ("news/anim.gif", juce::MemoryBlock ("GIF89a\x01\x00\x01\x00", 10));
    box->setImageSource (urlFor ("news/anim.gif"));

    const auto cacheFile = API_Adaptor::getCacheFileForUrl (juce::URL (urlFor ("news/anim.gif")), false);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return box->getClient().getNumResults() > 0; }));
    // The result is already stored at this point. The extra time lets the change message reach the
    // box, so a result that is still there was left on purpose.
    testing_support::runMessageLoopFor (100);

    EXPECT_TRUE (cacheFile.existsAsFile());
    EXPECT_FALSE (box->getPicture().isValid());
    EXPECT_EQ (box->getClient().getResult (0).text, cacheFile.getFullPathName());
}

TEST_F (ImageBoxTest, AFinishedDownloadOutsideTheDownloadFoldersIsNotRead)
{
    const auto outside = writeFile (tempFolder().getChildFile ("elsewhere/private.png"), pngData (8, 8, juce::Colours::red));
    auto& client = box->getClient();
    // The result is planted and the callback is called by hand, so no download takes part and only
    // the location of the file can decide.
    client.storeResult (juce::URL (outside), outside.getFullPathName(), 200);
    ASSERT_EQ (client.getNumResults(), 1);
    box->changeListenerCallback (&client);
    // Looks for the 8-pixel width instead of an empty box, so the check holds whatever else the
    // box may show.
    EXPECT_FALSE (box->getPicture().getWidth() == 8);
}

TEST_F (ImageBoxTest, LocalSourcesMustLieInsideTheDownloadFoldersWhileChosenFilesMayNot)
{
    const auto outside = writeFile (tempFolder().getChildFile ("elsewhere/mine.png"), pngData (12, 6, juce::Colours::red));
    const auto placeholder = box->getPicture().getBounds();

    // The second text begins with the downloads path but leaves it through "..", so comparing the
    // start of the text would not be enough to refuse it.
    for (const auto& text : { outside.getFullPathName(), downloads().getFullPathName() + "/../elsewhere/mine.png" })
    {
        box->setImageSource (text);
        EXPECT_EQ (box->getPicture().getBounds(), placeholder) << text;
        // A refused source is still remembered, although the picture does not change.
        EXPECT_EQ (box->getSource(), text);
    }

    // setImageFile() takes a file from outside the download folders; the restriction applies to
    // source texts.
    box->setImageFile (outside);
    EXPECT_EQ (box->getPicture().getBounds(), juce::Rectangle<int> (0, 0, 12, 6));
}

TEST_F (ImageBoxTest, RefusedCacheAddressesDownloadNothing)
{
    const auto marker = tempFolder().getChildFile ("evil.png");

    // In the first two, %2e and %2f stand for a dot and a slash, so decoding them yields "../"
    // steps that climb out of the cache folder. The others name a different host and a different
    // scheme.
    for (const auto& text : { urlFor ("%2e%2e%2f%2e%2e%2f%2e%2e%2fevil.png"), urlFor ("news/%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e%2fevil.png"), juce::String ("http://example.com/news/pic.png"), juce::String ("ftp://127.0.0.1/pic.png") })
    {
        box->setImageSource (text);
        EXPECT_FALSE (box->getPicture().isValid()) << text;
    }

    testing_support::runMessageLoopFor (300);
    EXPECT_EQ (server.getNumRequests(), 0);
    EXPECT_FALSE (marker.exists());
    EXPECT_FALSE (box->getClient().isDownloading());
    // Searches the whole temporary tree, since a path that climbed fewer levels would miss the
    // marker's place and end up in another folder.
    EXPECT_EQ (tempFolder().findChildFiles (juce::File::findFiles, true, "evil*").size(), 0);
}

TEST_F (ImageBoxTest, APictureIsScaledSoItsShorterSideMatchesTheBoxAndTiled)
{
    box->setImageFile (writeFile (downloads().getChildFile ("wide.png"), pngData (1000, 500, juce::Colours::red)));
    // The shorter side goes from 500 to 100, a factor of 0.2, so 1000 becomes 200.
    EXPECT_EQ (box->getScaledPicture().getBounds(), juce::Rectangle<int> (0, 0, 200, 100));

    // With no width there is nothing to scale to, so the scaled picture is dropped. Restoring the
    // size must bring it back, which the painted red pixel confirms.
    box->setSize (0, 100);
    EXPECT_FALSE (box->getScaledPicture().isValid());
    box->setSize (100, 100);

    juce::Image canvas (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (canvas);
    box->paint (g);
    EXPECT_GT (canvas.getPixelAt (50, 50).getRed(), 200);
    EXPECT_LT (canvas.getPixelAt (50, 50).getGreen(), 40);
}

TEST_F (ImageBoxTest, OtherTextIsRememberedAsSourceAndChangesNothing)
{
    box->setImageFile (writeFile (downloads().getChildFile ("p.png"), pngData (30, 30, juce::Colours::red)));
    box->setTag ("news 4");
    // Text that is neither a path nor an address leaves the picture in place, unlike an empty
    // source, which clears it.
    box->setImageSource ("not a path or address");
    EXPECT_EQ (box->getSource(), "not a path or address");
    EXPECT_EQ (box->getPicture().getWidth(), 30);
    EXPECT_EQ (box->getTag(), "news 4");
}

} // namespace image_box_tests
