#include "OnlineTestFixture.h"

#include "base/SharedConstants.h"
#include "online/OnlineSupport.h"
#include "online/SessionToken.h"
#include "support/DisplayMessageRecorder.h"

#include <sys/stat.h>

namespace api_catalogue_tests
{
namespace
{
using namespace online_testing;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

const juce::String ann { "ann@example.test" };

// One client call and the exact request it must cause. checkEndpoints makes the call on a fresh
// client and compares the newest request on the server with the other members.
struct EndpointCase
{
    const char* name;
    std::function<void (API_Adaptor&)> call;
    juce::String path;
    // Entries of the form name=value, compared as one list, so a missing, additional or reordered
    // field fails the case.
    juce::StringArray fields;
    juce::StringArray files; // name:fileName:type
    int timeoutMs;
    // False means that the answer is there when the call returns; true means that the reply comes
    // later, through the message loop.
    bool queued;
};

// The timeout expected of ordinary queued calls. In the tables it stands just before the flag of
// the same meaning; queued uploads and the preset download have longer names of their own there.
constexpr auto queued = API_Adaptor::queuedTimeoutMs;

// Starts each test with a signed-in user, a reply for the endpoints and four small files to
// upload. Tests that need another state edit the user data or replace a reply themselves.
class ApiCatalogue : public OnlineTest
{
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();
        // The address and id given here come back in the expected fields as the e-mail and as
        // user_id=42, even where the call itself is not given them.
        signIn (ann, 42);

        // An empty object is a valid reply without any content, so the catalogue cases look at the
        // request alone. Tests that care about the answer set another one for the same path.
        for (const auto* path : { "customer/login/", "customer/register/", "customer/google_login/", "registration/get_user_info/",
                                  "registration/set_user_info/", "registration/upload_profile_image/", "usage/start_session/",
                                  "updates/get_all_current_versions/", "marketing/get_news/", "send_error_email/",
                                  "audioclip/search_audio/", "clip/search_packs/", "presets/get_presets/", "presets/search_packs/",
                                  "presets/get_preset/", "presets/get_pack/", "clip/get_pack_info/", "clip/get_audio_info/",
                                  "presets/download_preset/", "presets/upload_preset/", "clip/upload_audio/",
                                  "clip/set_audio_thumbnail/", "crashlogs/report_crash/" })
            server.setJson (path, "{}");

        // The contents are plain words, not real images or audio, so the content types expected
        // later cannot have been found by looking into the files.
        ASSERT_TRUE (picture.replaceWithText ("jpeg"));
        ASSERT_TRUE (thumbnail.replaceWithText ("png"));
        ASSERT_TRUE (preset.replaceWithText ("<Preset/>"));
        ASSERT_TRUE (loop.replaceWithText ("RIFF"));
    }

    /** The one request the server received, after pumping for queued ones. */
    StandInServer::Request onlyRequest()
    {
        waitForRequests (1);
        runMessageLoopFor (150); // a second request would arrive by now
        const auto requests = server.getRequests();
        EXPECT_EQ (requests.size(), 1u);
        return requests.empty() ? StandInServer::Request {} : requests.front();
    }

    void checkEndpoints (const std::vector<EndpointCase>& cases);

    // Only builds a path. SetUp writes the four files below, while names such as missing.wav stay
    // absent, which the tests of refused uploads rely on.
    juce::File fixture (const char* name) const { return dataFolder.getUserFolder().getChildFile (name); }

