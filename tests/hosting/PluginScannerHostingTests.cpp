/*
 * Scans fixture plug-ins through a juce::KnownPluginList whose custom scanner hands the files to a
 * worker process, then checks what was found, what was blacklisted and which workers are still
 * alive. A test fills a vector of FileScan, ScanJob walks it on a pool thread and writes the
 * results back into it, and the test reads them once the job has ended. Workers are observed from
 * outside, through /proc, so the checks do not depend on the scanner's own account. The scanner's
 * settings are static and shared by the whole process, so SetUp sets them and TearDown takes them
 * back.
 */
#include <gtest/gtest.h>

#include "parameters/MySharedData.h"
#include "hosting/CustomPluginScanner.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace plugin_scanner_hosting_tests
{
// Scanning plug-in files through a worker child process. The worker is this test
// executable (its main serves as one when started with the worker id) or the
// standalone program itself; the files are the fixture plug-ins, some of which
// abort, hang or take their time while being scanned.

namespace
{
juce::String fixture (const juce::String& name)
{
    // The path is built without looking at the disk, so a name with no bundle still gives a path;
    // the missing-file case relies on that.
    return juce::File (BRINDLEX_FIXTURE_DIR).getChildFile (name + ".vst3").getFullPathName();
}

const juce::File testExecutable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
const juce::File standaloneProgram (BRINDLEX_STANDALONE_BINARY);

/** This process's live (not yet exited) scanning workers, from /proc. */
juce::Array<int> liveWorkers()
{
    // Only direct children count: the parent pid in stat must be this process, and the command
    // line must carry the worker id.
    juce::Array<int> found;
    const auto self = (int) getpid();

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        // Names that are not numbers, such as "self", read as 0 and are skipped below.
        const auto pid = entry.getFile().getFileName().getIntValue();

        if (pid <= 0)
            continue;

        // stat: "pid (name) state ppid ..."
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // The name in parentheses may itself hold spaces or a ")", so the split starts after the
        // last one: "123 (a) b) S 45 1" leaves "S 45 1", with the state in fields[0] and the
        // parent in fields[1].
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});

        // A process that ended after the directory was listed leaves an empty text and too few
        // fields. "Z" is a process that has exited but has not been reaped, so it no longer counts
        // as live.
        if (fields.size() < 2 || fields[0] == "Z" || fields[1].getIntValue() != self)
            continue;

        // The arguments in cmdline are separated by zero bytes, and a string made from the block
        // would end at the first of them, showing the program's name alone. They become spaces
        // before the search.
        juce::MemoryBlock cmdline;
        entry.getFile().getChildFile ("cmdline").loadFileAsData (cmdline);

        for (size_t i = 0; i < cmdline.getSize(); ++i)
            if (cmdline[i] == 0)
                cmdline[i] = ' ';

        // JUCE starts a worker with "--", the id and ":" in front of the pipe's name, so this
        // prefix tells scanning workers from other children.
        if (cmdline.toString().contains ("--" + juce::String (CustomPluginScanner::workerId) + ":"))
            found.add (pid);
    }

    return found;
}

/** Whether one of this process's workers has the named fixture's binary loaded. */
bool aWorkerHasLoaded (const juce::String& fixtureName)
{
    // maps lists the files a process has mapped. Asking for ".vst3/" after the name keeps a
    // shorter name from matching a longer one: "FixtureScan" does not match
    // "FixtureScanHang.vst3/". A worker that has just gone reads as empty and counts as not
    // loaded.
    for (auto pid : liveWorkers())
        if (juce::File ("/proc/" + juce::String (pid) + "/maps").loadFileAsString().contains (fixtureName + ".vst3/"))
            return true;

    return false;
}

bool waitForNoWorkers (int timeoutMs = testing_support::patientWaitMs)
{
    // Polls every 10 ms and looks at the workers before the clock, so with none left it returns
    // true whatever the timeout. The calling thread sleeps meanwhile and runs no message loop.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! liveWorkers().isEmpty())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (10);
    }

    return true;
}

