/*
 * Turns a preset name or a thumbnail link into a file, and gives an empty juce::File when a check
 * fails, so a caller only has to test existsAsFile(). Both lookups pass the path they built
 * through SafeFiles::isInside before returning it.
 */
#include "MirelockPictures.h"

#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "online/API_Adaptor.h"
#include "online/WebConnection.h"

namespace MirelockPictures
{
juce::File localFolder()
{
    return SharedConstants::mediaFolder().getChildFile ("30").getChildFile ("Mirelock");
}

juce::File findLocalPicture (const juce::String& presetName)
{
    // "Big Hall" becomes "BigHall", so the picture files must be named without blanks.
    const auto name = juce::File::createLegalFileName (presetName.removeCharacters (" \t\r\n"));

    if (name.isEmpty() || name == "." || name == "..")
        return {};

    const auto folder = localFolder();

    // The order decides when several exist: BigHall.png wins over BigHall.jpg. The upper-case .JPG
    // matters on file systems that distinguish case.
    for (const auto* extension : { ".png", ".jpeg", ".jpg", ".JPG" })
        if (const auto file = folder.getChildFile (name + extension); SafeFiles::isInside (file, folder) && file.existsAsFile())
            return file;

    return {};
}

bool isUsableLink (const juce::String& link)
{
    if (! juce::URL::isProbablyAWebsiteURL (link) || ! link.startsWithIgnoreCase ("http"))
        return false;

    const juce::URL url (link), base (API_Adaptor::getApiBaseUrl());

    // Thumbnails live on the service's own host; a link elsewhere is not followed.
    return base.getDomain().isNotEmpty() && url.getDomain().equalsIgnoreCase (base.getDomain())
           && url.getPort() == base.getPort() && WebConnection::isAllowedUrl (url);
}

juce::File cacheFileForLink (const juce::String& link)
{
    if (! isUsableLink (link))
        return {};

    const auto file = API_Adaptor::getCacheFileForUrl (juce::URL (link), false);
    return SafeFiles::isInside (file, SharedConstants::userDownloadsFolder()) ? file : juce::File();
}
} // namespace MirelockPictures