    const juce::File picture = fixture ("me.jpg");
    const juce::File thumbnail = fixture ("t.png");
    const juce::File preset = fixture ("Bass.fx");
    const juce::File loop = fixture ("my_loop.wav");
};

// A query with nearly every field filled in. The low tempo of 70 is chosen on purpose, since the
// sample search and the pack search treat it differently, and the pack name is there to show that
// the id wins over it.
SearchQuery sampleQuery()
{
    SearchQuery q;
    q.search = "kick";
    q.packId = 12;
    q.packName = "Drums";
    q.page = 2;
    q.pageCount = 3;
    q.bpmLow = 70.0f;
    q.bpmHigh = 90.0f;
    q.artist = "DJ";
    q.type = "loop";
    q.genre = "house";
    return q;
}

// A preset query without a page of its own and with a page count of 0; the preset searches still
// send page 1 for it. Kind 2 makes runSearch treat it as a preset search.
SearchQuery presetQuery()
{
    SearchQuery q;
    q.productName = "Brindlex";
    q.packId = 12;
    q.search = "bass";
    q.pageCount = 0;
    q.kind = 2;
    return q;
}


// Must be the first thing in a test to send requests, because the final count compares the
// server's total with the number of cases. A failed ASSERT leaves this function, so one lost
// request ends the rest of the table.
void ApiCatalogue::checkEndpoints (const std::vector<EndpointCase>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Some calls go out once per process, such as the usage session. Without the reset, a case
        // could be silenced by an earlier test.
        API_Adaptor::resetProcessWideFlags();
        const auto before = server.getNumRequests();

        {
            // A new client for each case keeps results and notifications apart. The scope ends its
            // life before the final count, so the request has to be complete by then.
            ListenedClient client;
            c.call (*client);

            // A synchronous call has been answered when it returns.
            if (! c.queued)
            {
                // Checked before anything pumps the message loop: a synchronous call that was
                // merely queued would not be counted yet.
                EXPECT_EQ (server.getNumRequests(), before + 1);
            }

            ASSERT_TRUE (waitForRequests (before + 1));

            if (c.queued)
            {
                // Waits for the client's change notification and not just for the request, so the
                // reply has been handled before the client is destroyed.
                EXPECT_TRUE (runMessageLoopUntil ([&] { return client.changes > 0; }));
            }
        }

        // Exactly one request per call. A second one would also make the last entry read below the
        // wrong one.
        ASSERT_EQ (server.getNumRequests(), before + 1);
        const auto request = server.getRequests().back();
        EXPECT_EQ (request.path, c.path);
        // The preset download is the one endpoint here that uses GET.
        EXPECT_EQ (request.method, c.path == "presets/download_preset/" ? "GET" : "POST");
        EXPECT_EQ (request.fieldList(), c.fields);

        juce::StringArray files;

        // Each file becomes one string like thumb_file:t.png:image/png, so the whole list can be
        // compared at once and a failure prints readably.
        for (const auto& f : request.files)
            files.add (f.name + ":" + f.fileName + ":" + f.contentType);

        EXPECT_EQ (files, c.files);
        // A path can occur in several cases with different timeouts, so only the latest one
        // recorded for it belongs to this case.
        EXPECT_EQ (timeoutsFor (c.path).back(), c.timeoutMs);
        EXPECT_TRUE (request.header ("authorization").isEmpty()); // nobody has a session token
    }

    runMessageLoopFor (150); // nothing is sent twice
    EXPECT_EQ (server.getNumRequests(), (int) cases.size());
}

TEST_F (ApiCatalogue, AccountEndpointsSendExactlyTheirFieldsInOrder)
{
    // These texts depend on the machine, so the expected fields are built with the same functions
    // instead of fixed strings.
    const auto os = OnlineSupport::operatingSystemText();
    const auto region = OnlineSupport::regionText();
    const auto platform = OnlineSupport::platformName();

    // The empty website must not be sent, as the expected fields for setUserInfo show. The user's
    // address is not part of the profile; the client puts it in front.
    juce::ValueTree profile ("fields");
    profile.setProperty ("user_name", "Ann", nullptr);
    profile.setProperty ("website", "", nullptr);
    profile.setProperty ("userHeadline", "Hi", nullptr);

    // Calls with a synchronous and a queued form appear twice, with equal fields but different
    // timeouts. The version 9.3 is sent with two decimals, as 9.30. Lambdas may capture locals by
    // reference because checkEndpoints makes the calls before it returns.
    checkEndpoints ({
        { "login", [] (API_Adaptor& c) { c.login (ann, "pw"); }, "customer/login/", { "email=" + ann, "password=pw" }, {}, 8000, false },
        { "registerAccount", [] (API_Adaptor& c) { c.registerAccount ("bob@example.test", "Bob", "pw"); }, "customer/register/", { "email=bob@example.test", "password=pw", "user_name=Bob" }, {}, 6000, false },
        { "googleLogin", [] (API_Adaptor& c) { c.googleLogin ("c0de", "http://127.0.0.1:8080/"); }, "customer/google_login/", { "code=c0de", "redirect_uri=http://127.0.0.1:8080/" }, {}, 8000, false },
        { "getUserInfoById sync", [] (API_Adaptor& c) { c.getUserInfoById (42, true); }, "registration/get_user_info/", { "user_id=42" }, {}, 5000, false },
        { "getUserInfoById queued", [] (API_Adaptor& c) { c.getUserInfoById (42, false); }, "registration/get_user_info/", { "user_id=42" }, {}, queued, true },
        { "getUserInfoByEmail sync", [] (API_Adaptor& c) { c.getUserInfoByEmail ("bob@example.test", true); }, "registration/get_user_info/", { "user_email=bob@example.test" }, {}, 6000, false },
        { "getUserInfoByEmail queued", [] (API_Adaptor& c) { c.getUserInfoByEmail ("bob@example.test", false); }, "registration/get_user_info/", { "user_email=bob@example.test" }, {}, queued, true },
        { "setUserInfo", [&] (API_Adaptor& c) { c.setUserInfo (profile); }, "registration/set_user_info/", { "user_email=" + ann, "user_name=Ann", "userHeadline=Hi" }, {}, 3000, false },
        { "uploadProfileImage", [&] (API_Adaptor& c) { c.uploadProfileImage (picture); }, "registration/upload_profile_image/", { "user_email=" + ann }, { "profile_image:me.jpg:image/jpeg" }, 10000, false },
        { "startUsageSession", [] (API_Adaptor& c) { c.startUsageSession ("Brindlex", 9.3f); }, "usage/start_session/", { "user_email=" + ann, "product_name=Brindlex", "version=9.30", "OS=" + os, "region=" + region }, {}, queued, true },
        { "requestCurrentVersions", [] (API_Adaptor& c) { c.requestCurrentVersions(); }, "updates/get_all_current_versions/", { "OS=" + platform }, {}, queued, true },
        { "news", [&] (API_Adaptor& c) { c.request (API_Adaptor::endpointUrl (ApiPaths::news).withParameter ("OS", platform), false); }, "marketing/get_news/", { "OS=" + platform }, {}, queued, true },
        { "sendErrorEmail", [] (API_Adaptor& c) { c.sendErrorEmail ("ERROR", "it broke"); }, "send_error_email/", { "subject=ERROR", "message=it broke" }, {}, 5000, false },
    });
}