/** A format no worker has. */
class UnknownFormat : public juce::AudioPluginFormat
{
public:
    // A request names its format as text, as the hand-made "VST3" request further down shows, so
    // this name is what the worker fails to match.
    juce::String getName() const override { return "Unheard"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return true; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return true; }
    bool isTrivialToScan() const override { return false; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }

private:
    // Answers at once with no instance and an error, so a caller is never left waiting for the
    // callback.
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override { callback (nullptr, "unheard"); }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }
};

// One file's order and its outcome: the test sets file and format, the job's thread fills in found
// and names. Nothing locks it, so the results are to be read only after the job has ended. The
// format is borrowed, not owned.
struct FileScan
{
    juce::String file;
    juce::AudioPluginFormat* format = nullptr;
    bool found = false;
    juce::StringArray names;
};

/** One scan of the list, as the plug-in list window runs it: a job on a thread of
    its own, file after file, then scanFinished. */
class ScanJob : public juce::ThreadPoolJob
{
public:
    // Both are held by reference: the list and the vector must outlive the job, and the vector
    // must not be resized while it runs.
    ScanJob (juce::KnownPluginList& l, std::vector<FileScan>& f) : ThreadPoolJob ("scan"), list (l), files (f) {}

    JobStatus runJob() override
    {
        for (auto& f : files)
        {
            // Looked at between files only. A stop that comes in the middle of a file has to be
            // noticed by the scanner itself.
            if (shouldExit())
                break;

            juce::OwnedArray<juce::PluginDescription> found;
            // The false asks for a scan even if the file is already listed. A blacklisted file is
            // still refused without being scanned, and a custom scanner that reports failure gets
            // the file blacklisted.
            f.found = list.scanAndAddFile (f.file, false, found, *f.format);

            for (auto* d : found)
                f.names.add (d->name);
        }

        // Reached after a stop as well as after the last file. The list passes it on to its custom
        // scanner, and the tests expect the worker to be gone after it.
        list.scanFinished();
        return jobHasFinished;
    }

private:
    juce::KnownPluginList& list;
    std::vector<FileScan>& files;
};

class PluginScannerTest : public testing_support::TempDataFolderTest
{
protected:
    void SetUp() override
    {
        // The tests do not run inside the standalone program, so the predicate has to say they do
        // before the scanner will use a worker.
        CustomPluginScanner::setStandalonePredicate ([] { return true; });
        CustomPluginScanner::setWorkerExecutable (testExecutable);
        list.setCustomScanner (std::make_unique<CustomPluginScanner>());
    }

    void TearDown() override
    {
        // Jobs are told to stop and waited for first, because a running one still uses the scanner
        // that the next line destroys.
        pool.removeAllJobs (true, 10000);
        list.setCustomScanner (nullptr);
        CustomPluginScanner::setStandalonePredicate (nullptr);
        CustomPluginScanner::setWorkerExecutable ({});
        // A test's reporter may capture that test's locals, which are gone by now, so it must not
        // stay set.
        CustomPluginScanner::setFailureReporter (nullptr);
        EXPECT_TRUE (waitForNoWorkers()) << "every worker ends with its scan";
    }

    std::vector<FileScan> filesOf (std::initializer_list<juce::String> files, juce::AudioPluginFormat* format = nullptr)
    {
        std::vector<FileScan> scans;

        // A null format stands for the fixture's own VST3 format; found and names start out empty.
        for (const auto& f : files)
            scans.push_back ({ f, format != nullptr ? format : &vst3, false, {} });

        return scans;
    }

    /** Runs the scan to its end; false when it did not end in time. */
    bool scan (std::vector<FileScan>& files, int timeoutMs = 30000)
    {
        // The true makes the pool delete the job when it is done.
        pool.addJob (new ScanJob (list, files), true);
        // A quick job may be finished and deleted before it is looked up here; getJob then gives
        // null, and waiting for null returns true at once.
        return pool.waitForJobToFinish (pool.getJob (pool.getNumJobs() - 1), timeoutMs);
    }

    juce::VST3PluginFormat vst3;
    juce::KnownPluginList list;
    // Two threads, so that two scans can overlap. Declared last, the pool is destroyed first,
    // before the list and format its jobs use.
    juce::ThreadPool pool { 2 };
};

