/*
 * Builds the short texts that describe the user's system to the web service and passes user
 * notices on to the base layer. Platform differences are settled at compile time. Where the system
 * gives no usable country or language, regionText() falls back to US and en.
 */
#include "OnlineSupport.h"

#include "base/Notices.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace OnlineSupport
{
void showMessage (const juce::String& text)
{
    showDisplayWindow (text);
}

juce::String platformName()
{
   #if JUCE_WINDOWS
    return "Windows";
   #elif JUCE_MAC
    return "Mac";
   #elif JUCE_LINUX || JUCE_BSD
    return "Linux";
   #else
    return juce::SystemStats::getOperatingSystemName();
   #endif
}

juce::String operatingSystemText()
{
    return juce::SystemStats::getOperatingSystemName()
         + (juce::SystemStats::isOperatingSystem64Bit() ? " (64)" : " (32)");
}

juce::String regionText()
{
    juce::String country, language;

   #if JUCE_WINDOWS || JUCE_MAC
    country = juce::SystemStats::getUserRegion();
    language = juce::SystemStats::getDisplayLanguage();
   #else
    // The framework reads these through setlocale(), which is not safe while other
    // threads run; the POSIX locale variables say the same without side effects.
    juce::String locale;

    for (const auto* name : { "LC_ALL", "LC_MESSAGES", "LANG" })
    {
        if (const auto* value = std::getenv (name); value != nullptr && *value != 0)
        {
            locale = juce::String::fromUTF8 (value);
            break;
        }
    }

    // de_AT.UTF-8@euro is cut to de_AT, giving AT and de. C.UTF-8 gives no country and the
    // one-letter code c, which the length test below rejects.
    locale = locale.upToFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("@", false, false);
    country = locale.fromFirstOccurrenceOf ("_", false, false).toUpperCase();
    const auto code = locale.upToFirstOccurrenceOf ("_", false, false).toLowerCase();

    if (code.length() >= 2 && code.length() <= 3 && code.containsOnly ("abcdefghijklmnopqrstuvwxyz"))
        language = code;
   #endif

    // containsOnly() accepts an empty text, so the length test is what catches a missing country.
    if (country.length() != 2 || ! country.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
        country = "US";

    if (language.isEmpty())
        language = "en";

    // A tag that already names a region is kept: DE with en-GB gives "DE en-GB", while AT with de
    // gives "AT de-AT".
    if (! language.containsChar ('-'))
        language << "-" << country;

    return country + " " + language;
}

juce::String applicationName()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationName();

    return "Brindlex";
}
} // namespace OnlineSupport
