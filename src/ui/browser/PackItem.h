#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include <memory>
#include <optional>

class API_Adaptor;
class MySharedData;
class PresetSearch;

/** One pack of the pack column: its picture (or an outline icon), name and number
    of presets, and, while it is the selected pack, "Explore" and "Download"
    buttons. While the pack downloads it shows a progress overlay. The picture
    comes from the download cache (fetched when missing) or from the pack's folder.
    A developer account can drop a picture on it to upload as the pack's artwork.

    The pack node is the results tree's own; every read of it takes the results
    lock. Message thread only. */
class PackItem : public ColorShiftingComponent,
                 public juce::FileDragAndDropTarget,
                 private juce::Timer,
                 private juce::Button::Listener
{
public:
    static constexpr float initialHeight = 100.0f;
    static constexpr int pictureRetryMs = 500;
    static constexpr int downloadPollMs = 100;
    /** How often a broken picture is fetched again before the tile gives up on it. */
    static constexpr int maxPictureRetries = 2;
    static constexpr juce::int64 maxDroppedPictureBytes = 20 * 1024 * 1024;

    /** What a tile asks of the column it stands in. */
    struct Column
    {
        virtual ~Column() = default;
        /** The search whose results the tiles show (none for a column on its own). */
        virtual PresetSearch* getSearch() const noexcept = 0;
        virtual const juce::ValueTree& getSelectedPack() const noexcept = 0;
    };

    explicit PackItem (juce::ValueTree pack);
    ~PackItem() override;

    const juce::ValueTree& getPack() const noexcept { return pack; }

    /** Posts an update of the buttons and the picture; nothing once the tile is gone. */
    void refresh();
    /** The update itself (what refresh posts). */
    void refreshNow();

    /** Asks the web service for the pack's presets or clips. */
    void requestContents();
    /** Whether the pack is present locally: its folder or library entries. */
    bool isInstalled() const;
    /** A cheap test that a picture file arrived whole: a PNG ends with its "IEND"
        chunk, a JPEG with its end marker; other files count as whole. */
    static bool isCompleteImageFile (const juce::File& file);

    /** The folder <base>/<plugin>/<pack> for names from outside; none when a name
        cannot be one folder name or the result would leave base. */
    static std::optional<juce::File> packFolder (const juce::File& base, const juce::String& plugin, const juce::String& pack);

    float getItemHeight() const noexcept { return itemHeight; }
    void setItemHeight (float h) noexcept { itemHeight = h; }
    bool isSelected() const noexcept { return selected; }
    void setSelected (bool shouldBeSelected);

    const juce::Image& getImage() const noexcept { return image; }
    const juce::String& getImageFile() const noexcept { return imageFile; }
    int getPictureRetries() const noexcept { return pictureRetries; }

    juce::DrawableButton& getViewButton() noexcept { return viewButton; }
    juce::DrawableButton& getDownloadButton() noexcept { return downloadButton; }

    void paint (juce::Graphics&) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

private:
    struct PackInfo;
    PackInfo readPack() const;

    void timerCallback() override;
    void buttonClicked (juce::Button*) override;
    void toggleDownload();
    void updatePicture (const PackInfo&);
    void findArtworkOnDisk (const PackInfo&);
    bool loadPicture (const juce::File& file);
    juce::String processorName() const;
    bool isPackSelectedInColumn() const;
    PresetSearch* searchOfColumn() const;

    std::shared_ptr<MySharedData> sharedData;
    juce::ValueTree pack;
    juce::String imageFile;
    juce::Image image;
    juce::DrawableButton viewButton { "view", juce::DrawableButton::ImageFitted };
    juce::DrawableButton downloadButton { "download", juce::DrawableButton::ImageFitted };
    API_Adaptor* libraryApi = nullptr;
    float itemHeight = initialHeight;
    bool selected = false;
    bool imageRequested = false;
    int pictureRetries = 0;
    bool pictureAbandoned = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PackItem)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackItem)
};