TEST_F (PluginScannerTest, TwoClassFileGivesBothTypesThroughEitherWorker)
{
    for (const auto& worker : { testExecutable, standaloneProgram })
    {
        SCOPED_TRACE (worker.getFileName());
        // Without this the first worker's types would still be listed, and the count of 2 below
        // would say nothing about the second worker.
        list.clear();
        CustomPluginScanner::setWorkerExecutable (worker);

        // The worker may write nothing into the data folder.
        const auto before = dataFolder.getUserFolder().findChildFiles (juce::File::findFilesAndDirectories, true).size()
                            + dataFolder.getSharedFolder().findChildFiles (juce::File::findFilesAndDirectories, true).size();

        auto files = filesOf ({ fixture ("FixturePair") });
        ASSERT_TRUE (scan (files));

        EXPECT_TRUE (files[0].found);
        // The order in which the two classes are reported is not part of the check, so the names
        // are sorted before they are compared.
        files[0].names.sort (false);
        EXPECT_EQ (files[0].names.joinIntoString (","), "Pair A,Pair B");
        EXPECT_EQ (list.getNumTypes(), 2);
        EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());

        // Waiting comes before the second count, so that anything a worker writes while ending is
        // counted too.
        ASSERT_TRUE (waitForNoWorkers()) << "the worker ends with the scan";
        const auto after = dataFolder.getUserFolder().findChildFiles (juce::File::findFilesAndDirectories, true).size()
                           + dataFolder.getSharedFolder().findChildFiles (juce::File::findFilesAndDirectories, true).size();
        EXPECT_EQ (after, before);
        EXPECT_FALSE (dataFolder.getUserFolder().getChildFile ("Settings").exists());
    }
}

TEST_F (PluginScannerTest, AFileThatCrashesItsWorkerFailsAndTheNextFileGetsAFreshOne)
{
    // The aborting file goes first, so the other two can only be found if scanning goes on after a
    // worker has died.
    auto files = filesOf ({ fixture ("FixtureScanAbort"), fixture ("FixtureHz"), fixture ("FixtureOnOff") });
    ASSERT_TRUE (scan (files));

    EXPECT_FALSE (files[0].found);
    EXPECT_TRUE (list.getBlacklistedFiles().contains (fixture ("FixtureScanAbort")));
    // Exactly one entry: the files that follow the crash are not blamed for it.
    EXPECT_EQ (list.getBlacklistedFiles().size(), 1);
    EXPECT_TRUE (files[1].found);
    EXPECT_EQ (files[1].names.size(), 1);
    EXPECT_TRUE (files[2].found);
}

TEST_F (PluginScannerTest, TheProgramAsAWorkerThatAPlugInCrashesLeavesNoCrashLog)
{
    // The program's crash handler belongs to the program proper, not to its workers.
    CustomPluginScanner::setWorkerExecutable (standaloneProgram);
    auto files = filesOf ({ fixture ("FixtureScanAbort") });
    ASSERT_TRUE (scan (files));

    EXPECT_FALSE (files[0].found);
    EXPECT_TRUE (list.getBlacklistedFiles().contains (fixture ("FixtureScanAbort")));
    EXPECT_FALSE (dataFolder.getUserFolder().getChildFile ("crashLog").exists());
}

TEST_F (PluginScannerTest, StoppingAScanDuringAHangReturnsWithinASliceAndEndsTheWorker)
{
    auto files = filesOf ({ fixture ("FixtureScanHang"), fixture ("FixtureHz") });
    // Added directly, since scan() would block this thread waiting for a job that is meant to
    // hang.
    pool.addJob (new ScanJob (list, files), true);

    // The worker is inside the hang once it has the hanging plug-in loaded.
    ASSERT_TRUE (testing_support::waitUntil ([] { return aWorkerHasLoaded ("FixtureScanHang"); }));

    // The hang never ends, so a scan that waited for it would never let the job stop.
    ASSERT_TRUE (pool.removeAllJobs (true, testing_support::patientWaitMs)) << "stopped in slices, not at the hang's end";
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty()) << "a stopped scan blames no file";
    // The second file is never begun: runJob sees shouldExit before it and leaves the loop.
    EXPECT_FALSE (files[1].found) << "the scan stopped";
    EXPECT_TRUE (waitForNoWorkers()) << "the hung worker is gone";
}

