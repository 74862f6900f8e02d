/*
 * Shows one pack as a tile and lets the user open it, download it or drop new artwork on it. The
 * pack's values are read from its tree afresh at each use, so later changes to the tree are picked
 * up. refreshNow matches the buttons to the library's download state and looks for a picture,
 * first in the download cache, then in folders on disk. The timer repeats it while a pack or
 * picture is still on its way. Plugin name and search come from the enclosing column, so a tile
 * outside one works with less.
 */
#include "ui/browser/PackItem.h"

#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "library/LibraryManager.h"
#include "library/PresetFiles.h"
#include "library/PresetSearch.h"
#include "online/API_Adaptor.h"
#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/PictureDecoder.h"

namespace
{
constexpr int maxButtonSide = 30;
constexpr int downloadingButtonSide = 20;
constexpr juce::int64 maxShownCount = 9999999;

// Matched exactly, case included. A tile with one of these names shows no buttons and no preset
// count, and passes for installed.
bool isSpecialPack (const juce::String& name)
{
    return name == "All" || name == "User";
}

// Accepts a number or a numeric string and keeps it in range: "12000000" becomes 9999999 and -5
// becomes 0.
juce::int64 clippedCount (const juce::var& v)
{
    const auto n = v.isString() ? v.toString().getLargeIntValue() : (juce::int64) v;
    return juce::jlimit ((juce::int64) 0, maxShownCount, n);
}

/** Reads up to count bytes at offset; returns how many were read. */
int readAt (juce::FileInputStream& in, juce::int64 offset, void* dest, int count)
{
    // A failed seek reports nothing read, the same as a failed read.
    if (! in.setPosition (offset))
        return 0;

    return in.read (dest, count);
}
} // namespace

// A snapshot of the tree's values. An id of -1 means none, and the flags record whether a property
// was present at all, whatever its value.
struct PackItem::PackInfo
{
    juce::String name, plugin, link;
    int id = -1;
    bool hasId = false, hasProducer = false;
    juce::int64 count = 0;
};

PackItem::PackInfo PackItem::readPack() const
{
    PackInfo info;
    // Trees come with either key for the name; "name" wins when present, even if empty.
    info.name = pack.hasProperty ("name") ? pack["name"].toString() : pack["pack_name"].toString();
    info.plugin = pack["plugin"].toString();
    info.link = pack["image_link"].toString();

    if (info.link.isEmpty())
        info.link = pack["artwork_link"].toString();

    info.hasId = pack.hasProperty ("id");
    info.id = info.hasId ? (int) pack["id"] : -1;
    info.hasProducer = pack.hasProperty ("producer");
    info.count = clippedCount (pack["preset_count"]);

    // Without a stated count the preset nodes in the tree are counted. A missing "presets" child
    // is an invalid tree with no children, which gives 0.
    if (info.count == 0)
        info.count = pack.getChildWithName ("presets").getNumChildren();

    return info;
}

//==============================================================================
PackItem::PackItem (juce::ValueTree p)
    : sharedData (getSharedData()), pack (std::move (p))
{
    setName ("pack item");
    libraryApi = &sharedData->getLibraryManager().getApi();

    // The icons belong to the StyleSheet; under another look-and-feel the buttons work without
    // images.
    auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel());

    if (sheet != nullptr)
        viewButton.setImages (&sheet->searchIcon, nullptr, nullptr, nullptr, &sheet->zoomInIcon);

    viewButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    viewButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffb8860b));
    viewButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffffd700));
    viewButton.setColour (StyleSheet::controlColourId, juce::Colour (0xffffd700));
    viewButton.setTooltip ("Explore");
    viewButton.setTitle ("Explore");
    addAndMakeVisible (viewButton);

    // The second image shows while the pack downloads: a click then stops it.
    if (sheet != nullptr)
        downloadButton.setImages (&sheet->downloadIcon, nullptr, nullptr, nullptr, &sheet->stopIcon);

    downloadButton.setTooltip ("Download");
    downloadButton.setTitle ("Download");
    addAndMakeVisible (downloadButton);

    viewButton.addListener (this);
    downloadButton.addListener (this);
    // Only posted here. When it runs, the tile can already sit in its column, which processorName
    // needs to find the plugin.
    refresh();
}

PackItem::~PackItem()
{
    viewButton.removeListener (this);
    downloadButton.removeListener (this);
}

