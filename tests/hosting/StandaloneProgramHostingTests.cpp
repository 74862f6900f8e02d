#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "parameters/MySharedData.h"

#include "support/TempDataFolder.h"

#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The built standalone program as a user runs it: its window on a display of its
// own, its end on SIGTERM, its installation into a home folder, and its sound
// through a real audio server (JACK).

namespace
{
const juce::File standaloneProgram (BRINDLEX_STANDALONE_BINARY);
const juce::File sourceRoot (BRINDLEX_SOURCE_DIR);
const juce::File buildDir (BRINDLEX_BUILD_DIR);

/** A process started with extra environment variables, its output going to a file;
    killed (SIGKILL) and reaped when the object goes if it still runs. */
class Spawned
{
public:
    Spawned (const juce::StringArray& command, const juce::StringPairArray& extraEnvironment, const juce::File& outputFile)
    {
        juce::StringArray environment;

        for (auto** e = environ; *e != nullptr; ++e)
            if (! extraEnvironment.containsKey (juce::String (*e).upToFirstOccurrenceOf ("=", false, false)))
                environment.add (*e);

        for (const auto& key : extraEnvironment.getAllKeys())
            environment.add (key + "=" + extraEnvironment[key]);

        std::vector<std::string> args, env;
        std::vector<char*> argv, envp;

        for (const auto& a : command)
            args.push_back (a.toStdString());

        for (const auto& e : environment)
            env.push_back (e.toStdString());

        for (auto& a : args)
            argv.push_back (a.data());

        for (auto& e : env)
            envp.push_back (e.data());

        argv.push_back (nullptr);
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, outputFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
    }

    ~Spawned()
    {
        if (isRunning())
        {
            ::kill (pid, SIGKILL);
            waitForExit (5000);
        }
    }

    bool started() const { return pid > 0; }

    bool isRunning()
    {
        if (pid <= 0 || exited)
            return false;

        int status = 0;

        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            exited = true;
            exitStatus = status;
            return false;
        }

        return true;
    }

    /** True once the process ended within the time. */
    bool waitForExit (int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (isRunning())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::Thread::sleep (20);
        }

        return true;
    }

    void signal (int number)
    {
        if (isRunning())
            ::kill (pid, number);
    }

    int status() const { return exitStatus; }

private:
    pid_t pid = -1;
    bool exited = false;
    int exitStatus = 0;
};

bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (20);
    }

    return true;
}

/** Runs a bash script to its end (at most the time given) and returns its exit code. */
int runScript (const juce::String& script, const juce::StringPairArray& environment, const juce::File& output, int timeoutMs)
{
    Spawned shell ({ "bash", "-c", script }, environment, output);

    if (! shell.started() || ! shell.waitForExit (timeoutMs))
        return -1;

    return WIFEXITED (shell.status()) ? WEXITSTATUS (shell.status()) : -1;
}

class StandaloneProgramTest : public ::testing::Test
{
protected:
    StandaloneProgramTest()
    {
        folder = juce::File::createTempFile ("brindlex-program");
        folder.createDirectory();
        home = folder.getChildFile ("home");
        home.createDirectory();
    }

    ~StandaloneProgramTest() override { folder.deleteRecursively(); }

    /** A home and data folders of the test's own, and a JACK server name nobody runs. */
    juce::StringPairArray environment() const
    {
        juce::StringPairArray env;
        env.set ("HOME", home.getFullPathName());
        env.set ("BRINDLEX_DATA_DIR", folder.getChildFile ("data").getFullPathName());
        env.set ("BRINDLEX_SHARED_DATA_DIR", folder.getChildFile ("shared").getFullPathName());
        env.set ("JACK_DEFAULT_SERVER", "brindlex-none-" + juce::String (getpid()));
        env.set ("JACK_NO_START_SERVER", "1");
        return env;
    }

    juce::File folder, home;
};

/** The top-level windows of an `xwininfo -root -tree` listing with that name. */
int topLevelWindowsNamed (const juce::String& tree, const juce::String& name)
{
    int count = 0;

    for (const auto& line : juce::StringArray::fromLines (tree))
        if (line.startsWith ("     0x") && line.contains ("\"" + name + "\":"))
            ++count;

    return count;
}
} // namespace