TEST_F (PluginScannerTest, OutsideTheStandaloneProgramNoWorkerIsEverStarted)
{
    CustomPluginScanner::setStandalonePredicate ([] { return false; });
    CustomPluginScanner::setWorkerExecutable (juce::File ("/nonexistent/worker")); // would fail every file

    std::atomic<bool> sawWorker { false }, done { false };
    std::thread watcher ([&]
                         {
                             // Samples the process table about every 5 ms while the scan runs. The
                             // worker path that does not exist is the second check: the files
                             // could not be found through it.
                             while (! done.load())
                             {
                                 if (! liveWorkers().isEmpty())
                                     sawWorker = true;

                                 std::this_thread::sleep_for (std::chrono::milliseconds (5));
                             } });

    auto files = filesOf ({ fixture ("FixturePair"), fixture ("FixtureHz") });
    const bool finished = scan (files);
    // The watcher is stopped and joined before the first ASSERT. A failing ASSERT returns from the
    // test, and destroying a thread that is still joinable would end the whole process.
    done = true;
    watcher.join();

    ASSERT_TRUE (finished);
    // Two types here and one below, although the worker path leads nowhere, show that the files
    // were scanned in this process.
    EXPECT_EQ (files[0].names.size(), 2);
    EXPECT_EQ (files[1].names.size(), 1);
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
    EXPECT_FALSE (sawWorker.load());
}

TEST_F (PluginScannerTest, WhatTheWorkerCannotReadFindsNothingAndTheScanGoesOn)
{
    UnknownFormat unknown;
    // Set before the scan so that the worker inherits it when it starts. The value names the
    // fixture used in the garbled case below.
    setenv ("BRINDLEX_TEST_GARBLED_REPLIES", "FixtureOnOff", 1);

    const struct
    {
        const char* what;
        juce::String file;
        juce::AudioPluginFormat* format;
    } cases[] = {
        { "unknown format", fixture ("FixtureHz"), &unknown },
        { "missing file", fixture ("FixtureMissing"), &vst3 },
        { "garbled reply", fixture ("FixtureOnOff"), &vst3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        list.clear();
        // clear() drops the types only. A file left on the blacklist would be refused without a
        // scan in the next case.
        list.clearBlacklistedFiles();
        // The second file is a good one that shows the scan went on. In the first case both
        // entries are the same file and only the format differs.
        std::vector<FileScan> files { { c.file, c.format, false, {} }, { fixture ("FixtureHz"), &vst3, false, {} } };
        ASSERT_TRUE (scan (files));

        EXPECT_FALSE (files[0].found);
        EXPECT_TRUE (files[0].names.isEmpty());
        EXPECT_TRUE (list.getBlacklistedFiles().isEmpty()) << "not taken for a crash";
        EXPECT_TRUE (files[1].found) << "the next file is scanned";
        // The one type comes from the second file; the first adds nothing.
        EXPECT_EQ (list.getNumTypes(), 1);
    }

    // The environment belongs to the process, so workers of later tests would inherit the variable
    // too.
    unsetenv ("BRINDLEX_TEST_GARBLED_REPLIES");
}

TEST_F (PluginScannerTest, TwoScansAtOnceEachGetTheirOwnResults)
{
    // The slow file's request is still with the worker when the other scan finishes.
    auto slow = filesOf ({ fixture ("FixtureScanSlow") });
    auto quick = filesOf ({ fixture ("FixturePair"), fixture ("FixtureHz") });
    pool.addJob (new ScanJob (list, slow), true);
    // Waits until the worker is inside the slow file, so that the scans overlap. The second
    // condition ends the wait if the slow scan finished before it was seen.
    ASSERT_TRUE (testing_support::waitUntil ([&] { return aWorkerHasLoaded ("FixtureScanSlow") || pool.getNumJobs() == 0; }));
    pool.addJob (new ScanJob (list, quick), true);
    // Runs the message loop instead of blocking while both jobs finish.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return pool.getNumJobs() == 0; }, 30000));

    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
    EXPECT_EQ (slow[0].names.joinIntoString (","), "BrindlexFixture");
    quick[0].names.sort (false);
    EXPECT_EQ (quick[0].names.joinIntoString (","), "Pair A,Pair B");
    EXPECT_EQ (quick[1].names.joinIntoString (","), "BrindlexFixture");
    // One type from the slow file, two from the pair and one from the last: 1 + 2 + 1 = 4. Two of
    // them share a name and still count separately.
    EXPECT_EQ (list.getNumTypes(), 4);
}

TEST_F (PluginScannerTest, AnEmptyRequestIsIgnoredByTheWorker)
{
    struct Coordinator : public juce::ChildProcessCoordinator
    {
        void handleMessageFromWorker (const juce::MemoryBlock& m) override
        {
            // The worker's word that it is up is no reply.
            if (m.toString() == CustomPluginScanner::readyMessage)
                return;

            // Messages may arrive on a thread other than the test's, so adding and counting take
            // the same lock.
            const std::lock_guard<std::mutex> sl (lock);
            replies.add (m.toString());
        }

        int count()
        {
            const std::lock_guard<std::mutex> sl (lock);
            return replies.size();
        }

        std::mutex lock;
        juce::StringArray replies;
    } coordinator;

    // The two zeros ask for JUCE's default ping timeout and for no capture of the worker's output.
    ASSERT_TRUE (coordinator.launchWorkerProcess (testExecutable, CustomPluginScanner::workerId, 0, 0));
    ASSERT_TRUE (coordinator.sendMessageToWorker ({}));

    // The worker answers requests in order: a reply to the empty one would come first.
    juce::MemoryOutputStream request;
    // A request is two strings in this order, the format's name and then the file's path.
    request.writeString ("VST3");
    request.writeString (fixture ("FixtureHz"));
    ASSERT_TRUE (coordinator.sendMessageToWorker (request.getMemoryBlock()));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return coordinator.count() > 0; }));
    // Gives a second reply time to arrive; without it the count of 1 could be read too early.
    testing_support::runMessageLoopFor (100);
    EXPECT_EQ (coordinator.count(), 1);

    const auto reply = juce::parseXML (coordinator.replies[0]);
    ASSERT_NE (reply, nullptr);
    EXPECT_TRUE (reply->hasTagName ("LIST"));
    EXPECT_EQ (reply->getNumChildElements(), 1);
    // This worker was started by hand and no scan ends it, so it is ended here; TearDown expects
    // none to be left.
    coordinator.killWorkerProcess();
}

