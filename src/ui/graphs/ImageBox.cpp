/*
 * Turns a source text, a chosen file or a finished download into one picture and paints it with
 * optional frame and vignette. Each route ends in loadPicture() and then relayout(), which
 * rebuilds the scaled copy that paint() uses for tiling and as its sign that there is a picture to
 * draw. Downloads finish later: setImageSource() starts one, and the client's change message
 * brings the file in through changeListenerCallback().
 */
#include "ImageBox.h"

#include "PictureDecoder.h"
#include "XY_Graph.h"
#include "parameters/MySharedData.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "online/API_Adaptor.h"
#include "online/WebConnection.h"
#include "ui/foundation/StyleSheet.h"

//==============================================================================
ImageBox::ImageBox()
    : sharedData (getSharedData())
    , client (std::make_unique<API_Adaptor>())
{
    client->addChangeListener (this);
    setInterceptsMouseClicks (false, false);
}

// The box stops listening before the client goes, so the client's teardown cannot call back into
// it. A running fade is cancelled without jumping to its end position.
ImageBox::~ImageBox()
{
    client->removeChangeListener (this);
    client.reset();

    if (fadingCopy != nullptr)
        animator.cancelAnimation (fadingCopy.get(), false);
}

juce::Image ImageBox::loadPicture (const juce::File& file)
{
    // The size is checked before loading, so a file over the limit is never read into memory.
    const auto bytes = file.getSize();

    if (! file.existsAsFile() || bytes <= 0 || bytes > maxPictureBytes)
        return {};

    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
        return {};

    return PictureDecoder::decode (data.getData(), data.getSize());
}

bool ImageBox::isInDownloadFolders (const juce::File& file)
{
    return SafeFiles::isInside (file, SharedConstants::userDownloadsFolder())
           || SafeFiles::isInside (file, SharedConstants::commonDownloadsFolder());
}

void ImageBox::setImageSource (const juce::String& text)
{
    if (text == source)
        return;

    // Remembered before the text is judged, so a text that was refused or failed to load is not
    // tried again when it is set twice in a row.
    source = text;
    // No value means keep the current picture, as for text that is neither a web address nor an
    // accepted path. A value holding an invalid image means clear it.
    std::optional<juce::Image> next;

    if (text.isEmpty())
    {
        next = juce::Image();
    }
    else if (juce::URL::isProbablyAWebsiteURL (text))
    {
        // The box goes blank unless a cached copy loads; while a download runs, paint() shows the
        // dots instead.
        next = juce::Image();
        const juce::URL url (text);

        // Only addresses the client may open, cached inside the download folder.
        if (WebConnection::isAllowedUrl (url))
        {
            if (const auto file = API_Adaptor::getCacheFileForUrl (url, false); file != juce::File())
            {
                if (file.existsAsFile())
                    next = loadPicture (file);
                else
                    client->downloadLink (text);
            }
        }
    }
    else if (juce::File::isAbsolutePath (text) && isInDownloadFolders (juce::File (text)))
    {
        next = loadPicture (juce::File (text));
    }

    if (next.has_value())
    {
        // Must come before picture is replaced, because the fading copy is a snapshot of what the
        // box paints now.
        if (fadeOnSourceChange)
            fadeOut();

        picture = *next;
    }

    relayout();
    repaint();
}

// Leaves source as it was, so getSource() still returns the last text set.
void ImageBox::setImageFile (const juce::File& file)
{
    picture = loadPicture (file);
    relayout();
    repaint();
}

