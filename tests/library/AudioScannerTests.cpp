/*
 * Runs the library's audio scan over folders built for each test and checks which entries come out
 * of it. The fixture first waits for loading and for the scan the library starts by itself, so
 * that each test sees the result of its own startAudioScan. Results are read either from a
 * snapshot or from the live list of getPackList, whose contents are touched under the library's
 * lock. The tests cover sorting by length, repeated scans, links that lead in circles, and
 * look-ups made while a scan is running.
 */
#include "LibraryTestSupport.h"
#include "support/TempDataFolder.h"

#include <sys/stat.h>
#include <thread>
#include "support/MessageLoop.h"

namespace audio_scanner_tests
{
namespace
{
using namespace library_testing;

class AudioScan : public testing_support::TempDataFolderTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (waitUntilLoaded (library));
        ASSERT_TRUE (waitForScan()); // the scan the library starts by itself
    }

    // Keeps the message loop running while it waits and returns false if the scan is still going
    // at the timeout.
    bool waitForScan (int timeoutMs = testing_support::patientWaitMs)
    {
        return testing_support::runMessageLoopUntil ([this] { return ! library.isScanning(); }, timeoutMs);
    }

    // Looks in a snapshot, so no lock is needed here; a file without an entry gives an invalid
    // tree.
    juce::ValueTree entryFor (const char* category, const juce::File& file) const
    {
        return library.createSnapshot().getChildWithName (category).getChildWithProperty ("path", file.getFullPathName());
    }

    const juce::File folder = SharedConstants::userDataFolder().getChildFile ("Scanned");
    LibraryManager library;
};

TEST_F (AudioScan, FilesBecomeSamplesOrTracksByLengthAndSomeAreLeftOut)
{
    struct Case
    {
        const char* path;
        // -1 writes text that only resembles a WAV header, -2 an empty file.
        double seconds;   // < 0: garbage instead of audio
        const char* kind; // "Samples", "Tracks" or nullptr for left out
    };

    // The first two rows pin the border between the categories: 59.9 seconds is still a sample,
    // exactly 60 is already a track.
    const Case table[] = {
        { "a/short.wav", 59.9, "Samples" },
        { "a/long.wav", 60.0, "Tracks" },
        { "a/Loop_p.wav", 1.0, nullptr },        // a downloaded preview
        { "Quovane/x.wav", 1.0, nullptr },       // another program's own folder
        { "Quovane/sub/x.wav", 1.0, "Samples" }, // ... but not below it
        { "a/corrupt.wav", -1.0, nullptr },
        { "a/empty.wav", -2.0, nullptr },
    };

    for (const auto& c : table)
    {
        const auto file = folder.getChildFile (c.path);

        if (c.seconds >= 0.0)
        {
            ASSERT_TRUE (writeWav (file, c.seconds));
        }
        else
            ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk() && file.replaceWithText (c.seconds == -1.0 ? "RIFF....WAVEfmt garbage" : ""));
    }

    const auto mp3 = folder.getChildFile ("b/silence.mp3");
    ASSERT_TRUE (mp3.getParentDirectory().createDirectory());
    ASSERT_TRUE (juce::File (BRINDLEX_TEST_DATA_DIR).getChildFile ("library-silence.mp3").copyFileTo (mp3));

    library.startAudioScan (folder);
    ASSERT_TRUE (waitForScan());

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.path);
        const auto file = folder.getChildFile (c.path);
        // Both categories are searched for each file, so an entry in the wrong one, or in both, is
        // noticed as well as a missing one.
        const auto asSample = entryFor ("Samples", file), asTrack = entryFor ("Tracks", file);
        EXPECT_EQ (asSample.isValid(), c.kind != nullptr && juce::String (c.kind) == "Samples");
        EXPECT_EQ (asTrack.isValid(), c.kind != nullptr && juce::String (c.kind) == "Tracks");

        if (const auto entry = asSample.isValid() ? asSample : asTrack; entry.isValid())
        {
            EXPECT_NEAR ((double) entry["duration"], c.seconds, 1.0e-3);
            // Artist and name come from the path: "a/short.wav" gives artist "a" and name "short",
            // and "Quovane/sub/x.wav" gives artist "sub", the nearest folder only.
            EXPECT_EQ (entry["artist"].toString(), file.getParentDirectory().getFileName());
            EXPECT_EQ (entry["name"].toString(), file.getFileNameWithoutExtension());
        }
    }

    const auto mp3Entry = entryFor ("Samples", mp3);
    ASSERT_TRUE (mp3Entry.isValid()) << "MP3 files are read too";
    // An MPEG-1 Layer III frame holds 1152 samples, so 40 of them at 44100 Hz last about 1.045
    // seconds. The tolerance is wider than for WAV files, where the length must match to a
    // millisecond.
    EXPECT_NEAR ((double) mp3Entry["duration"], 40 * 1152 / 44100.0, 0.1);

    const auto dirs = library.createSnapshot().getChildWithName ("directories");
    EXPECT_TRUE (dirs.getChildWithProperty ("path", folder.getFullPathName()).isValid());
    // The downloads folder is listed too, although this test never asked for it to be scanned.
    EXPECT_TRUE (dirs.getChildWithProperty ("path", SharedConstants::userDataFolder().getChildFile ("Samples/Downloads").getFullPathName()).isValid());
}

