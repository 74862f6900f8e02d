#include "OnlineTestFixture.h"

#include "base/SharedConstants.h"
#include "support/MessageLoop.h"

namespace api_download_tests
{
namespace
{
using namespace online_testing;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

juce::MemoryBlock bytes (int size, char fill)
{
    // This constructor does not clear the memory by default, so the fill below is what gives the
    // block defined content.
    juce::MemoryBlock block ((size_t) size);
    block.fillWith ((juce::uint8) fill);
    return block;
}

/** 64 KiB sent in chunks with a pause after each, so a transfer stays open a while. */
StandInServer::Reply trickledReply (int chunkSize, int chunkIntervalMs)
{
    StandInServer::Reply trickle;
    trickle.body = bytes (64 * 1024, 't');
    trickle.contentType = "application/octet-stream";
    // Size and interval together set the duration: 8 KiB chunks 60 ms apart make 8 chunks and
    // roughly half a second, long enough to observe progress between start and end.
    trickle.chunkSize = chunkSize;
    trickle.chunkIntervalMs = chunkIntervalMs;
    return trickle;
}

/** Every file below folder, hidden ones (temporary files) included, as relative paths. */
juce::StringArray filesBelow (const juce::File& folder)
{
    juce::StringArray names;

    // The search is recursive but does not follow symbolic links, so it stays inside folder. A
    // folder that does not exist yields an empty list, which lets tests compare with an empty
    // array even if nothing was ever created there.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        names.add (f.getRelativePathFrom (folder));

    // Directory order depends on the file system; sorting makes the list comparable with a fixed
    // expectation.
    names.sort (false);
    return names;
}

/** Every download that failed is one result without text, for the file it was meant for. */
void expectFailedDownloads (ListenedClient& client, const juce::Array<juce::File>& targets)
{
    const auto results = client->getAllResults();
    // A missing or surplus result ends the helper here. ASSERT returns from this function alone,
    // so the calling test carries on after it.
    ASSERT_EQ (results.size(), targets.size());

    for (const auto& result : results)
    {
        EXPECT_TRUE (result.text.isEmpty());
        // A download's result carries the URL of the local file, not the web address, hence the
        // conversion back to a file. Membership is tested, so the order of the results does not
        // matter.
        EXPECT_TRUE (targets.contains (result.url.getLocalFile())) << result.url.toString (false);
    }
}

class ApiDownloads : public OnlineTest
{
protected:
    juce::File downloads() const { return SharedConstants::userDownloadsFolder(); }
    juce::File presets() const { return SharedConstants::userPresetsFolder(); }