void PackItem::setSelected (bool shouldBeSelected)
{
    // An unchanged state costs no layout, which matters as the column calls this for every tile.
    if (selected == shouldBeSelected)
        return;

    selected = shouldBeSelected;
    resized();
    repaint();
}

void PackItem::refresh()
{
    // The tile may be deleted before the message is delivered; the weak reference then yields null
    // and nothing happens.
    juce::MessageManager::callAsync ([safe = juce::WeakReference<PackItem> (this)]
    {
        if (auto* item = safe.get())
            item->refreshNow();
    });
}

void PackItem::refreshNow()
{
    const auto info = readPack();
    const auto downloading = sharedData->getLibraryManager().isDownloadingPack (info.id);
    // Provisional: resized, called below, also takes the selection and the special names into
    // account.
    viewButton.setVisible (! downloading);
    downloadButton.setToggleState (downloading, juce::dontSendNotification);

    updatePicture (info);

    // The folders are searched only while there is no picture, so a downloaded one is not replaced
    // by one from disk.
    if (! image.isValid())
        findArtworkOnDisk (info);

    resized();
    repaint();
}

// Takes the picture as far as it can go in one call: request the file, wait for it, check it,
// decode it. Where it has to wait it starts the timer, whose tick calls it again.
void PackItem::updatePicture (const PackInfo& info)
{
    if (info.link.isEmpty() || pictureAbandoned)
        return;

    const juce::URL url (info.link);
    const auto file = API_Adaptor::getCacheFileForUrl (url, false);

    if (file == juce::File())
        return;

    // A broken picture is fetched again, a few times only: a server that answers
    // with something else is not asked every half second for ever.
    auto discard = [this, &file]
    {
        // With the file gone and the flag cleared, the next pass requests the picture afresh.
        file.deleteFile();
        imageRequested = false;

        // The first maxPictureRetries failures each start the timer; the next one gives the
        // picture up for the life of the tile.
        if (++pictureRetries > maxPictureRetries)
            pictureAbandoned = true;
        else
            startTimer (pictureRetryMs);
    };

    if (file.existsAsFile() && ! isCompleteImageFile (file))
    {
        discard();

        // Otherwise the deleted file is missing at the next test and is requested again straight
        // away.
        if (pictureAbandoned)
            return;
    }

    if (! file.existsAsFile())
    {
        // The timer passes here repeatedly while the file is on its way; the flag keeps it to one
        // request.
        if (! imageRequested)
        {
            libraryApi->downloadUrl (url);
            imageRequested = true;
        }

        startTimer (pictureRetryMs);
        return;
    }

    // The file exists but the client still reports it as downloading, so decoding waits for a
    // later tick.
    if (libraryApi->isDownloading (file))
    {
        startTimer (pictureRetryMs);
        return;
    }

    // This picture is already shown, so a refresh does not read and decode it again.
    if (imageFile == file.getFullPathName() && image.isValid())
        return;

    imageRequested = false;

    // An extension that no image format claims ends the attempt without using up a retry.
    if (juce::ImageFileFormat::findImageFormatForFileExtension (file) == nullptr)
        return;

    // A file can have a proper ending and still fail to decode or be too large; that counts as a
    // broken picture too.
    if (loadPicture (file))
        imageFile = file.getFullPathName();
    else if (file.getSize() > 0)
        discard();
}

// Replaces the shown image only on success, so a failed load keeps the earlier one. The size is
// checked before the file is read into memory.
bool PackItem::loadPicture (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() > API_Adaptor::maxPictureDownloadBytes)
        return false;

    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
        return false;

    auto decoded = PictureDecoder::decode (data.getData(), data.getSize());

    if (! decoded.isValid())
        return false;

    image = decoded;
    return true;
}

// Builds the path of a pack below base: plugin "Synth" and pack "Bass" give "Synth/Bass". If
// either name has nothing left after cleaning there is no result, as the path would otherwise name
// a different folder.
std::optional<juce::File> PackItem::packFolder (const juce::File& base, const juce::String& plugin, const juce::String& packName)
{
    const auto a = makeLegalPathComponent (plugin), b = makeLegalPathComponent (packName);

    if (a.isEmpty() || b.isEmpty())
        return std::nullopt;

    return SafeFiles::resolveInside (base, a + "/" + b);
}

