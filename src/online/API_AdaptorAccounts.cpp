/*
 * Builds the web requests for sign-in, profile data, usage, version checks and crash or error
 * reports, and hands them to the client's transport. Sign-in, profile changes and the reports post
 * synchronously, so the caller waits up to the time-out of that call. The usage session and
 * version check go to the worker queue, and their replies are picked up later from the result
 * cache. User info lookups offer both ways. The usage and crash methods share process-wide flags,
 * so they act once per process whichever client instance asks first.
 */
#include "API_Adaptor.h"

#include "JsonToJuceReader.h"
#include "OnlineSupport.h"
#include "base/ProductConfig.h"
#include "base/SharedConstants.h"

juce::ValueTree API_Adaptor::login (const juce::String& email, const juce::String& password)
{
    const auto url = endpointUrl (ApiPaths::login)
                         .withParameter ("email", email)
                         .withParameter ("password", password);

    return takeSessionToken (postForTree (url, loginTimeoutMs, "response"));
}

juce::ValueTree API_Adaptor::registerAccount (const juce::String& email, const juce::String& userName, const juce::String& password)
{
    const auto url = endpointUrl (ApiPaths::registerAccount)
                         .withParameter ("email", email)
                         .withParameter ("password", password)
                         .withParameter ("user_name", userName);

    return takeSessionToken (postForTree (url, registerTimeoutMs, "response"));
}

juce::ValueTree API_Adaptor::googleLogin (const juce::String& code, const juce::String& redirectUri, const juce::String& codeVerifier)
{
    auto url = endpointUrl (ApiPaths::googleLogin)
                   .withParameter ("code", code)
                   .withParameter ("redirect_uri", redirectUri);

    if (codeVerifier.isNotEmpty())
        url = url.withParameter ("code_verifier", codeVerifier);

    // The tree is requested with the root type "tree", where the other two sign-in methods ask for
    // "response", so shared caller code must not depend on the root type.
    return takeSessionToken (postForTree (url, loginTimeoutMs, "tree"));
}

juce::ValueTree API_Adaptor::getUserInfoById (int userId, bool synchronous)
{
    // Ids of 0 and below stand for no user and cost no request; the caller gets an invalid tree.
    if (userId <= 0)
        return {};

    const auto url = endpointUrl (ApiPaths::getUserInfo).withParameter ("user_id", juce::String (userId));

    if (synchronous)
        return postForTree (url, userInfoByIdTimeoutMs, "userData");

    // An invalid tree is returned here because the answer comes later, as a cached result under
    // the getUserInfo endpoint. A caller cannot tell this from a rejected id by the return value.
    addToQueue (url, ApiRequest::postRequest, {});
    return {};
}

juce::ValueTree API_Adaptor::getUserInfoByEmail (const juce::String& email, bool synchronous)
{
    const auto url = endpointUrl (ApiPaths::getUserInfo).withParameter ("user_email", email);

    if (synchronous)
        return postForTree (url, userInfoByEmailTimeoutMs, "userData");

    addToQueue (url, ApiRequest::postRequest, {});
    return {};
}

// Sends the properties of the tree's root as parameters and waits up to 3000 ms. Child trees are
// not sent, and the reply is dropped, so the caller does not learn whether the change was
// accepted.
void API_Adaptor::setUserInfo (const juce::ValueTree& fields)
{
    auto url = endpointUrl (ApiPaths::setUserInfo).withParameter ("user_email", userEmail());

    for (int i = 0; i < fields.getNumProperties(); ++i)
    {
        const auto name = fields.getPropertyName (i);
        const auto value = fields[name].toString();

        // Empty values are left out, so this call cannot ask the server to blank a field.
        if (value.isNotEmpty())
            url = url.withParameter (name.toString(), value);
    }

    postNow (url, setUserInfoTimeoutMs);
}

// Judges the outcome by the reply's body rather than its status: a readable tree without
// "errorMessage" counts as updated. On the error paths a second blocking post follows, so the
// network waits can add up to 10000 + 5000 = 15000 ms.
void API_Adaptor::uploadProfileImage (const juce::File& image)
{
    const auto url = endpointUrl (ApiPaths::uploadProfileImage)
                         .withFileToUpload ("profile_image", image, "image/jpeg")
                         .withParameter ("user_email", userHasEmail() ? userEmail() : juce::String ("none"));

    const auto reply = postNow (url, profileImageTimeoutMs);

    JsonToJuceReader reader;

    if (const auto tree = reader.read (reply.text, "response"); reader.getRefusal().isEmpty())
    {
        if (tree.hasProperty ("errorMessage"))
        {
            const auto error = tree["errorMessage"].toString();
            OnlineSupport::showMessage (error);
            sendErrorEmail ("ERROR", "connection error " + error);
        }
        else
        {
            OnlineSupport::showMessage ("Profile Updated");
        }
    }
    else
    {
        OnlineSupport::showMessage ("connection error");
        sendErrorEmail ("ERROR", "connection error trying to upload preset");
    }
}

void API_Adaptor::startUsageSession (const juce::String& productName, float version)
{
    // The exchange tests and sets the flag in one atomic step, so of several simultaneous callers
    // just one continues. The flag is set before the request is queued and a failed request does
    // not clear it.
    if (usageSessionStarted.exchange (true))
        return;

    // The version is sent with two decimals, so 1.5 goes out as "1.50".
    const auto url = endpointUrl (ApiPaths::startSession)
                         .withParameter ("user_email", userEmail())
                         .withParameter ("product_name", productName)
                         .withParameter ("version", juce::String (version, 2))
                         .withParameter ("OS", OnlineSupport::operatingSystemText())
                         .withParameter ("region", OnlineSupport::regionText());

    addToQueue (url, ApiRequest::postRequest, {});
}

void API_Adaptor::requestCurrentVersions()
{
    addToQueue (endpointUrl (ApiPaths::currentVersions).withParameter ("OS", OnlineSupport::platformName()),
                ApiRequest::postRequest,
                {});
}

void API_Adaptor::reportCrashIfAny()
{
    // Set before it is known whether a crash log exists, so a later call in the same process does
    // not look again.
    if (crashReportDone.exchange (true))
        return;

    const auto email = userHasEmail() ? userEmail() : ProductConfig::get (ProductConfig::Keys::signedOutEmail);

    const auto url = endpointUrl (ApiPaths::reportCrash)
                         .withParameter ("product_name", "API")
                         .withParameter ("version", "1")
                         .withParameter ("OS", OnlineSupport::operatingSystemText())
                         .withParameter ("user_email", email);

    juce::WeakReference<API_Adaptor> client (this);

    // The upload runs later on the message thread, when this client may already be gone. The weak
    // reference then yields null and the log stays on disk; the URL is captured by value for the
    // same reason.
    juce::MessageManager::callAsync ([client, url]
    {
        if (auto* c = client.get())
            c->uploadCrashLog (url);
    });
}

void API_Adaptor::uploadCrashLog (const juce::URL& url)
{
    const auto crashLog = SharedConstants::userDataFolder().getChildFile ("crashLog");

    if (! crashLog.existsAsFile())
        return;

    const auto reply = postNow (url.withFileToUpload ("crash_file", crashLog, "text/plain"), crashUploadTimeoutMs);

    // Kept for the next run unless the server confirmed it.
    if (reply.succeeded)
        crashLog.deleteFile();
}

void API_Adaptor::sendErrorEmail (const juce::String& subject, const juce::String& message)
{
    postNow (endpointUrl (ApiPaths::sendErrorEmail)
                 .withParameter ("subject", subject)
                 .withParameter ("message", message),
             errorEmailTimeoutMs);
}
