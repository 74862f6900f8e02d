#pragma once

#include "online/OneShotRequest.h"

#include "ui/foundation/ColorShiftingComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MySharedData;

/** A user's profile picture. It asks the web service for the user's record and
    shows the picture the record links to. On the signed-in user's own box a click
    picks a new picture: it is cut to its centred square, scaled to 80 x 80, kept
    as "Settings/Profile Image.jpeg" and uploaded off the message thread. A file
    that is not a readable picture changes nothing. Message thread only. */
class UserImageBox : public ColorShiftingComponent,
                     private juce::ChangeListener
{
public:
    static constexpr int pictureSide = 80;
    static constexpr juce::int64 maxPictureBytes = 32 * 1024 * 1024;

    /** The id is not used: a box starts as the signed-in user's. */
    explicit UserImageBox (int userId = -1);
    ~UserImageBox() override;

    void setUserId (int id);
    int getUserId() const noexcept { return userId; }

    /** Whether this box shows the signed-in user, who may change the picture. */
    bool isOwnPicture() const;

    /** Takes a picked file as the new profile picture (see the class note). */
    void imageChosen (const juce::File& file);

    /** The centred square of a picture, scaled to 80 x 80. */
    static juce::Image makeProfilePicture (const juce::Image& source);
    /** Where the signed-in user's picture is kept. */
    static juce::File getLocalFile();

    const juce::Image& getPicture() const noexcept { return picture; }
    API_Adaptor& getClient() noexcept { return *client; }
    /** True while an upload is under way. */
    bool isUploading() const noexcept { return uploader.isBusy(); }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    bool loadPictureFrom (const juce::File& file);

    std::shared_ptr<MySharedData> sharedData;
    std::unique_ptr<API_Adaptor> client;
    juce::Image picture { juce::Image::RGB, 200, 200, true };
    int userId = -1;
    juce::File pendingDownload;
    std::unique_ptr<juce::FileChooser> chooser;
    OneShotRequest uploader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserImageBox)
};