void PackItem::findArtworkOnDisk (const PackInfo& info)
{
    if (info.name.isEmpty())
        return;

    auto& library = sharedData->getLibraryManager();
    juce::File dir;

    // Gives the parent folder of the first entry that has this pack name, in any case, and a file
    // that exists. fileOf tells how an entry leads to its file, which differs between samples and
    // presets. Entries without a file are passed over. The library's lock is held for the whole
    // walk over its list.
    auto firstLibraryFolder = [&] (const juce::String& plugin, const std::function<juce::File (const juce::ValueTree&)>& fileOf)
    {
        const juce::ScopedLock sl (library.getLock());

        for (const auto& entry : library.getPackList (plugin))
            if (entry["pack"].toString().equalsIgnoreCase (info.name))
                if (const auto f = fileOf (entry); f.existsAsFile())
                    return f.getParentDirectory();

        return juce::File();
    };

    if (info.hasProducer)
    {
        // The pack's own folder under "Samples" comes first; the library is asked only when that
        // is missing.
        if (auto d = packFolder (SharedConstants::userDataFolder(), "Samples", info.name); d && d->isDirectory())
            dir = *d;
        else
            dir = firstLibraryFolder (LibraryManager::samplePlayerName, [] (const juce::ValueTree& e)
            {
                const auto path = e["path"].toString();
                // A juce::File must be made from an absolute path, so a relative one counts as no
                // file.
                return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
            });
    }
    else
    {
        // A pack that names no plugin is taken to belong to the one the column's search is for.
        const auto plugin = info.plugin.isNotEmpty() ? info.plugin : processorName();

        if (plugin.isEmpty())
            return;

        const auto common = packFolder (SharedConstants::commonPresetsFolder(), plugin, info.name);
        const auto user = packFolder (SharedConstants::userPresetsFolder(), plugin, info.name);

        // The later match overwrites the earlier, so the user folder wins when both exist.
        for (const auto& d : { common, user })
            if (d && d->isDirectory())
                dir = *d;

        // A preset file known to the library outweighs that choice. If both folders exist but the
        // listed preset "Lead" has its "Lead.fx" only in the common one, the common folder is
        // used.
        if (const auto found = firstLibraryFolder (plugin, [&] (const juce::ValueTree& e)
            {
                const auto fileName = makeLegalPathComponent (e["name"].toString() + ".fx");

                for (const auto& d : { user, common })
                    if (d && fileName.isNotEmpty() && d->getChildFile (fileName).existsAsFile())
                        return d->getChildFile (fileName);

                return juce::File();
            });
            found != juce::File())
            dir = found;
    }

    if (! dir.isDirectory())
        return;

    // Subfolders are not searched, and the first picture listed is taken.
    const auto pictures = dir.findChildFiles (juce::File::findFiles, false, "*.png;*.jpg;*.jpeg");

    if (pictures.isEmpty())
        return;

    const auto& first = pictures.getReference (0);

    // The path noted here is not the cache path, so a downloaded picture that arrives later still
    // replaces this one.
    if (juce::ImageFileFormat::findImageFormatForFileExtension (first) != nullptr && loadPicture (first))
        imageFile = first.getFullPathName();
}

// Catches a download that was cut short by looking at the first and last bytes only, without
// decoding. True means no sign of damage was found, not that the picture will decode.
bool PackItem::isCompleteImageFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return false;

    const auto size = file.getSize();

    if (size < 4)
        return false;

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return false;

    juce::uint8 head[4] {};

    if (in.read (head, 4) != 4)
        return false;

    const auto ext = file.getFileExtension().toLowerCase();
    // The leading bytes outrank the extension: a ".png" that starts as a JPEG is checked as a
    // JPEG. The extension decides only when neither signature is found.
    const bool png = (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G')
                     || (! (head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) && ext == ".png");
    const bool jpeg = (head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff)
                      || (! png && (ext == ".jpg" || ext == ".jpeg"));

    if (png)
    {
        // A PNG closes with a 12 byte IEND chunk: four bytes of length, four of type, four of
        // checksum. The type is therefore looked for at offset 4 of the tail.
        if (size < 12)
            return false;

        juce::uint8 tail[12] {};

        // A tail that cannot be read proves nothing about the contents, so the file is kept.
        if (readAt (in, size - 12, tail, 12) < 12)
            return true;

        return std::memcmp (tail + 4, "IEND", 4) == 0;
    }

    if (jpeg)
    {
        juce::uint8 tail[2] {};

        if (readAt (in, size - 2, tail, 2) < 2)
            return true;

        // The JPEG end marker has to be the very last two bytes.
        return tail[0] == 0xff && tail[1] == 0xd9;
    }

    // Other formats are not judged here; decoding settles them.
    return true;
}

