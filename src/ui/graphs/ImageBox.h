#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include <memory>

class API_Adaptor;
class MySharedData;

/** Shows one picture from the download cache (a web address, fetched through the
    box's own web client when it is not cached yet) or from a file the user chose.
    The picture is tiled, cropped to cover the box or stretched, with an optional
    frame and vignette and a faint light sheen; animated dots show while the client
    works. Message thread only; the client reports back by change messages.

    Source texts may come from web replies, so setImageSource() opens only web
    addresses the client may reach and files inside the download folders; other
    local pictures come through setImageFile(). Pictures whose header declares a
    side above 8192 pixels, or files over maxPictureBytes, are never decoded.
*/
class ImageBox : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    static constexpr juce::int64 maxPictureBytes = 32 * 1024 * 1024;

    ImageBox();
    ~ImageBox() override;

    /** Empty text clears the picture; a web address shows its cached copy or downloads
        it; a path inside the download folders shows that file; any other text is only
        remembered. The same text twice does nothing the second time. */
    void setImageSource (const juce::String& text);

    /** A picture the user picked: shown whatever folder it is in. */
    void setImageFile (const juce::File& file);

    void setTag (const juce::String& newTag) { tag = newTag; }
    const juce::String& getTag() const noexcept { return tag; }

    const juce::String& getSource() const noexcept { return source; }
    const juce::Image& getPicture() const noexcept { return picture; }
    const juce::Image& getScaledPicture() const noexcept { return scaledPicture; }
    API_Adaptor& getClient() noexcept { return *client; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The file's picture, or an invalid image when it is not a readable PNG or JPEG
        within the size limits. */
    static juce::Image loadPicture (const juce::File& file);

    /** True for files inside the user's or the all-users download folder. */
    static bool isInDownloadFolders (const juce::File& file);

    bool fadeOnSourceChange = false;
    bool showFrame = false;
    bool showVignette = false;
    int drawMode = 1; // 1 tiled, 0 cropped to cover, 3 stretched; others draw no picture

private:
    void fadeOut();
    void relayout();

    std::shared_ptr<MySharedData> sharedData;
    std::unique_ptr<API_Adaptor> client;
    juce::Image picture { juce::Image::ARGB, 400, 80, true };
    juce::Image scaledPicture;
    juce::String source;
    juce::ComponentAnimator animator;
    std::unique_ptr<juce::ImageComponent> fadingCopy; // the old picture, fading out over the new one
    juce::String tag;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageBox)
};
