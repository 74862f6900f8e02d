/*
 * Answers configuration look-ups from one process-wide set of overrides, with built-in defaults
 * behind it. The first get() or set() loads the overrides from the settings file, and reload()
 * loads them again. One lock guards both the set and its loaded flag.
 */
#include "ProductConfig.h"

#include "SharedConstants.h"
#include "TreeStreams.h"

namespace ProductConfig
{
namespace
{
struct Store
{
    juce::CriticalSection lock;
    juce::NamedValueSet overrides;
    bool loaded = false;
};

Store& store()
{
    static Store s;
    return s;
}

void loadLocked (Store& s)
{
    s.overrides.clear();
    // Set whatever the file yields, so an empty result is not read again on the next get().
    s.loaded = true;

    const auto file = SharedConstants::settingsFolder().getChildFile (settingsName + ".settings");

    const auto tree = TreeStreams::readTreeFile (file);

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        s.overrides.set (name, tree.getProperty (name));
    }
}
} // namespace

juce::String getDefault (const juce::Identifier& key)
{
    if (key == Keys::signedOutEmail)
        return "guest@brindlex.invalid";

    if (key == Keys::developerEmails)
        return "developer@quillmarsh-software.com,qa@quillmarsh-software.com";

    if (key == Keys::productPageUrl)
        return "https://www.quillmarsh-software.com/brindlex";

    if (key == Keys::signInAuthEndpoint)
        return "https://accounts.google.com/o/oauth2/v2/auth";

    if (key == Keys::productPagePrefix)
        return "https://www.quillmarsh-software.com/products/";

    if (key == Keys::packInstallersFolder)
        return juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile ("pack_installers").getFullPathName();

    return {}; // the web service address and sign-in client id come with a deployment
}

juce::String get (const juce::Identifier& key)
{
    auto& s = store();
    const juce::ScopedLock sl (s.lock);

    if (! s.loaded)
        loadLocked (s);

    // A property stored empty in the file still counts as an override here.
    if (const auto* value = s.overrides.getVarPointer (key))
        return value->toString();

    return getDefault (key);
}

void set (const juce::Identifier& key, const juce::String& value)
{
    auto& s = store();
    const juce::ScopedLock sl (s.lock);

    // Loading comes first: otherwise the first get() would load later and clear the value set
    // here.
    if (! s.loaded)
        loadLocked (s);

    // Removal uncovers the built-in default, not the value from the file, which comes back with
    // reload().
    if (value.isEmpty())
        s.overrides.remove (key);
    else
        s.overrides.set (key, value);
}

void reload()
{
    auto& s = store();
    const juce::ScopedLock sl (s.lock);
    loadLocked (s);
}
} // namespace ProductConfig
