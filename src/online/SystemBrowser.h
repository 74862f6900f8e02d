#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Opens web pages in the system's default browser. Every page the product opens
    goes through here, so tests can take the place of the browser.
*/
namespace SystemBrowser
{
using Opener = std::function<bool (const juce::URL&)>;

/** Opens url through the installed opener, else the system browser. Returns whether it was handed on. */
bool open (const juce::URL& url);

/** Replaces the opener and returns the previous one; an empty opener restores the system browser. */
Opener setOpener (Opener newOpener);
} // namespace SystemBrowser