TEST_F (PluginScannerTest, TheSharedListScansThroughTheWorker)
{
    // In-process, this file would take the test process down.
    auto shared = getSharedData();
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat format;
    // Starts as true, so that the check below passes only if the scan really returned false.
    bool added = true;

    std::thread scanning ([&]
                          {
                              // No scanner is given to this list here; what reaches it from SetUp
                              // is the static predicate and worker path.
                              added = shared->knownPlugins.scanAndAddFile (fixture ("FixtureScanAbort"), false, found, format);
                              shared->knownPlugins.scanFinished(); });
    // The join comes before added and found are read, and before the locals the thread refers to
    // go out of scope.
    scanning.join();

    EXPECT_FALSE (added);
    EXPECT_TRUE (shared->knownPlugins.getBlacklistedFiles().contains (fixture ("FixtureScanAbort")));
    // The shared list is not this fixture's own, so the entry is taken off again rather than left
    // for other users of the list.
    shared->knownPlugins.removeFromBlacklist (fixture ("FixtureScanAbort"));
}

//==============================================================================
// A plug-in may take longer to make than the framework's ping timeout: the worker
// keeps answering pings meanwhile, with either program as the worker. Each worker
// is its own test so that the two twenty-second scans run side by side.
class SlowPluginScanTest : public PluginScannerTest,
                           public testing::WithParamInterface<bool>
{
};