// The copy is added to the parent rather than to this box, so it can grow past the box's edges.
// Without a parent or a size there is nothing to fade.
void ImageBox::fadeOut()
{
    auto* parent = getParentComponent();

    if (parent == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return;

    // A copy of the old picture grows and fades while the box shows the new one.
    if (fadingCopy != nullptr)
        animator.cancelAnimation (fadingCopy.get(), false);

    fadingCopy = std::make_unique<juce::ImageComponent>();
    fadingCopy->setImage (createComponentSnapshot (getLocalBounds()));
    fadingCopy->setImagePlacement (juce::RectanglePlacement::stretchToFit);
    fadingCopy->setInterceptsMouseClicks (false, false);
    fadingCopy->setBounds (getBounds());
    parent->addAndMakeVisible (*fadingCopy);

    // A tenth is added on every side: a 200 by 100 box ends at 240 by 120, fully transparent after
    // two seconds.
    const auto dx = getWidth() / 10, dy = getHeight() / 10;
    animator.animateComponent (fadingCopy.get(), getBounds().expanded (dx, dy), 0.0f, 2000, false, 0.0, 1.0);
}

// Loads finished downloads that the client reports as local files and removes each one it has
// used. If several qualify, the last one in the list stays as the picture.
void ImageBox::changeListenerCallback (juce::ChangeBroadcaster* changed)
{
    if (changed != client.get())
        return;

    if (client->getNumResults() >= 10)
        client->purgeOldResults();

    const auto results = client->getAllResults();

    for (const auto& result : results)
    {
        if (! result.url.toString (false).startsWith ("file"))
            continue;

        const juce::File file (result.text);

        // The path comes from a result text, so it must pass the same folder test as a source
        // text, and its extension must be a known image type.
        if (! juce::File::isAbsolutePath (result.text)
            || ! SharedConstants::imageFileExtensions().contains (file.getFileExtension().toLowerCase())
            || ! isInDownloadFolders (file))
            continue;

        picture = loadPicture (file);
        client->removeResult (result);
    }

    relayout();
    repaint();
}

void ImageBox::relayout()
{
    resized();
}

void ImageBox::resized()
{
    if (picture.isValid() && getWidth() > 0 && getHeight() > 0)
    {
        // Scales the picture's shorter side to the box's shorter side, keeping the proportions:
        // 400 by 80 in a 300 by 100 box gives k = 1.25 and a 500 by 100 tile. The lower bound of 1
        // keeps a very thin picture from rounding down to no pixels.
        const auto k = (float) juce::jmin (getWidth(), getHeight()) / (float) juce::jmin (picture.getWidth(), picture.getHeight());
        scaledPicture = picture.rescaled (juce::jmax (1, (int) ((float) picture.getWidth() * k)),
                                          juce::jmax (1, (int) ((float) picture.getHeight() * k)),
                                          juce::Graphics::mediumResamplingQuality);
    }
    else
    {
        scaledPicture = {};
    }
}

void ImageBox::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const auto w = getWidth(), h = getHeight();
    g.fillAll (getPaintColours().panel);

    if (scaledPicture.isValid())
    {
        if (drawMode == 1)
        {
            g.setTiledImageFill (scaledPicture, 0, 0, 1.0f);
            g.fillAll();
        }
        else if (drawMode == 0)
        {
            // This mode and the stretched one draw from the full picture, so they do not lose
            // detail through the tile's rescaling.
            g.drawImage (picture, getLocalBounds().toFloat(), juce::RectanglePlacement::fillDestination);
        }
        else if (drawMode == 3)
        {
            g.drawImage (picture, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
        }
    }
    else if (client->isThreadRunning())
    {
        // The millisecond part, 0 to 999, gives n = 0, 1 or 2, hence two to four dots with
        // brightness rising from 0.7 to about 0.83.
        const auto n = (int) (juce::Time::getCurrentTime().getMilliseconds() / 334);
        g.setColour (getPaintColours().text.withMultipliedBrightness ((float) n * 0.2f / 3.0f + 0.7f));
        g.setFont (20.0f);
        g.drawText (".." + juce::String::repeatedString (".", n), 0, 0, w, (2 * h) / 3, juce::Justification::centred, true);
    }

    if (showFrame && w >= 8 && h >= 8)
    {
        auto a = getPaintColours().control.withMultipliedBrightness (0.5f);
        auto b = getPaintColours().panel.withRotatedHue ((float) w / 15000.0f);

        if (isMouseOver (true))
        {
            a = a.withMultipliedBrightness (1.2f);
            b = b.withMultipliedBrightness (1.25f);
        }

        if (hasKeyboardFocus (true))
        {
            b = b.withMultipliedBrightness (1.5f);
            a = a.withMultipliedBrightness (1.4f);
        }

        g.setGradientFill (juce::ColourGradient (a, 0.0f, 0.0f, b, 0.0f, (float) h, false));
        g.drawRect (0, 0, w, h, 2);
    }

    if (showVignette)
    {
        // A radial gradient from a quarter-opaque centre to a point at 7/8 of both sides. In an
        // 800 by 400 box it runs from (400, 200) to (700, 350), a radius of about 335 pixels,
        // beyond which the end colour holds.
        const auto c = getPaintColours().text.withRotatedHue (0.5f).withBrightness (0.1f);
        g.setGradientFill (juce::ColourGradient (c.withAlpha (0.25f), (float) (w / 2), (float) (h / 2), c, (float) (7 * w / 8), (float) (7 * h / 8), true));
        g.fillAll();
    }

    drawCanvasSheen (g, *this);
}