TEST_F (ApiCatalogue, ContentEndpointsSendExactlyTheirFieldsInOrder)
{
    // Covers what an upload leaves out and what it adds: the state and the empty tags are not
    // sent, while the id of the asset child becomes asset_id=77.
    juce::ValueTree metadata ("Preset");
    metadata.setProperty ("name", "Bass", nullptr);
    metadata.setProperty ("state", "0a0b0c", nullptr);
    metadata.setProperty ("tags", "", nullptr);
    metadata.setProperty ("producer", "Ann", nullptr);
    juce::ValueTree asset ("asset");
    asset.setProperty ("id", 77, nullptr);
    metadata.appendChild (asset, nullptr);

    // Several calls change their arguments on the way: "Kick (1)!.wav" is sent as "Kick 1.wav",
    // "big_room" as "Big Room", "QM Alpha" as "Alpha", and the file my_loop.wav gets the title "My
    // Loop". The pack name given to downloadPreset is not sent. The path audioclip/search_audio/
    // serves both the sample search and the clips of a pack, with different field names for the
    // pack.
    checkEndpoints ({
        { "searchAudio", [] (API_Adaptor& c) { c.searchAudio (sampleQuery()); }, "audioclip/search_audio/", { "search=kick", "pack_id=12", "page=2", "bpm_high=90", "artist=DJ", "type=loop", "genre=house", "email=" + ann }, {}, queued, true },
        { "searchClipPacks", [] (API_Adaptor& c) { c.searchClipPacks (sampleQuery()); }, "clip/search_packs/", { "search=kick", "searchPlatform=Brindlex", "page=2", "bpm_low=70", "bpm_high=90", "artist=DJ", "type=loop", "genre=house", "email=" + ann }, {}, queued, true },
        { "searchPresets", [] (API_Adaptor& c) { c.searchPresets (presetQuery()); }, "presets/get_presets/", { "product_name=Brindlex", "user_email=" + ann, "page=1", "pack_id=12", "search=bass" }, {}, queued, true },
        { "searchPresetPacks", [] (API_Adaptor& c) { c.searchPresetPacks (presetQuery()); }, "presets/search_packs/", { "search=bass", "product_name=Brindlex", "page=1", "email=" + ann }, {}, queued, true },
        { "requestPackClips", [] (API_Adaptor& c) { c.requestPackClips (12, 3); }, "audioclip/search_audio/", { "pack=12", "search=", "searchPlatform=Brindlex", "page=3", "email=" + ann }, {}, queued, true },
        { "requestPackPresets", [] (API_Adaptor& c) { c.requestPackPresets (12); }, "presets/get_presets/", { "pack_id=12", "search=", "page=1", "user_email=" + ann }, {}, queued, true },
        { "requestPresetById sync", [] (API_Adaptor& c) { c.requestPresetById (5, true); }, "presets/get_preset/", { "preset_id=5", "user_email=" + ann }, {}, 5000, false },
        { "requestPresetById queued", [] (API_Adaptor& c) { c.requestPresetById (5, false); }, "presets/get_preset/", { "preset_id=5", "user_email=" + ann }, {}, queued, true },
        { "requestPresetByName", [] (API_Adaptor& c) { c.requestPresetByName ("Brindlex", "Big Room", true); }, "presets/get_preset/", { "preset_name=Big Room", "product_name=Brindlex", "user_email=" + ann }, {}, 5000, false },
        { "requestPackById", [] (API_Adaptor& c) { c.requestPackById (12); }, "presets/get_pack/", { "id=12" }, {}, queued, true },
        { "requestPackByName", [] (API_Adaptor& c) { c.requestPackByName ("Brindlex", "Drums"); }, "presets/get_pack/", { "product_name=Brindlex", "pack_name=Drums" }, {}, queued, true },
        { "requestPackInfoById", [] (API_Adaptor& c) { c.requestPackInfoById (12); }, "clip/get_pack_info/", { "id=12" }, {}, queued, true },
        { "requestPackInfoByName", [] (API_Adaptor& c) { c.requestPackInfoByName ("Drums"); }, "clip/get_pack_info/", { "name=Drums" }, {}, queued, true },
        { "requestClipInfoById sync", [] (API_Adaptor& c) { c.requestClipInfoById (9, true); }, "clip/get_audio_info/", { "id=9", "email=" + ann }, {}, 3000, false },
        { "requestClipInfoById queued", [] (API_Adaptor& c) { c.requestClipInfoById (9, false); }, "clip/get_audio_info/", { "id=9", "email=" + ann }, {}, queued, true },
        { "requestClipInfoByFile", [] (API_Adaptor& c) { c.requestClipInfoByFile ("Kick (1)!.wav", true, "Drums"); }, "clip/get_audio_info/", { "pack=Drums", "email=" + ann, "filename=Kick 1.wav" }, {}, 3000, false },
        { "downloadClipById", [] (API_Adaptor& c) { c.downloadClipById (9, "Drums"); }, "clip/get_audio_info/", { "id=9", "email=" + ann, "pack=Drums" }, {}, 10000, false },
        { "downloadClipByFile", [] (API_Adaptor& c) { c.downloadClipByFile ("Hall.wav", "IRs"); }, "clip/get_audio_info/", { "pack=IRs", "file=Hall.wav", "email=" + ann }, {}, 20000, false },
        { "downloadPreset", [] (API_Adaptor& c) { c.downloadPreset ("big_room", "QM Alpha", "Factory"); }, "presets/download_preset/", { "preset_name=Big Room", "product_name=Alpha" }, {}, API_Adaptor::downloadTimeoutMs, true },
        { "uploadPreset", [&] (API_Adaptor& c) { c.uploadPreset (metadata, preset, true); }, "presets/upload_preset/", { "name=Bass", "producer=Ann", "asset_id=77", "user_email=" + ann }, { "preset_file:Bass.fx:txt" }, 5000, false },
        { "uploadAudioClip sync", [&] (API_Adaptor& c) { c.uploadAudioClip (loop, "Drums", true); }, "clip/upload_audio/", { "user_id=42", "title=My Loop", "pack=Drums" }, { "audio_file:my_loop.wav:audio/wav" }, 40000, false },
        { "uploadAudioClip queued", [&] (API_Adaptor& c) { c.uploadAudioClip (loop, "Drums", false); }, "clip/upload_audio/", { "user_id=42", "title=My Loop", "pack=Drums" }, { "audio_file:my_loop.wav:audio/wav" }, API_Adaptor::uploadTimeoutMs, true },
        { "setAudioThumbnail sync", [&] (API_Adaptor& c) { c.setAudioThumbnail (9, thumbnail, true); }, "clip/set_audio_thumbnail/", { "id=9" }, { "thumb_file:t.png:image/png" }, 20000, false },
        { "setAudioThumbnail queued", [&] (API_Adaptor& c) { c.setAudioThumbnail (9, thumbnail, false); }, "clip/set_audio_thumbnail/", { "id=9" }, { "thumb_file:t.png:image/png" }, API_Adaptor::uploadTimeoutMs, true },
    });
}