TEST_P (SlowPluginScanTest, APlugInTakingTwentySecondsIsFoundAndNotBlamed)
{
    CustomPluginScanner::setWorkerExecutable (GetParam() ? standaloneProgram : testExecutable);
    auto files = filesOf ({ fixture ("FixtureScanLong"), fixture ("FixtureHz") });

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // The default limit of 30 s would leave little room beside a plug-in that alone takes 20 s.
    ASSERT_TRUE (scan (files, 120000));
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    // A lower bound, because a fixture that loaded quickly would pass the other checks without
    // testing a long load.
    EXPECT_GE (seconds, 20.0) << "the plug-in took its time";
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
    EXPECT_TRUE (files[0].found);
    EXPECT_EQ (files[0].names.joinIntoString (","), "BrindlexFixture");
    EXPECT_TRUE (files[1].found) << "the same worker goes on with the next file";
}

// The parameter picks the worker, true for the standalone program, and the lambda turns it into a
// readable test name.
INSTANTIATE_TEST_SUITE_P (Workers, SlowPluginScanTest, testing::Values (false, true),
                          [] (const testing::TestParamInfo<bool>& worker) { return worker.param ? "StandaloneProgram" : "TestExecutable"; });

TEST_F (PluginScannerTest, AWorkerThatCannotStartBlamesNoFileAndIsReportedOnce)
{
    std::mutex lock;
    juce::StringArray reports;
    // The reporter may be called from the scanning thread, hence the lock. It refers to this
    // test's locals, and TearDown removes it.
    CustomPluginScanner::setFailureReporter ([&] (const juce::String& text)
                                             {
                                                 const std::lock_guard<std::mutex> sl (lock);
                                                 reports.add (text); });

    const auto notAProgram = dataFolder.getUserFolder().getChildFile ("worker.txt");
    ASSERT_TRUE (notAProgram.replaceWithText ("not a program"));

    // A program that ends at once, and notes each start, so the scan's attempts are counted.
    const auto starts = dataFolder.getUserFolder().getChildFile ("starts.txt");
    const auto endsAtOnce = dataFolder.getUserFolder().getChildFile ("ends-at-once.sh");
    // Each start appends one line to the file, so its lines count the starts. The quotes keep a
    // path with spaces in one piece.
    ASSERT_TRUE (endsAtOnce.replaceWithText ("#!/bin/sh\necho started >> '" + starts.getFullPathName() + "'\n"));
    ASSERT_TRUE (endsAtOnce.setExecutePermission (true));

    const struct
    {
        const char* what;
        juce::File worker;
    } cases[] = {
        { "missing program", juce::File ("/nonexistent/worker") },
        { "a file that is no program", notAProgram },
        { "a program that is no worker and ends at once", endsAtOnce },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        list.clear();
        list.clearBlacklistedFiles();
        reports.clear();
        CustomPluginScanner::setWorkerExecutable (c.worker);

        // Each case counts from nothing. For workers that never write the file it stays missing,
        // reads as empty and gives 0 attempts.
        starts.deleteFile();
        // Three files, so that a report or a start for each file would show as 3 instead of 1.
        auto files = filesOf ({ fixture ("FixtureHz"), fixture ("FixtureOnOff"), fixture ("FixturePair") });
        ASSERT_TRUE (scan (files, 120000));

        EXPECT_TRUE (list.getBlacklistedFiles().isEmpty()) << "no file is blamed for the worker";
        EXPECT_EQ (list.getNumTypes(), 0);
        EXPECT_EQ (reports.size(), 1) << "one report for the scan, not one per file";
        EXPECT_TRUE (reports[0].contains (c.worker.getFullPathName())) << reports[0];
        int attempts = 0;

        for (const auto& line : juce::StringArray::fromLines (starts.loadFileAsString()))
            attempts += line == "started" ? 1 : 0;

        // The scanner may end the program before its shell has noted the start (it finds
        // at once that nothing listens), so a start can go unseen, but never a second one.
        EXPECT_LE (attempts, c.worker == endsAtOnce ? 1 : 0) << "one attempt for the scan, not one for each file";
    }

    // The next scan tries again, and a worker that starts scans the files.
    CustomPluginScanner::setWorkerExecutable (testExecutable);
    auto files = filesOf ({ fixture ("FixtureHz") });
    ASSERT_TRUE (scan (files));
    EXPECT_TRUE (files[0].found);
    // Still the one report from the last case: the scan with a working worker adds none.
    EXPECT_EQ (reports.size(), 1);
}
} // namespace

} // namespace plugin_scanner_hosting_tests
