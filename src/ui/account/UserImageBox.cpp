/*
 * Shows one user's picture and lets the signed-in user replace it. A new id blanks the picture and
 * asks for the user's record; the change callback then follows the record's link to a cached file
 * or starts a download, and a later change message loads the finished file. A click on the user's
 * own box goes the other way: choose, decode, crop, store, show, upload. Files from both
 * directions pass through decodeFile, and a failure there leaves the current picture in place.
 */
#include "ui/account/UserImageBox.h"

#include "base/Notices.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/PictureDecoder.h"

namespace
{
const juce::Colour emptyPictureColour { 0xff555555 };

juce::Image decodeFile (const juce::File& file)
{
    // The size is checked before the file is read, so an oversized one never gets into memory.
    // Failures of any kind come back as an invalid image, which callers test for.
    if (! file.existsAsFile() || file.getSize() > UserImageBox::maxPictureBytes)
        return {};

    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
        return {};

    return PictureDecoder::decode (data.getData(), data.getSize());
}

bool isPictureExtension (const juce::File& file)
{
    // Letter case does not matter, so "PHOTO.JPG" passes too.
    return file.hasFileExtension ("jpg;jpeg;png");
}
} // namespace

UserImageBox::UserImageBox (int)
    : sharedData (getSharedData()), client (std::make_unique<API_Adaptor>())
{
    setName ("user image");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setRepaintsOnMouseActivity (true);
    client->addChangeListener (this);
    // No request goes out here; the first one comes from setUserId with a different id.
    userId = sharedData->getUserId();
}

UserImageBox::~UserImageBox()
{
    // The client lives on until the members are destroyed and must not call back after this.
    client->removeChangeListener (this);
}

juce::File UserImageBox::getLocalFile()
{
    return SharedConstants::userDataFolder().getChildFile ("Settings").getChildFile ("Profile Image.jpeg");
}

bool UserImageBox::isOwnPicture() const
{
    // An id of -1 stands for no user and is nobody's own picture, even if the shared data held the
    // same value.
    return userId != -1 && sharedData->isLoggedIn() && sharedData->getUserId() == userId;
}

void UserImageBox::setUserId (int id)
{
    if (id == userId)
        return;

    userId = id;
    // A fresh image, not a cleared old one: image copies share their pixels, so clearing in place
    // would blank the other holders' picture too. The previous user's face must not stay under the
    // new id.
    picture = juce::Image (juce::Image::RGB, 200, 200, false);
    picture.clear (picture.getBounds(), emptyPictureColour);
    // Forgets the previous user's download, so that its late arrival is not shown for this one.
    pendingDownload = juce::File();
    client->getUserInfoById (id, false);
    repaint();
}

bool UserImageBox::loadPictureFrom (const juce::File& file)
{
    auto decoded = decodeFile (file);

    if (! decoded.isValid())
        return false;

    // Replaced only after decoding worked; an unreadable file leaves the old picture.
    picture = decoded;
    return true;
}

void UserImageBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto results = client->getAllResults();

    // Works on its own copy of the list, so removing results from the client does not disturb the
    // loop. It stops at the first record with a link, counted from the end; records without one
    // are removed and passed over.
    for (int i = results.size(); --i >= 0;)
    {
        const auto& result = results.getReference (i);

        if (! result.url.toString (false).contains (ApiPaths::getUserInfo))
            continue;

        client->removeResult (result);
        const auto link = result.tree["profile_image"].toString();

        if (link.isEmpty())
            continue;

        const juce::URL url (link);
        const auto file = API_Adaptor::getCacheFileForUrl (url, false);

        // A picture already in the cache is shown without a download.
        if (file.existsAsFile())
            loadPictureFrom (file);
        else if (juce::URL::isProbablyAWebsiteURL (link) && file != juce::File())
        {
            // Noted before the download starts, so that a change message it causes finds the file
            // to look for.
            pendingDownload = file;
            client->downloadUrl (url);
        }

        break;
    }

    // Reached on each change message, also those without a user record. The note is cleared only
    // once the picture has loaded; if that fails, the next message tries again.
    if (pendingDownload != juce::File() && ! client->isDownloading (pendingDownload) && isPictureExtension (pendingDownload))
    {
        if (loadPictureFrom (pendingDownload))
            pendingDownload = juce::File();
    }

    repaint();
}