TEST_F (ApiCatalogue, SearchFieldsFollowTheQuery)
{
    API_Adaptor client;
    // Six calls are made on one client, and the query is changed between the pairs. The checks at
    // the end index the requests by call order.
    auto q = sampleQuery();

    // Tempo 70..90: the sample search drops a low bound under 80, the pack search keeps it.
    client.searchAudio (q);
    client.searchClipPacks (q);

    // Pack id -1: the pack name is sent; page count 0: no page; artist id wins over the text.
    q.packId = -1;
    q.pageCount = 0;
    q.artistId = 5;
    // Zero bounds mean no tempo limit: neither bpm field appears in the third and fourth requests.
    q.bpmLow = q.bpmHigh = 0.0f;
    q.search = "snare";
    client.searchAudio (q);
    client.searchClipPacks (q);

    // Signed out: no e-mail, except the preset search which always sends one.
    API_Adaptor::getUserData().removeProperty ("email", nullptr);
    auto p = presetQuery();
    p.packId = -1;
    // The two preset searches differ on an empty text: the first leaves the field out, the second
    // sends it empty.
    p.search = {};
    client.searchPresets (p);
    client.searchPresetPacks (p);

    // Waits for the total, as the calls above are queued. The third and fourth requests must still
    // carry the address although it was removed after those calls were made.
    ASSERT_TRUE (waitForRequests (6));
    const auto r = server.getRequests();
    ASSERT_EQ (r.size(), 6u);

    EXPECT_EQ (r[0].fieldNames(), strings ({ "search", "pack_id", "page", "bpm_high", "artist", "type", "genre", "email" }));
    EXPECT_EQ (r[1].field ("bpm_low"), "70");
    EXPECT_EQ (r[2].fieldList(), strings ({ "search=snare", "pack_name=Drums", "artist=5", "type=loop", "genre=house", "email=" + ann }));
    EXPECT_EQ (r[3].fieldList(), strings ({ "search=snare", "searchPlatform=Brindlex", "artist=5", "type=loop", "genre=house", "email=" + ann }));
    EXPECT_EQ (r[4].fieldList(), strings ({ "product_name=Brindlex", "user_email=", "page=1" }));
    // Signed out, the pack search has no e-mail field at all, while the preset search before it
    // sends an empty one.
    EXPECT_EQ (r[5].fieldList(), strings ({ "search=", "product_name=Brindlex", "page=1" }));
}