    /** Queues a download and pumps until the client has announced its end. */
    void downloadAndWait (ListenedClient& client, const juce::URL& url, const juce::File& target = {}, int timeoutMs = testing_support::patientWaitMs)
    {
        // The count has to be read before queueing. Read afterwards, it could already include the
        // announcement being waited for, and the wait would run into its timeout.
        const auto before = client.changes.load();

        // Without a target the client derives the cache file from the URL; with one, the caller
        // decides where the file goes.
        if (target == juce::File())
            client->downloadUrl (url);
        else
            client->queueDownload (url, target);

        // Being idle is not proof of completion, since a client that has not begun yet can look
        // idle too. The grown change count supplies that proof, while the two idle checks make
        // sure no transfer or worker is still active when the test inspects the folders.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! client->isDownloading() && ! client->isThreadRunning() && client.changes > before; }, timeoutMs));
        // Leaves time for messages still under way, so that they do not leak into the next step of
        // a test.
        runMessageLoopFor (50);
    }
};

TEST_F (ApiDownloads, AFinishedDownloadLandsInItsCacheFileAndIsAnnounced)
{
    server.setFile ("media/Drum_Loops/Kick+One%2BTwo.wav", bytes (5000, 'k'));
    ListenedClient client;

    downloadAndWait (client, endpoint ("media/Drum_Loops/Kick+One%2BTwo.wav"));

    // Underscore, plus sign and the escaped %2B each become a space: Drum_Loops turns into "Drum
    // Loops" and Kick+One%2BTwo.wav into "Kick One Two.wav". The folders of the URL path are kept
    // below the downloads folder.
    const auto file = downloads().getChildFile ("media/Drum Loops/Kick One Two.wav");
    EXPECT_EQ (filesBelow (downloads()), juce::StringArray ("media/Drum Loops/Kick One Two.wav"));
    EXPECT_EQ (file.getSize(), 5000);

    // The cached result points at the finished file: its URL is the file URL and its text the full
    // path. Failed downloads leave the text empty, which is how an owner can tell the two apart.
    const auto result = client->getLastResult();
    EXPECT_EQ (result.url.toString (false), juce::URL (file).toString (false));
    EXPECT_TRUE (result.url.toString (false).startsWith ("file"));
    EXPECT_EQ (result.text, file.getFullPathName());
    // The percentage goes back to 0 after the transfer instead of staying at 100.
    EXPECT_EQ (client->downloadPercent.load(), 0);
}

TEST_F (ApiDownloads, AFailedTransferNeverReplacesOrLeavesAFile)
{
    const auto old = StandInServer::textBlock ("<Preset name=\"old\"/>");
    StandInServer::Reply cutOff;
    cutOff.body = bytes (20000, 'n');
    cutOff.contentType = "application/octet-stream";
    // The body stops 13000 bytes short of its 20000 while the status still reports success, so the
    // status alone cannot reveal this failure.
    cutOff.truncateAfter = 7000;

    const struct
    {
        const char* name;
        int status;
        bool truncated;
    } cases[] = { { "404", 404, false }, { "500", 500, false }, { "cut off", 200, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto folder = presets().getChildFile ("Alpha/Factory");
        // Each case starts from a folder holding nothing but the old preset; a leftover of the
        // previous case would spoil the listing below.
        folder.deleteRecursively();
        const auto existing = folder.getChildFile ("Bass.fx");
        ASSERT_TRUE (folder.createDirectory().wasOk());
        ASSERT_TRUE (existing.replaceWithData (old.getData(), old.getSize()));

        // The same failure is served for a target that already exists and for one that does not,
        // covering both "not replaced" and "not created".
        for (const auto* path : { "presets/Bass.fx", "media/new.wav" })
        {
            if (c.truncated)
                server.setReply (path, cutOff);
            else
                server.setJson (path, "<html>error page</html>", c.status);
        }

        // A new client per case keeps its cache down to the two results that expectFailedDownloads
        // counts.
        ListenedClient client;
        downloadAndWait (client, endpoint ("presets/Bass.fx"), existing);
        downloadAndWait (client, endpoint ("media/new.wav"));

        // The old preset stays as it was; nothing new appears, not even a temporary file.
        EXPECT_EQ (existing.loadFileAsString(), old.toString());
        EXPECT_EQ (filesBelow (folder), juce::StringArray ("Bass.fx"));
        EXPECT_EQ (filesBelow (downloads()), juce::StringArray());
        expectFailedDownloads (client, { existing, downloads().getChildFile ("media/new.wav") });
    }
}

TEST_F (ApiDownloads, AFilePastTheCapOfItsKindFailsWithoutLeavingAnything)
{
    constexpr juce::int64 mib = 1024 * 1024;

    StandInServer::Reply endless;
    endless.body = bytes (64 * 1024, 'e');
    endless.contentType = "application/octet-stream";
    // The total lies 32 MiB above the cap. Without a length announced in this reply, the client
    // has to notice the excess while reading, and the margin leaves room for bytes that sit in
    // socket buffers when it stops.
    endless.endlessBytes = API_Adaptor::maxPresetDownloadBytes + 32 * mib;

    // Announced honestly but too long: refused on the header, before the body is read. The
    // body goes out as fast as the client takes it, so what the server gets out is what the
    // client read plus what the socket buffers hold, however slowly the client runs.
    StandInServer::Reply announced;
    announced.body = bytes ((int) mib, 'a');
    announced.contentType = "application/octet-stream";
    // One byte above the cap is the smallest length that must be refused.
    announced.endlessBytes = API_Adaptor::maxPictureDownloadBytes + 1;
    announced.announcedLength = API_Adaptor::maxPictureDownloadBytes + 1;

    server.setReply ("presets/Bass.fx", endless);
    server.setReply ("media/cover.png", announced);

    const auto existing = presets().getChildFile ("Alpha/Factory/Bass.fx");
    // create() also makes the missing parent folders, which the write on the next line relies on.
    ASSERT_TRUE (existing.create().wasOk());
    ASSERT_TRUE (existing.replaceWithText ("<Preset name=\"old\"/>"));

    const struct
    {
        const char* path;
        juce::File target;
        juce::int64 mostBytesSent; // below what a client that kept reading would take
    } cases[] = {
        { "presets/Bass.fx", existing, endless.endlessBytes },
        { "media/cover.png", downloads().getChildFile ("media/cover.png"), API_Adaptor::maxPictureDownloadBytes },
    };

    // Both downloads share one client, so that both failures are in its cache for the final check.
    ListenedClient client;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // The longer limit allows for reading up to the preset cap, and is scaled up for slower
        // instrumented builds.
        downloadAndWait (client, endpoint (c.path), c.target, 20000 * testing_support::instrumentedSlowdown);

        const auto requests = server.getRequests (c.path);
        // Exactly one request also shows that a refused download is not tried again.
        ASSERT_EQ (requests.size(), 1u);
        EXPECT_LT (requests[0].bodyBytesSent, c.mostBytesSent) << "the client stopped reading, and the server with it";
    }

    // The size is asserted before the text is loaded, so a wrongly replaced file of many megabytes
    // is not read into a string and printed.
    ASSERT_LT (existing.getSize(), 1024) << "the old preset was replaced";
    EXPECT_EQ (existing.loadFileAsString(), "<Preset name=\"old\"/>");
    EXPECT_EQ (filesBelow (presets()), juce::StringArray ("Alpha/Factory/Bass.fx"));
    EXPECT_EQ (filesBelow (downloads()), juce::StringArray());
    expectFailedDownloads (client, { cases[0].target, cases[1].target });
}

TEST_F (ApiDownloads, PresentFilesAreKeptAndPresetsAreRefreshed)
{
    server.setFile ("media/x.wav", StandInServer::textBlock ("new sample"));
    server.setFile ("presets/download_preset/", StandInServer::textBlock ("<Preset name=\"new\"/>"));

    const auto sample = downloads().getChildFile ("media/x.wav");
    const auto preset = presets().getChildFile ("Alpha/Factory/My Preset.fx");
    ASSERT_TRUE (sample.create().wasOk() && preset.create().wasOk());
    ASSERT_TRUE (sample.replaceWithText ("cached sample"));
    ASSERT_TRUE (preset.replaceWithText ("<Preset name=\"old\"/>"));

    ListenedClient client;
    // The cached sample satisfies the download without contacting the server. The helper returns
    // only after a change message, so this also shows that a skipped download is still announced.
    downloadAndWait (client, endpoint ("media/x.wav"));
    EXPECT_EQ (sample.loadFileAsString(), "cached sample");
    EXPECT_EQ (server.getNumRequests(), 0);

    // A requested My_Preset.fx is written as "My Preset.fx", replacing the old one.
    downloadAndWait (client, endpoint ("presets/download_preset/"), preset.getSiblingFile ("My_Preset.fx"));
    EXPECT_EQ (preset.loadFileAsString(), "<Preset name=\"new\"/>");
    EXPECT_EQ (filesBelow (presets()), juce::StringArray ("Alpha/Factory/My Preset.fx"));

    // downloadPreset: display name, product without "QM ", pack folder.
    client->downloadPreset ("big_room", "QM Alpha", "Factory");
    const auto bigRoom = presets().getChildFile ("Alpha/Factory/Big Room.fx");
    // Here the client builds both URL and target itself, so the test waits for the expected file
    // to appear.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bigRoom.existsAsFile(); }));

    // Offline nothing is fetched, and the owner still hears that the request ended.
    ProductConfig::set (ProductConfig::Keys::apiBaseUrl, {});
    // Counted after going offline, so the earlier preset requests are part of the baseline.
    const auto requests = server.getNumRequests();
    downloadAndWait (client, endpoint ("media/offline.wav"));
    EXPECT_FALSE (downloads().getChildFile ("media/offline.wav").exists());
    EXPECT_EQ (server.getNumRequests(), requests);
}

TEST_F (ApiDownloads, ProgressAndIsDownloadingFollowTheTransfer)
{
    server.setReply ("media/slow.wav", trickledReply (8 * 1024, 60));

    ListenedClient client;
    const auto target = downloads().getChildFile ("media/slow.wav");
    EXPECT_FALSE (client->isDownloading());

    client->downloadUrl (endpoint ("media/slow.wav"));
    // Waiting for this particular file proves that the transfer has begun; otherwise the loop
    // below could end at once without having seen any progress.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return client->isDownloading (target); }));
    EXPECT_TRUE (client->isDownloading());
    EXPECT_FALSE (client->isDownloading (downloads().getChildFile ("media/other.wav")));

    std::set<int> seen;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        // The percentage is sampled before the end is tested, on every poll. Which values turn up
        // depends on timing, so the check below asks for just one strictly between 0 and 100.
        seen.insert (client->downloadPercent.load());
        return ! client->isDownloading();
    }));

    EXPECT_TRUE (std::any_of (seen.begin(), seen.end(), [] (int p) { return p > 0 && p < 100; }));
    EXPECT_EQ (target.getSize(), 64 * 1024);
    EXPECT_EQ (client->downloadPercent.load(), 0);

    // The callback is called directly to pin down its arithmetic: 512 of 1024 gives 50 and 1 of 3
    // gives 33. A total of 0 counts as 100, since there is nothing to divide by.
    client->progress (nullptr, 512, 1024);
    EXPECT_EQ (client->downloadPercent.load(), 50);
    client->progress (nullptr, 0, 0);
    EXPECT_EQ (client->downloadPercent.load(), 100);
    client->progress (nullptr, 1, 3);
    EXPECT_EQ (client->downloadPercent.load(), 33);
}