TEST_F (AudioScan, ScanningAgainUpdatesTheEntriesInPlace)
{
    const auto file = folder.getChildFile ("kick.wav");
    ASSERT_TRUE (writeWav (file, 2.0));
    library.startAudioScan (folder);
    ASSERT_TRUE (waitForScan());

    // This is the library's own entry and not a copy, so the edits below reach the library, and
    // the second scan's changes show up in this same variable.
    auto entry = library.getPackList ("Sample Player").getChildWithProperty ("path", file.getFullPathName());
    ASSERT_TRUE (entry.isValid());

    {
        // The tree belongs to the library, so it is changed only while its lock is held.
        const juce::ScopedLock sl (library.getLock());
        entry.setProperty ("title", "renamed by hand", nullptr);
        entry.setProperty ("rating", 5, nullptr);
    }

    library.startAudioScan (folder);
    ASSERT_TRUE (waitForScan());

    const auto samples = library.createSnapshot().getChildWithName ("Samples");
    EXPECT_EQ (samples.getNumChildren(), 1) << "no second entry for the same file";
    // Comparing two ValueTrees with == asks whether they refer to the same node, not whether their
    // contents match.
    EXPECT_EQ (library.getPackList ("Sample Player").getChild (0), entry) << "the same entry";
    EXPECT_EQ (entry["title"].toString(), "kick") << "the file's own properties are set again";
    EXPECT_EQ ((int) entry["rating"], 5) << "what the file does not say stays";
}

TEST_F (AudioScan, ALinkLoopEndsTheWalk)
{
    ASSERT_TRUE (writeWav (folder.getChildFile ("inner/one.wav"), 0.5));
    // Leads back to the top, so a walk that followed it would find inner/back/inner/one.wav and so
    // on without end.
    ASSERT_TRUE (juce::File::createSymbolicLink (folder.getChildFile ("inner/back"), folder.getFullPathName(), true));
    // A link to itself never resolves to a file or folder.
    ASSERT_TRUE (juce::File::createSymbolicLink (folder.getChildFile ("self"), folder.getChildFile ("self").getFullPathName(), true));
    // The name ends in .wav, but opening a pipe for reading normally blocks until someone opens it
    // for writing, which nobody does here.
    ASSERT_EQ (::mkfifo (folder.getChildFile ("inner/pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);

    library.startAudioScan (folder);
    ASSERT_TRUE (waitForScan (10000)) << "the scan ended";
    EXPECT_TRUE (entryFor ("Samples", folder.getChildFile ("inner/one.wav")).isValid());

    // Counts by file name and not by path, because a second find through the link would be stored
    // under a different path, where entryFor would not notice it.
    int copies = 0;

    for (const auto& entry : library.createSnapshot().getChildWithName ("Samples"))
        copies += entry["filename"].toString() == "one" ? 1 : 0;

    EXPECT_EQ (copies, 1) << "the file is not found again through the link back";
}

TEST_F (AudioScan, LookUpsWaitOnlyForSingleEntriesDuringALongScan)
{
    constexpr int numFiles = 2000;

    // Spreads the files over 20 folders of 100 each and keeps them tiny, so the time goes into the
    // number of entries and not into audio data.
    for (int i = 0; i < numFiles; ++i)
        ASSERT_TRUE (writeWav (folder.getChildFile ("many/" + juce::String (i % 20) + "/hit" + juce::String (i) + ".wav"), 0.01, 8000.0));

    const auto scanStart = juce::Time::getMillisecondCounterHiRes();
    library.startAudioScan (folder);
    double longestMs = 0.0;
    int looks = 0;
    bool sawPartial = false;

    // This loop does not run the message loop, so the scan has to come to its end without it.
    while (library.isScanning())
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto list = library.getPackList ("Sample Player");
        // Only the look-up itself is timed; the wait for the lock below is left out.
        longestMs = std::max (longestMs, juce::Time::getMillisecondCounterHiRes() - start);

        {
            const juce::ScopedLock sl (library.getLock());
            // Both counts are taken under one lock, so the list cannot grow between them. Neither
            // an empty nor a full list counts as partial.
            sawPartial = sawPartial || (list.getNumChildren() > 0 && list.getNumChildren() < numFiles);
        }

        ++looks;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    EXPECT_EQ (library.createSnapshot().getChildWithName ("Samples").getNumChildren(), numFiles);
    EXPECT_GT (looks, 10) << "the scan took a while";
    EXPECT_TRUE (sawPartial) << "entries arrive one by one while the scan runs";

    // A look-up held up by the whole scan waits about as long as the scan; one that waits
    // for a single entry takes a small part of it, however loaded the machine (on which
    // both stretch alike).
    const auto scanMs = juce::Time::getMillisecondCounterHiRes() - scanStart;
    // The 50 ms floor keeps a short scan from failing on one scheduling hiccup: a 60 ms scan
    // allows 50 ms, a 400 ms scan allows 200 ms.
    EXPECT_LT (longestMs, std::max (50.0, 0.5 * scanMs)) << "the scan took " << scanMs << " ms";
}

} // namespace

} // namespace audio_scanner_tests