// Unlike the preset search, which sends its address field even when empty, these two requests
// leave the field out unless the user data holds a real address. The configured signed-out address
// counts as none.
TEST_F (ApiCatalogue, PresetRequestsSendOnlyARealUserAddress)
{
    const struct
    {
        juce::String email;
        bool sent;
    } cases[] = {
        { ann, true },
        { ProductConfig::get (ProductConfig::Keys::signedOutEmail), false },
        { {}, false },
    };

    API_Adaptor client;

    for (const auto& c : cases)
    {
        API_Adaptor::getUserData().setProperty ("email", c.email, nullptr);
        // The server's list keeps growing over the cases, so the size before the calls marks where
        // the requests of this case begin.
        const auto before = server.getRequests ("presets/get_preset/").size();

        client.requestPresetById (5, true);
        client.requestPresetByName ("Brindlex", "Big Room", true);

        const auto sent = server.getRequests ("presets/get_preset/");
        // Both calls are synchronous, so their requests can be counted without pumping. The
        // assertion also protects the loop below from checking too few entries.
        ASSERT_EQ (sent.size(), before + 2) << c.email;

        for (size_t i = before; i < sent.size(); ++i)
        {
            EXPECT_EQ (sent[i].fieldNames().contains ("user_email"), c.sent) << c.email;

            if (c.sent)
            {
                EXPECT_EQ (sent[i].field ("user_email"), c.email);
            }
        }
    }
}