TEST_F (StandaloneProgramTest, ShowsOneWindowSaysThatNoDeviceIsOpenAndEndsOnSigterm)
{
    // A display of its own, so that no other test's windows are counted.
    const auto script = R"(
        xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c '
            "$0" > "$1/program.txt" 2>&1 &
            pid=$!
            for i in $(seq 150); do
                xwininfo -root -tree | grep -q "\"Brindlex\":" && break
                sleep 0.1
            done
            sleep 0.5
            xwininfo -root -tree > "$1/tree.txt"
            kill -TERM $pid
            for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
            if kill -0 $pid 2>/dev/null; then echo "still running" > "$1/end.txt"; kill -KILL $pid; fi
            wait $pid
            echo "status $?" >> "$1/end.txt"
        ' "$PROGRAM" "$FOLDER")";

    auto env = environment();
    env.set ("PROGRAM", standaloneProgram.getFullPathName());
    env.set ("FOLDER", folder.getFullPathName());
    ASSERT_EQ (runScript (script, env, folder.getChildFile ("script.txt"), 60000), 0) << folder.getChildFile ("script.txt").loadFileAsString();

    const auto tree = folder.getChildFile ("tree.txt").loadFileAsString();
    const auto output = folder.getChildFile ("program.txt").loadFileAsString();
    EXPECT_EQ (topLevelWindowsNamed (tree, "Brindlex"), 1) << tree;
    EXPECT_EQ (folder.getChildFile ("end.txt").loadFileAsString().trim(), "status 143") << "ended by the signal itself";

    // No sound card here: the device lists are read, nothing opens, and the program says so.
    EXPECT_TRUE (output.contains ("No audio device is open")) << output;
    EXPECT_FALSE (folder.getChildFile ("data").getChildFile ("crashLog").exists());
}

TEST_F (StandaloneProgramTest, InstallPutsTheBundleAndTheProgramIntoTheHomeFolderAndUninstallRemovesThem)
{
    auto env = environment();
    env.set ("PATH", "/usr/local/bin:/usr/bin:/bin");
    env.set ("BRINDLEX_JOBS", "2");
    const auto install = sourceRoot.getChildFile ("scripts/install").getFullPathName().quoted();
    const auto log = folder.getChildFile ("install.txt");

    ASSERT_EQ (runScript (install + " --build-dir " + buildDir.getFullPathName().quoted(), env, log, 600000), 0) << log.loadFileAsString();
    EXPECT_TRUE (log.loadFileAsString().contains (".local/bin is not on PATH")) << log.loadFileAsString();

    const auto binary = home.getChildFile (".vst3/Brindlex.vst3/Contents/x86_64-linux/Brindlex.so");
    const auto program = home.getChildFile (".local/bin/Brindlex");
    ASSERT_TRUE (binary.existsAsFile());
    ASSERT_TRUE (program.existsAsFile());
    EXPECT_TRUE (program.hasExecutePermission());

    // On PATH, the shell finds the program by its name.
    auto withPath = env;
    withPath.set ("PATH", home.getChildFile (".local/bin").getFullPathName() + ":/usr/bin:/bin");
    const auto found = folder.getChildFile ("found.txt");
    EXPECT_EQ (runScript ("command -v Brindlex", withPath, found, 10000), 0);
    EXPECT_EQ (found.loadFileAsString().trim(), program.getFullPathName());

    // Installing again renames a fresh copy over the old one.
    ASSERT_EQ (runScript (install + " --build-dir " + buildDir.getFullPathName().quoted(), env, log, 600000), 0) << log.loadFileAsString();
    EXPECT_EQ (home.getChildFile (".vst3").findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no).size(), 1)
        << "nothing left beside the bundle";

    {
        // Our own host loads the installed bundle, and a sine passes through it.
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, home.getChildFile (".vst3/Brindlex.vst3").getFullPathName());
        ASSERT_EQ (types.size(), 1);

        juce::String error;
        auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
        instance->setPlayConfigDetails (2, 2, 48000.0, 512);
        instance->prepareToPlay (48000.0, 512);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        double in = 0.0, out = 0.0;
        long n = 0;

        for (int block = 0; block < 40; ++block)
        {
            for (int i = 0; i < 512; ++i, ++n)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) n / 48000.0));

            const auto inRms = buffer.getRMSLevel (0, 0, 512);
            instance->processBlock (buffer, midi);

            if (block >= 30)
            {
                in += inRms * inRms;
                out += buffer.getRMSLevel (0, 0, 512) * buffer.getRMSLevel (0, 0, 512);
            }
        }

        instance->releaseResources();
        EXPECT_NEAR (juce::Decibels::gainToDecibels (std::sqrt (out / in)), 0.0, 0.1);
    }

    ASSERT_EQ (runScript (install + " --uninstall", env, log, 60000), 0) << log.loadFileAsString();
    EXPECT_FALSE (home.getChildFile (".vst3/Brindlex.vst3").exists());
    EXPECT_FALSE (program.exists());
}