// One sign is enough: a preset folder, a library entry for the plugin, a sample folder or an entry
// for the sample player. paint asks this for a tile without a picture, so work added here slows
// drawing.
bool PackItem::isInstalled() const
{
    const auto info = readPack();

    if (isSpecialPack (info.name))
        return true;

    auto& library = sharedData->getLibraryManager();

    auto listedInLibrary = [&] (const juce::String& plugin)
    {
        const juce::ScopedLock sl (library.getLock());

        for (const auto& entry : library.getPackList (plugin))
            if (entry["pack"].toString().equalsIgnoreCase (info.name))
                return true;

        return false;
    };

    const auto plugin = info.plugin.isNotEmpty() ? info.plugin : processorName();

    // With no plugin known, the preset places are skipped and only the sample places can answer.
    if (plugin.isNotEmpty())
    {
        for (const auto& base : { SharedConstants::commonPresetsFolder(), SharedConstants::userPresetsFolder() })
            if (const auto d = packFolder (base, plugin, info.name); d && d->isDirectory())
                return true;

        if (listedInLibrary (plugin))
            return true;
    }

    if (const auto d = packFolder (SharedConstants::userDataFolder(), "Samples", info.name); d && d->isDirectory())
        return true;

    return listedInLibrary (LibraryManager::samplePlayerName);
}

void PackItem::requestContents()
{
    const auto info = readPack();

    // With neither property there is nothing to ask the service for, and the current query is left
    // as it is.
    if (! info.hasProducer && ! info.hasId)
        return;

    // The panel takes only replies to its own query: it now asks for this pack.
    if (auto* search = searchOfColumn())
        search->updateQuery ([&info] (SearchQuery& q)
        {
            q.search = {};
            // A producer's pack leaves the query without a pack id; its id goes into the clip
            // request below instead.
            q.packId = info.hasProducer ? -1 : info.id;
            q.packName = {};
            q.page = 1;
            q.pageCount = 1;
        });

    // Sent after the query was changed, so the reply meets a query that already expects it.
    if (info.hasProducer)
        libraryApi->requestPackClips (info.id, 1);
    else
        libraryApi->requestPackPresets (info.id);
}

juce::String PackItem::processorName() const
{
    if (auto* search = searchOfColumn())
        return search->getProcessorName();

    return {};
}

// Looked up through the parents at each call, so the answer follows the tile if it is moved. Null
// outside a column or when the column has no search.
PresetSearch* PackItem::searchOfColumn() const
{
    if (auto* column = findParentComponentOfClass<Column>())
        return column->getSearch();

    return nullptr;
}

// True only when the column holds this very node; two invalid trees would compare equal, hence the
// validity test.
bool PackItem::isPackSelectedInColumn() const
{
    if (auto* column = findParentComponentOfClass<Column>())
        return column->getSelectedPack().isValid() && column->getSelectedPack() == pack;

    return false;
}

//==============================================================================
void PackItem::buttonClicked (juce::Button* b)
{
    if (b == &viewButton)
        requestContents();
    else if (b == &downloadButton)
        toggleDownload();
}

void PackItem::toggleDownload()
{
    const auto info = readPack();
    auto& library = sharedData->getLibraryManager();

    // The stop call takes no pack, so it is made only when this tile's pack is the one
    // downloading.
    if (library.isDownloadingPack (info.id))
        library.stopPackDownload();
    else
        library.downloadPack (info.plugin, info.id);

    resized();
    // Polls for progress and for the end. Starting a running timer replaces its interval, so this
    // also takes over from a wait for the picture.
    startTimer (downloadPollMs);
}