TEST_F (ApiCatalogue, RunSearchAndPagingQueueTheSearchesOfTheQueryKind)
{
    // Kinds 0 and 2 search for items and for packs, kinds 1 and 3 for packs alone. Kind 5 stands
    // for an unknown value, which must send nothing.
    const struct
    {
        int kind;
        juce::StringArray paths;
    } cases[] = {
        { 0, { "audioclip/search_audio/", "clip/search_packs/" } },
        { 1, { "clip/search_packs/" } },
        { 2, { "presets/get_presets/", "presets/search_packs/" } },
        { 3, { "presets/search_packs/" } },
        { 5, {} },
    };

    for (const auto& c : cases)
    {
        API_Adaptor client;
        // Puts an old result in place, so that the check for 0 results after runSearch proves that
        // they were cleared and not that there were none.
        client.storeResult (endpoint ("old/"), "{}");
        const auto before = server.getNumRequests();

        auto q = sampleQuery();
        q.kind = c.kind;
        client.runSearch (q, true);
        EXPECT_EQ (client.getNumResults(), 0) << c.kind; // cleared first

        // For kind 5 there is nothing to wait for and this returns with the count already reached.
        // The fixed pumping time after it is what would reveal an unexpected request.
        waitForRequests (before + c.paths.size());
        runMessageLoopFor (150);

        juce::StringArray paths;

        for (size_t i = (size_t) before; i < server.getRequests().size(); ++i)
            paths.add (server.getRequests()[i].path);

        EXPECT_EQ (paths, c.paths) << c.kind;
        // The query is remembered even when its kind leads to no search.
        EXPECT_EQ (client.getLastQuery().kind, c.kind);
    }

    API_Adaptor client;
    auto q = presetQuery();
    // Starts on the last page, 3 of 3, so that the first nextPage has nowhere to go.
    q.page = 3;
    q.pageCount = 3;
    const auto beforeLastPage = server.getNumRequests();
    client.runSearch (q, false);
    ASSERT_TRUE (waitForRequests (beforeLastPage + 2));
    const auto afterLastPage = beforeLastPage + 2;

    client.nextPage(); // page 3 of 3: nothing
    // Going back to page 1 through setLastQuery sends nothing itself; it only changes where
    // nextPage continues.
    auto rewound = client.getLastQuery();
    rewound.page = 1;
    client.setLastQuery (rewound);
    client.nextPage(); // page 1 of 3: the same search for page 2

    // Two further requests, not four: one pair for page 2 proves that the nextPage on the last
    // page stayed silent. The pair is the preset search and the preset pack search of kind 2.
    ASSERT_TRUE (waitForRequests (afterLastPage + 2));
    runMessageLoopFor (150);
    const auto r = server.getRequests();
    ASSERT_EQ ((int) r.size(), afterLastPage + 2);
    EXPECT_EQ (r[(size_t) afterLastPage].path, "presets/get_presets/");
    EXPECT_EQ (r[(size_t) afterLastPage].field ("page"), "2");
    EXPECT_EQ (client.getLastQuery().page, 2);

    // Opening a pack also rewrites the remembered query: pack id, page and kind change, so later
    // paging follows the pack. The page is remembered as 0 although the request itself asks for
    // page 1.
    client.requestPackPresets (8);
    EXPECT_EQ (client.getLastQuery().packId, 8);
    EXPECT_EQ (client.getLastQuery().page, 0);
    EXPECT_EQ (client.getLastQuery().kind, 2);
    client.requestPackClips (9, 4);
    EXPECT_EQ (client.getLastQuery().packId, 9);
    EXPECT_EQ (client.getLastQuery().kind, 0);
    EXPECT_EQ (client.getLastQuery().productName, "Brindlex"); // other fields stay
}

// None of the refused calls may reach the server. The single count at the end covers them all,
// because the usage session is the only request that is allowed.
TEST_F (ApiCatalogue, CallsWhosePreconditionsFailSendNothing)
{
    API_Adaptor client;

    EXPECT_FALSE (client.getUserInfoById (0, true).isValid());
    EXPECT_FALSE (client.getUserInfoById (-3, false).isValid());
    // A time of 0 marks a result that never came from a reply.
    EXPECT_EQ (client.requestClipInfoById (0, true).time, 0u);
    EXPECT_FALSE (client.requestClipInfoByFile ({}, true, "Drums").isValid());
    client.downloadClipById (-1, "Drums");
    client.downloadClipByFile ({}, "Drums");
    // The user is still signed in here, so the missing file is the only reason to refuse. Further
    // down it is the other way round: the file exists and the user id is gone.
    EXPECT_FALSE (client.uploadAudioClip (fixture ("missing.wav"), {}, true).isValid());
    client.setAudioThumbnail (9, fixture ("missing.png"), true);

    API_Adaptor::getUserData().removeProperty ("id", nullptr);
    EXPECT_FALSE (client.uploadAudioClip (loop, {}, true).isValid()); // nobody signed in

    // Only the first usage session of the process is sent, whichever client asks.
    {
        // The flag belongs to the process and not to the client, so the second and third clients
        // send nothing, even for another product. The scope keeps the clients alive until the one
        // request has arrived.
        API_Adaptor a, b, c;
        a.startUsageSession ("Brindlex", 1.0f);
        b.startUsageSession ("Brindlex", 1.0f);
        c.startUsageSession ("Other", 2.0f);
        ASSERT_TRUE (waitForRequests (1));
    }

    // Pumps on after the first request so that a second session or a refused call that was queued
    // after all would still be counted.
    runMessageLoopFor (200);
    ASSERT_EQ (server.getNumRequests(), 1);
    EXPECT_EQ (server.getRequests()[0].path, "usage/start_session/");
}