TEST_F (ApiDownloads, DownloadsBeyondTheSlotsWaitForAFreeOne)
{
    const int count = API_Adaptor::maxDownloadSlots + 2;
    StandInServer::Reply slow;
    slow.contentType = "application/octet-stream";
    // Holding back each reply keeps the slots occupied while the remaining downloads are started.
    slow.delayMs = 400;

    for (int i = 0; i < count; ++i)
    {
        // Each file gets its own text, so a body written to the wrong target would be noticed.
        slow.body = StandInServer::textBlock ("file " + juce::String (i));
        server.setReply ("media/f" + juce::String (i) + ".wav", slow);
    }

    ListenedClient client;

    // Started as the worker starts them, without waiting for its 100 ms hand-offs.
    for (int i = 0; i < count; ++i)
    {
        const auto url = endpoint ("media/f" + juce::String (i) + ".wav");
        client->startDownload (url, API_Adaptor::getCacheFileForUrl (url, false));
    }

    EXPECT_EQ (client->getNumDownloadSlots(), API_Adaptor::maxDownloadSlots);
    // A download without a slot already counts as downloading, so an owner asking about it is not
    // told that it is idle.
    EXPECT_TRUE (client->isDownloading (downloads().getChildFile ("media/f" + juce::String (count - 1) + ".wav"))); // waiting

    // The listing includes temporary files, so reaching the count is not enough; the client must
    // be idle as well.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return filesBelow (downloads()).size() == count && ! client->isDownloading(); }))
        << filesBelow (downloads()).joinIntoString (",") << " downloading " << (int) client->isDownloading() << " requests " << server.getNumRequests()
        << " thread " << (int) client->isThreadRunning() << " timer " << (int) client->isTimerRunning();

    for (int i = 0; i < count; ++i)
        EXPECT_EQ (downloads().getChildFile ("media/f" + juce::String (i) + ".wav").loadFileAsString(), "file " + juce::String (i));

    EXPECT_EQ (client->getNumDownloadSlots(), API_Adaptor::maxDownloadSlots);

    // The last two only started once earlier transfers had ended.
    const auto requests = server.getRequests();
    ASSERT_EQ ((int) requests.size(), count);
    // Transfers overlap, so the first request received need not be the first answered. The loop
    // finds the earliest reply, before which no slot can have become free.
    auto firstReply = requests.front().repliedAt;

    for (const auto& r : requests)
        firstReply = juce::jmin (firstReply, r.repliedAt);

    // With a cap of 4, for example, count is 6 and these are the requests at index 5 and 4.
    EXPECT_GE (requests[(size_t) count - 1].receivedAt, firstReply);
    EXPECT_GE (requests[(size_t) count - 2].receivedAt, firstReply);
}

TEST_F (ApiDownloads, DestroyingTheClientCancelsItsDownloadsPromptly)
{
    // 64 chunks a second apart: far longer than the bound below, which a client that
    // waited for the transfer would pass, and which a loaded machine stays well inside.
    server.setReply ("media/slow.wav", trickledReply (1024, 1000));

    ListenedClient client;
    client->downloadUrl (endpoint ("media/slow.wav"));
    ASSERT_TRUE (waitForRequests (1));
    runMessageLoopFor (100);
    // Precondition for the measurement: destroying an idle client would prove nothing about
    // cancelling.
    ASSERT_TRUE (client->isDownloading());
    const auto changesBefore = client.changes.load();

    EXPECT_LT (client.destroy(), 20000.0);
    // The counter belongs to the wrapper and outlives the client, so a message delivered after
    // destruction would still show up in it.
    runMessageLoopFor (200);
    EXPECT_EQ (client.changes.load(), changesBefore);
    EXPECT_EQ (filesBelow (downloads()), juce::StringArray()); // no partial file
}
} // namespace

} // namespace api_download_tests