void UserImageBox::mouseDown (const juce::MouseEvent&)
{
    if (! isOwnPicture())
        return;

    // Held as a member because the dialog runs on after this method returns and needs its chooser
    // alive.
    chooser = std::make_unique<juce::FileChooser> ("Set Profile Image", juce::File(), "*.jpg;*.jpeg;*.png");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe = juce::Component::SafePointer<UserImageBox> (this)] (const juce::FileChooser& fc)
                          {
                              // The box may be gone by the time the dialog closes.
                              if (safe != nullptr)
                                  safe->imageChosen (fc.getResult());
                          });
}

juce::Image UserImageBox::makeProfilePicture (const juce::Image& source)
{
    if (! source.isValid())
        return {};

    const auto side = juce::jmin (source.getWidth(), source.getHeight());
    // For 300 x 200 the side is 200 and the square starts at x = 50, cutting 50 pixels off both
    // ends; the result is then scaled to 80 x 80.
    const auto square = source.getClippedImage (juce::Rectangle<int> (side, side).withCentre (source.getBounds().getCentre()));
    return square.rescaled (pictureSide, pictureSide, juce::Graphics::mediumResamplingQuality);
}

void UserImageBox::imageChosen (const juce::File& file)
{
    // A cancelled dialog gives an empty file and ends here without a message.
    if (file == juce::File() || ! isPictureExtension (file) || juce::ImageFileFormat::findImageFormatForFileExtension (file) == nullptr)
        return;

    // The old picture stays until a new one has been read and written.
    const auto decoded = decodeFile (file);

    if (! decoded.isValid())
    {
        showDisplayWindow ("That file is not a picture that can be read");
        return;
    }

    const auto made = makeProfilePicture (decoded);
    const auto target = getLocalFile();
    const auto written = SafeFiles::writeAtomically (target, [&made] (juce::OutputStream& out)
    {
        juce::JPEGImageFormat jpeg;
        return jpeg.writeImageToStream (made, out);
    });

    // Leaves before the shown picture changes, so that what is on screen does not get ahead of the
    // stored file, and nothing is uploaded.
    if (written.failed())
    {
        showDisplayWindow ("The profile picture could not be stored");
        return;
    }

    picture = made;
    repaint();

    // The job captures the file by value and uses the client it is handed, so it does not touch
    // this component from another thread. The picture is already on show; the upload's end changes
    // nothing here.
    uploader.start ([target] (API_Adaptor& api)
                    {
                        api.uploadProfileImage (target);
                        return juce::ValueTree();
                    },
                    [] (juce::ValueTree) {});
}

void UserImageBox::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    g.fillAll (juce::Colours::black.withAlpha (0.7f));

    if (userId != -1 && picture.isValid())
    {
        // Keeps the proportions; the dark fill shows wherever the picture does not reach.
        g.drawImageWithin (picture, 0, 0, w, h, juce::RectanglePlacement::centred);
    }
    else
    {
        g.setColour (juce::Colours::white.withAlpha (0.6f));
        g.setFont (StyleSheet::withProductFace (juce::Font (13.0f), *this));
        g.drawText ("add image", getLocalBounds(), juce::Justification::centred, true);
    }

    // Too small for a frame of 2 pixels a side to leave room for the picture.
    if (w < 8 || h < 8)
        return;

    auto c1 = getInheritedPaintColours().control;
    c1 = c1.withBrightness (c1.getBrightness() * 0.5f);
    auto c2 = getInheritedPaintColours().panel;
    c2 = c2.withRotatedHue ((float) w / 15000.0f);

    // The two highlights add up: with mouse and focus together, the lower colour's brightness is
    // multiplied by 1.25 * 1.5 = 1.875, up to full brightness.
    if (isMouseOver (true))
    {
        c1 = c1.withMultipliedBrightness (1.2f);
        c2 = c2.withMultipliedBrightness (1.25f);
    }

    if (hasKeyboardFocus (true))
    {
        c2 = c2.withMultipliedBrightness (1.5f);
        c1 = c1.withMultipliedBrightness (1.4f);
    }

    // The frame runs from c1 at the top edge to c2 at the bottom.
    g.setGradientFill (juce::ColourGradient (c1, 0.0f, 0.0f, c2, 0.0f, (float) h, false));
    g.drawRect (getLocalBounds(), 2);
}
