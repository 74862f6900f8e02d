#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Configuration values that deployments supply: the web service address, the
    sign-in client id, the developer identities and similar. Each has a default
    here; a deployment overrides them in the named settings file
    "Settings/Config.settings" (a binary value tree of type "Config" whose
    properties are the keys below), and tests override them with set().
*/
namespace ProductConfig
{
namespace Keys
{
inline const juce::Identifier apiBaseUrl { "apiBaseUrl" };           // empty: offline
inline const juce::Identifier signInClientId { "signInClientId" };   // empty: sign-in with Google unavailable
inline const juce::Identifier signedOutEmail { "signedOutEmail" };   // e-mail sent for a signed-out user
inline const juce::Identifier developerEmails { "developerEmails" }; // comma-separated, whole addresses
inline const juce::Identifier productPageUrl { "productPageUrl" };   // opened by "Download Plugins"
inline const juce::Identifier sampleMarketplaceHost { "sampleMarketplaceHost" }; // host-name fragment of the outside sample marketplace; empty: none
inline const juce::Identifier signInAuthEndpoint { "signInAuthEndpoint" }; // the sign-in provider's OAuth 2.0 authorisation page
inline const juce::Identifier signInUsePkce { "signInUsePkce" };   // "1": send a PKCE challenge (the web service must then take the verifier)
inline const juce::Identifier productPagePrefix { "productPagePrefix" }; // followed by a product's reduced name: its page
inline const juce::Identifier packInstallersFolder { "packInstallersFolder" }; // where the pack tools write; default: "pack_installers" on the desktop
} // namespace Keys

/** The name of the settings tree (and file) that holds the overrides. */
inline const juce::String settingsName { "Config" };

/** The value of a key: an override when one is set, else the default. */
juce::String get (const juce::Identifier& key);

/** Overrides a key for this process (an empty value restores the default). */
void set (const juce::Identifier& key, const juce::String& value);

/** Re-reads the overrides from the settings file (and drops those set in code). */
void reload();

/** The default of a key, as shipped. */
juce::String getDefault (const juce::Identifier& key);
} // namespace ProductConfig