void PackItem::timerCallback()
{
    const auto info = readPack();
    const auto downloading = sharedData->getLibraryManager().isDownloadingPack (info.id);
    bool waiting = false;

    // An abandoned picture no longer counts as awaited; otherwise its missing file would keep the
    // timer running.
    if (info.link.isNotEmpty() && ! pictureAbandoned)
    {
        const auto file = API_Adaptor::getCacheFileForUrl (juce::URL (info.link), false);
        waiting = file != juce::File() && ! file.existsAsFile();
    }

    // Stopped before refreshNow, which may start the timer again for the picture; the other way
    // round that restart would be lost.
    if (! downloading && ! waiting)
        stopTimer();

    refreshNow();
}

//==============================================================================
void PackItem::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto s = juce::jmin (w / 6, maxButtonSide);
    const auto info = readPack();
    const auto downloading = sharedData->getLibraryManager().isDownloadingPack (info.id);

    // In a tile 180 square the buttons are 30 wide at x = 58 and 92, either side of the middle,
    // with y = 146. During a download the remaining button is 20 wide and centred at x = 80.
    viewButton.setBounds (w / 2 - s - 2, h - s - 4, s, s);

    const auto d = downloading ? downloadingButtonSide : s;
    downloadButton.setBounds (downloading ? w / 2 - 10 : w / 2 + 2, h - s - 4, d, d);

    // This has the last word on visibility: both buttons need the pack to be the column's
    // selection, and a download hides the view button.
    const auto shows = ! isSpecialPack (info.name) && isPackSelectedInColumn();
    downloadButton.setVisible (shows);
    viewButton.setVisible (shows && ! downloading);
}

// Paints from back to front: background or picture, name and count, download cover, sheen, then a
// dark band on which the child buttons are drawn.
void PackItem::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const auto info = readPack();
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto special = isSpecialPack (info.name);
    const auto panel = getPaintColours().panel;
    const auto text = getPaintColours().text;

    if (special || ! image.isValid())
    {
        g.setGradientFill (juce::ColourGradient (panel.withAlpha (0.8f), w / 2.0f, h / 2.0f, panel.withAlpha (0.4f), w, h, true));
        g.fillAll();

        if (! special && ! image.isValid())
            if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
            {
                // A folder marks an installed pack and a cloud one that is not. The outline fills
                // 45 percent of the shorter side: 45 pixels in a 200 by 100 tile.
                auto outline = (isInstalled() ? sheet->folderIcon : sheet->cloudIcon).getPath();
                const auto side = 0.45f * juce::jmin (w, h);
                const auto square = juce::Rectangle<float> (side, side).withCentre ({ w / 2.0f, h / 2.0f });
                outline.applyTransform (outline.getTransformToScaleToFit (square, true));
                g.setColour (text.withAlpha (0.15f));
                g.strokePath (outline, juce::PathStrokeType (1.2f));
            }
    }

    if (image.isValid())
    {
        g.setOpacity (selected ? 0.9f : 0.66f);
        // The picture gets a square as wide as the tile, centred on its height. At 200 by 100 the
        // square starts at y = -50, so a low tile shows its middle strip. Small pictures are not
        // enlarged.
        g.drawImageWithin (image, 0, (int) ((h - w) / 2.0f), (int) w, (int) w,
                           juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
        g.setOpacity (1.0f);
    }

    g.setColour (text);
    g.setFont (StyleSheet::withProductFace (juce::Font (20.0f, juce::Font::bold), *this));
    // On up to three lines: in a narrow column a name of a few words is cut short on one.
    g.drawFittedText (info.name, getLocalBounds(), juce::Justification::centred, 3);

    if (! special)
    {
        g.setFont (StyleSheet::withProductFace (juce::Font (14.0f), *this));
        // Placed near the top of the picture square. At 200 by 200 that is y = 4; at 200 by 100 it
        // is -46, above the tile and clipped away.
        g.drawFittedText (juce::String (info.count) + " presets", 4, (int) (h / 2.0f - w / 2.0f + 4.0f), (int) (w / 2.0f), 10,
                          juce::Justification::centredLeft, 1);
    }

    auto& library = sharedData->getLibraryManager();

    if (library.isDownloadingPack (info.id))
    {
        g.fillAll (getPaintColours().shadow.withAlpha (0.85f));
        g.setColour (text);
        g.setFont (StyleSheet::withProductFace (juce::Font (14.0f, juce::Font::italic), *this));
        g.drawText ("downloading", getLocalBounds(), juce::Justification::centred, true);

        // Limited to 0 to 1 so the bar stays in its frame. At a width of 200 the frame is 180
        // wide; half done fills 84 pixels and all done 174, which leaves 3 free at each end.
        const auto p = juce::jlimit (0.0f, 1.0f, library.getPackDownloadProgress());
        g.setColour (text.withBrightness (0.3f + 0.6f * p));
        g.drawRect (juce::Rectangle<float> (10.0f, h / 2.0f + 10.0f, w - 20.0f, 15.0f), 1.5f);
        // Just after the start the formula goes below zero, at 0.02 to -2.4, so the width is held
        // at 0.
        g.fillRect (juce::Rectangle<float> (13.0f, h / 2.0f + 13.0f, juce::jmax (0.0f, (w - 20.0f) * p - 6.0f), 9.0f));
    }

    // A soft sheen whose light sits away from the middle of the column.
    {
        const auto sheen = getPaintColours().control.interpolatedWith (juce::Colours::white, 1.0f / 3.0f);
        const auto centre = getLocalBounds().toFloat().getCentre();
        juce::Point<float> away;

        if (auto* parent = getParentComponent())
        {
            // Points from the column's middle to this tile's middle, then is cut to length 1. A
            // tile exactly in the middle has length 0 and keeps a zero vector, which avoids a
            // division by zero.
            away = getBounds().toFloat().getCentre() - parent->getLocalBounds().toFloat().getCentre();
            const auto length = away.getDistanceFromOrigin();
            away = length > 0.0f ? away / length : juce::Point<float>();
        }

        // The focus steps back towards the column's middle and is the faintest point; the sheen
        // grows from 0.05 to 0.15 outwards, so the far side is brighter. A tile 200 square gives a
        // step of 125 and a radius of 90.
        const auto focus = centre - away * (1.25f * juce::jmin (w, h) / 2.0f);
        const auto radius = 0.9f * juce::jmax (w, h) / 2.0f;
        juce::ColourGradient gradient (sheen.withAlpha (0.05f), focus.x, focus.y, sheen.withAlpha (0.15f), focus.x + radius, focus.y, true);
        gradient.addColour (0.4, sheen.withAlpha (0.1f));
        gradient.addColour (0.6, sheen.withAlpha (0.15f));
        g.setGradientFill (gradient);
        g.fillAll();
    }

    if (downloadButton.isVisible())
    {
        // The shade starts 10 pixels above the buttons, reaches full strength 10 below their top
        // edge and runs to the bottom of the tile.
        const auto b = (float) downloadButton.getY();
        g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 0.0f, b - 10.0f,
                                                 juce::Colours::black.withAlpha (0.66f), 0.0f, b + 10.0f, false));
        g.fillRect (juce::Rectangle<float> (0.0f, b - 10.0f, w, h - (b - 10.0f)));
    }
}