TEST_F (ApiCatalogue, ProfilePictureUploadTellsTheUserHowItWent)
{
    // Each row gives a server reply, the text the user must see and the error report that must
    // follow, where a null report means none. An error message inside a successful reply is shown
    // as it is; a failed status and a reply that is not JSON share one general text.
    const struct
    {
        juce::String reply;
        int status;
        const char* shown;
        const char* report;
    } cases[] = {
        { "{}", 200, "Profile Updated", nullptr },
        { R"({"errorMessage":"Too big"})", 200, "Too big", "connection error Too big" },
        { "{}", 500, "connection error", "connection error trying to upload preset" },
        { "<html>oops</html>", 200, "connection error", "connection error trying to upload preset" },
    };

    for (const auto& c : cases)
    {
        server.setJson ("registration/upload_profile_image/", c.reply, c.status);
        const auto before = server.getRequests ("send_error_email/").size();
        // Made anew for each row, so its list holds only the messages of this upload.
        testing_support::DisplayMessageRecorder display;

        API_Adaptor client;
        client.uploadProfileImage (picture);

        EXPECT_EQ (display.messages, juce::StringArray (c.shown)) << c.reply;
        const auto reports = server.getRequests ("send_error_email/");

        if (c.report == nullptr)
        {
            // The report goes through send_error_email, which is a synchronous call, so its
            // absence can be checked at once without pumping.
            EXPECT_EQ (reports.size(), before);
        }
        else
        {
            ASSERT_EQ (reports.size(), before + 1);
            EXPECT_EQ (reports.back().fieldList(), strings ({ "subject=ERROR", juce::String ("message=") + c.report }));
        }
    }
}

TEST_F (ApiCatalogue, CrashLogIsUploadedOnceAndDeletedOnlyWhenConfirmed)
{
    const auto crashLog = SharedConstants::userDataFolder().getChildFile ("crashLog");
    // With no address in the user data, the crash report must fall back to the configured
    // signed-out address, as the expected fields below show.
    API_Adaptor::getUserData().removeProperty ("email", nullptr);

    // The failing status comes first: the log has to survive it and may go only after a reply with
    // status 200.
    const struct
    {
        int status;
        bool deleted;
    } cases[] = { { 500, false }, { 200, true } };

    for (const auto& c : cases)
    {
        // The upload happens once per process, so without this reset the second row would send
        // nothing.
        API_Adaptor::resetProcessWideFlags();
        ASSERT_TRUE (crashLog.replaceWithText ("stack trace"));
        server.setJson ("crashlogs/report_crash/", "{}", c.status);
        const auto before = server.getRequests ("crashlogs/report_crash/").size();

        {
            // Creating a client is enough to schedule the upload. Three of them exist at once to
            // show that one request is sent between them, and they stay alive while it runs, as a
            // destroyed client would not send it.
            API_Adaptor first, second, third;
            EXPECT_TRUE (runMessageLoopUntil ([&] { return server.getRequests ("crashlogs/report_crash/").size() > before; })) << c.status;
            // Leaves time for a second upload to appear and for the reply to be handled, which
            // decides whether the log is deleted.
            runMessageLoopFor (300);
        }

        const auto uploads = server.getRequests ("crashlogs/report_crash/");
        ASSERT_EQ (uploads.size(), before + 1) << c.status;
        EXPECT_EQ (uploads.back().fieldList(),
                   strings ({ "product_name=API", "version=1", "OS=" + OnlineSupport::operatingSystemText(),
                                        "user_email=" + ProductConfig::get (ProductConfig::Keys::signedOutEmail) }));
        ASSERT_EQ (uploads.back().files.size(), 1u);
        EXPECT_EQ (uploads.back().files[0].name, "crash_file");
        EXPECT_EQ (uploads.back().files[0].contentType, "text/plain");
        EXPECT_EQ (uploads.back().files[0].data.toString(), "stack trace");
        EXPECT_EQ (timeoutsFor ("crashlogs/report_crash/").back(), API_Adaptor::crashUploadTimeoutMs);
        // The log is kept after status 500 and gone after 200.
        EXPECT_EQ (crashLog.existsAsFile(), ! c.deleted) << c.status;
    }

    // A client destroyed before its deferred upload runs leaves the log for the next run.
    API_Adaptor::resetProcessWideFlags();
    ASSERT_TRUE (crashLog.replaceWithText ("stack trace"));
    const auto before = server.getNumRequests();
    // The client is created and destroyed before the message loop gets to run, so its upload is
    // still pending at that moment. Pumping afterwards must neither send it nor touch the file.
    std::make_unique<API_Adaptor>().reset();
    runMessageLoopFor (200);
    EXPECT_EQ (server.getNumRequests(), before);
    EXPECT_TRUE (crashLog.existsAsFile());
}

