/*
 * Hands a page to the installed opener or, without one, to the system browser; a mutex guards the
 * shared opener.
 */
#include "SystemBrowser.h"

#include <mutex>

namespace SystemBrowser
{
namespace
{
std::mutex& openerLock()
{
    static std::mutex m;
    return m;
}

Opener& installedOpener()
{
    static Opener opener;
    return opener;
}
} // namespace

bool open (const juce::URL& url)
{
    Opener opener;

    {
        const std::lock_guard<std::mutex> sl (openerLock());
        // Copied so that the opener runs outside the lock and may itself call open() or
        // setOpener().
        opener = installedOpener();
    }

    if (opener)
        return opener (url);

    return url.launchInDefaultBrowser();
}

Opener setOpener (Opener newOpener)
{
    const std::lock_guard<std::mutex> sl (openerLock());
    return std::exchange (installedOpener(), std::move (newOpener));
}
} // namespace SystemBrowser