//==============================================================================
bool PackItem::isInterestedInFileDrag (const juce::StringArray&)
{
    return sharedData->isDeveloperAccount();
}

void PackItem::filesDropped (const juce::StringArray& files, int, int)
{
    if (! sharedData->isDeveloperAccount() || files.isEmpty())
        return;

    // Only the first of several dropped files is used.
    const auto path = files[0];

    if (! (path.endsWith ("png") || path.endsWith ("jpeg") || path.endsWith ("jpg")))
        return;

    // The server decides who may change artwork; what goes out must at least be a picture.
    const juce::File file (path);

    if (! file.existsAsFile() || file.getSize() > maxDroppedPictureBytes)
        return;

    juce::MemoryBlock data;

    // The decoded image is thrown away: decoding is just the test, and the file itself is
    // uploaded.
    if (! file.loadFileAsData (data) || ! PictureDecoder::decode (data.getData(), data.getSize()).isValid())
        return;

    const auto info = readPack();

    // The service finds the pack by its id, so without one there is nothing to update.
    if (! info.hasId)
        return;

    const auto endpoint = info.hasProducer ? "clips/pack/update/" : "presets/pack/update/";
    const auto url = API_Adaptor::endpointUrl (endpoint)
                         .withParameter ("id", juce::String (info.id))
                         .withFileToUpload ("pack_image", file, "image");

    libraryApi->addToQueue (url, ApiRequest::postRequest, {});

    // Asks for the pack's details once the upload is queued, choosing between clips and presets by
    // the same test as the endpoint.
    if (info.hasProducer)
        libraryApi->requestPackInfoById (info.id);
    else
        libraryApi->requestPackById (info.id);
}
