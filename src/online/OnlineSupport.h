#pragma once

#include <juce_core/juce_core.h>

/** Small helpers of the web client: user notices from any thread, and the
    platform texts the web service is sent.
*/
namespace OnlineSupport
{
/** Shows a user notice; callable from any thread (posted to the message thread). */
void showMessage (const juce::String& text);

/** The platform name the web service files downloads under ("Windows", "Linux", "Mac"). */
juce::String platformName();

/** Operating system name followed by " (64)" or " (32)". */
juce::String operatingSystemText();

/** Two-letter country code ("US" when unknown), a space and the display language
    as a language tag, for example "US en-US". */
juce::String regionText();

/** The standalone application's name, else the product name (plug-ins have no
    application object). */
juce::String applicationName();
} // namespace OnlineSupport
