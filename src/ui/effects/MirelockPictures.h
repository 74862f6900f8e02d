#pragma once

#include <juce_core/juce_core.h>

/** Where the Mirelock panel finds the picture of a space. Both inputs come from
    outside (a web reply's link, a downloaded preset's name), so neither may lead
    out of its folder: a link maps through the web client's cache-file rule into
    the downloads folder, a name becomes one legal file name in the picture folder. */
namespace MirelockPictures
{
/** The local picture folder: the media folder's "30" / "Mirelock". */
juce::File localFolder();

/** The first of <name>.png, .jpeg, .jpg and .JPG in the local folder that exists,
    with blanks removed from the name and the rest made one legal file name; none
    when the name gives none or no such file is there. */
juce::File findLocalPicture (const juce::String& presetName);

/** True for a thumbnail link the panel may use: a web address on the web service's
    own host that the client may open. */
bool isUsableLink (const juce::String& link);

/** The cache file of a usable link, inside the user downloads folder; none otherwise. */
juce::File cacheFileForLink (const juce::String& link);
} // namespace MirelockPictures