TEST_F (ApiCatalogue, SessionTokenIsKeptPrivateAndSentOnlyToTheWebService)
{
    // Starts signed out, so that the id checked after the login can only come from the reply.
    API_Adaptor::getUserData().removeProperty ("id", nullptr);
    server.setJson ("customer/login/", R"({"id":42,"email":"ann@example.test","session_token":"tok-123"})");
    server.setJson ("a/", "{}");

    API_Adaptor client;
    const auto reply = client.login (ann, "pw");

    // The reply merged into the user data (saved in the clear) no longer holds it.
    EXPECT_EQ ((int) reply["id"], 42);
    EXPECT_FALSE (reply.hasProperty ("session_token"));

    // The token lives in a file of its own, away from the user data, and is stored there as plain
    // text.
    const auto tokenFile = SessionToken::getFile();
    ASSERT_TRUE (tokenFile.existsAsFile());
    EXPECT_EQ (tokenFile.loadFileAsString(), "tok-123");

    // The word struct is needed because the function stat has the same name as the type. The mask
    // 0777 removes the file type bits and leaves the permissions: 0600 lets only the owner read
    // and write the file, 0700 lets only the owner enter its folder.
    struct stat info {};
    ASSERT_EQ (::stat (tokenFile.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    ASSERT_EQ (::stat (tokenFile.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    // Gives the user data an id again, as the token is sent only while somebody is signed in.
    signIn (ann, 42);
    client.request (endpoint ("a/"), true);
    client.request (endpoint ("a/").withParameter ("queued", "1"), false);
    // Waits for the queued request before the next ones are made, so that the four entries checked
    // below are in the order of the calls.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return server.getRequests ("a/").size() == 2; }));

    // Same server, but not below the API base URL: no token.
    client.request (juce::URL ("http://localhost:" + juce::String (server.getPort()) + "/a/"), true);
    // The token file is still there; removing the id alone must be enough to keep the token out of
    // the request.
    API_Adaptor::getUserData().removeProperty ("id", nullptr);
    client.request (endpoint ("a/"), true); // signed out: no token

    const auto sent = server.getRequests ("a/");
    ASSERT_EQ (sent.size(), 4u);
    EXPECT_EQ (sent[0].header ("authorization"), "Bearer tok-123");
    EXPECT_EQ (sent[1].header ("authorization"), "Bearer tok-123");
    EXPECT_EQ (sent[2].header ("authorization"), juce::String());
    EXPECT_EQ (sent[3].header ("authorization"), juce::String());

    // A token that could smuggle in further headers is refused.
    server.setJson ("customer/login/", R"({"id":42,"session_token":"evil\r\nX-Injected: 1"})");
    // In the raw string the backslashes reach the JSON parser, which turns them into a real line
    // break inside the token. Such a token is not stored, and the one from the first login stays
    // in use.
    client.login (ann, "pw");
    EXPECT_EQ (SessionToken::get(), "tok-123");

    SessionToken::clear();
    EXPECT_EQ (SessionToken::get(), juce::String());
}

TEST_F (ApiCatalogue, ClipDownloadsFetchTheLinkOfTheInfoReply)
{
    // Two links with different traits: one file name holds an underscore and the other an escaped
    // space. Both end up on disk with a plain space, as "Kick 1.wav" and "Big Hall.wav".
    server.setFile ("media/Drums/Kick_1.wav", StandInServer::textBlock ("kick"));
    server.setFile ("ir/Halls/Big%20Hall.wav", StandInServer::textBlock ("hall"));
    API_Adaptor client;

    server.setJson ("clip/get_audio_info/", R"({"preview_link":")" + server.getBaseUrl() + R"(media/Drums/Kick_1.wav"})");
    // The info request is answered within the call, but the file itself is fetched afterwards, so
    // the test has to pump until it appears. Here the link's whole path is kept below the
    // downloads folder.
    client.downloadClipById (9, "Drums");
    const auto kick = SharedConstants::userDownloadsFolder().getChildFile ("media/Drums/Kick 1.wav");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return kick.existsAsFile(); }));

    // By file: the local path leaves out the link's first segment.
    server.setJson ("clip/get_audio_info/", R"({"download_link":")" + server.getBaseUrl() + R"(ir/Halls/Big%20Hall.wav","preview_link":"x"})");
    // The reply holds two links and the download link must win, since the preview link "x" leads
    // nowhere. The path ir/Halls/Big%20Hall.wav becomes Halls/Big Hall.wav.
    const auto landing = client.downloadClipByFile ("Big Hall.wav", "IRs");
    const auto hall = SharedConstants::userDownloadsFolder().getChildFile ("Halls/Big Hall.wav");
    EXPECT_EQ (landing, hall) << "the caller learns where the download lands";
    EXPECT_TRUE (runMessageLoopUntil ([&] { return hall.existsAsFile(); }));
    EXPECT_EQ (hall.loadFileAsString(), "hall");

    // No link, no download.
    server.setJson ("clip/get_audio_info/", R"({"error_message":"unknown clip"})");
    // Only the info request itself may be counted. Pumping on after it has arrived gives a
    // download without a link the time to show up.
    const auto before = server.getNumRequests();
    client.downloadClipById (10, {});
    EXPECT_TRUE (runMessageLoopUntil ([&] { return server.getNumRequests() > before; }));
    runMessageLoopFor (200);
    EXPECT_EQ (server.getNumRequests(), before + 1);
}
} // namespace

} // namespace api_catalogue_tests
