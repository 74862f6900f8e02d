#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "parameters/MySharedData.h"

#include "support/TempDataFolder.h"

#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace standalone_program_hosting_tests
{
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
    // The title keeps saying that no device is open for as long as none plays.
    EXPECT_EQ (topLevelWindowsNamed (tree, "Brindlex - No audio device is open"), 1) << tree;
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
    EXPECT_EQ (access (program.getFullPathName().toRawUTF8(), X_OK), 0);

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

namespace
{
/** A JACK client of the test's own: plays a sine into the program's inputs and keeps
    what comes back from its outputs. */
class SineLoopClient
{
public:
    SineLoopClient (const juce::String& server, float sineGain) : gain (sineGain)
    {
        jack_status_t status {};
        client = jack_client_open ("brindlex-test", (jack_options_t) (JackNoStartServer | JackServerName), &status, server.toRawUTF8());

        if (client == nullptr)
            return;

        rate = (double) jack_get_sample_rate (client);
        sine = jack_port_register (client, "sine", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        back[0] = jack_port_register (client, "back_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        back[1] = jack_port_register (client, "back_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

        for (auto& k : kept)
            k.resize ((size_t) rate);

        jack_set_process_callback (client, process, this);
        jack_on_shutdown (client, [] (void* arg) { static_cast<SineLoopClient*> (arg)->serverGone = true; }, this);
        jack_activate (client);
    }

    ~SineLoopClient()
    {
        // A client whose server went is left alone: closing it would talk to nobody.
        if (client != nullptr && ! serverGone)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    bool isOpen() const { return client != nullptr; }

    /** Connects the sine to the program's two inputs and its two outputs back here;
        false while the program has no ports on this server. */
    bool connectToProgram()
    {
        juce::StringArray ins, outs;

        if (const char** ports = jack_get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0))
        {
            for (auto** p = ports; *p != nullptr; ++p)
            {
                const juce::String name (*p);

                if (name.startsWith ("system:") || name.startsWith ("brindlex-test:"))
                    continue;

                if (name.endsWith (":in_1") || name.endsWith (":in_2"))
                    ins.add (name);
                else if (name.endsWith (":out_1") || name.endsWith (":out_2"))
                    outs.add (name);
            }

            jack_free (ports);
        }

        if (ins.size() != 2 || outs.size() != 2)
            return false;

        ins.sort (false);
        outs.sort (false);
        bool ok = true;

        for (int i = 0; i < 2; ++i)
        {
            ok = ok && jack_connect (client, jack_port_name (sine), ins[i].toRawUTF8()) == 0;
            ok = ok && jack_connect (client, outs[i].toRawUTF8(), jack_port_name (back[i])) == 0;
        }

        return ok;
    }

    /** Keeps afresh from the next cycle on; returns once that cycle has begun. */
    void restartKeeping()
    {
        restart = true;
        waitUntil ([this] { return ! restart.load(); }, 30000);
    }
    bool keptAll() const { return keptSamples.load() >= (int) kept[0].size(); }
    const std::vector<float>& keptChannel (int channel) const { return kept[channel]; }
    double sampleRate() const { return rate; }

private:
    static int process (jack_nframes_t numFrames, void* arg)
    {
        auto& self = *static_cast<SineLoopClient*> (arg);
        const auto n = (int) numFrames;
        auto* out = static_cast<float*> (jack_port_get_buffer (self.sine, numFrames));
        const auto step = juce::MathConstants<double>::twoPi * 1000.0 / self.rate;

        for (int i = 0; i < n; ++i)
        {
            out[i] = self.gain * (float) std::sin (self.phase);
            self.phase = std::fmod (self.phase + step, juce::MathConstants<double>::twoPi);
        }

        if (self.restart.exchange (false))
            self.keptSamples = 0;

        const auto start = self.keptSamples.load();
        const auto room = juce::jmin (n, (int) self.kept[0].size() - start);

        if (room > 0)
        {
            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (static_cast<const float*> (jack_port_get_buffer (self.back[ch], numFrames)), room, self.kept[ch].begin() + start);

            self.keptSamples = start + room;
        }

        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* sine = nullptr;
    jack_port_t* back[2] {};
    double rate = 48000.0, phase = 0.0;
    const float gain;
    std::vector<float> kept[2];
    std::atomic<int> keptSamples { 0 };
    std::atomic<bool> restart { false };
    std::atomic<bool> serverGone { false };
};

double rmsDb (const std::vector<float>& samples)
{
    double sum = 0.0;

    for (auto s : samples)
        sum += (double) s * s;

    return juce::Decibels::gainToDecibels (std::sqrt (sum / (double) juce::jmax<size_t> (1, samples.size())), -400.0);
}

class JackSession
{
public:
    JackSession (juce::String serverName, juce::File logFile) : name (std::move (serverName)), log (std::move (logFile)) {}

    ~JackSession()
    {
        if (server != nullptr && server->isRunning())
            stop (3000);

        server.reset();

        // Another test's server may hold a name this session could not start under.
        if (! everUp)
            return;

        // A server that had to be killed leaves its shared memory and sockets behind;
        // their names carry the server's, which this session held.
        std::error_code error;

        for (const auto& entry : std::filesystem::directory_iterator ("/dev/shm", error))
            if (entry.path().filename().string().find (name.toStdString()) != std::string::npos)
                std::filesystem::remove (entry.path(), error);
    }

    /** Starts the server (dummy driver, 48 kHz, 1024-sample periods; synchronous, so that a busy machine delays a cycle instead of dropping the program's part of it); false when it did not come up. */
    bool start()
    {
        server = std::make_unique<Spawned> (juce::StringArray { "jackd", "--no-realtime", "--sync", "--timeout", "2000", "--name", name, "-d", "dummy", "-r", "48000", "-p", "1024" },
                                            juce::StringPairArray(), log);

        if (! server->started())
            return false;

        return waitUntil ([this]
        {
            if (! server->isRunning())
                return true;

            jack_status_t status {};
            auto* probe = jack_client_open ("brindlex-probe", (jack_options_t) (JackNoStartServer | JackServerName), &status, name.toRawUTF8());

            if (probe == nullptr)
                return false;

            jack_client_close (probe);
            up = everUp = true;
            return true;
        }, 10000) && up;
    }

    /** Stops the server and waits for it to end (killed when it takes longer). */
    bool stop (int timeoutMs = 10000)
    {
        up = false;
        server->signal (SIGTERM);
        return server->waitForExit (timeoutMs);
    }

    const juce::String name;

private:
    juce::File log;
    std::unique_ptr<Spawned> server;
    bool up = false, everUp = false;
};
} // namespace

TEST_F (StandaloneProgramTest, PlaysThroughAJackServerGoesSilentWhenItStopsAndReconnectsWhenItReturns)
{
    if (juce::File ("/usr/bin/jackd").existsAsFile() == false)
        GTEST_SKIP() << "jackd is not installed (scripts/setup installs jackd2)";

    // JACK keeps a registry of a few servers, and one that had to be killed stays in it
    // until a server of the same name starts. So the names come from a small set: the
    // first under which a server starts is taken (JACK refuses a name a live server holds).
    std::unique_ptr<JackSession> session;

    for (int i = 0; i < 4 && session == nullptr; ++i)
    {
        auto candidate = std::make_unique<JackSession> ("brindlex-test-" + juce::String (i), folder.getChildFile ("jackd.txt"));

        if (candidate->start())
            session = std::move (candidate);
    }

    if (session == nullptr)
        GTEST_SKIP() << "jackd did not start: " << folder.getChildFile ("jackd.txt").loadFileAsString();

    auto& jack = *session;
    const auto serverName = jack.name;

    // The program's saved device: JACK, on the server's own ports.
    auto env = environment();
    env.set ("JACK_DEFAULT_SERVER", serverName);
    const auto dataDir = juce::File (env["BRINDLEX_DATA_DIR"]);
    const auto deviceState = juce::String (R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system" audioDeviceRate="48000" audioDeviceBufferSize="1024"/>)");
    juce::ValueTree settings ("Settings");
    settings.setProperty ("audioDevice", deviceState, nullptr);
    dataDir.getChildFile ("Settings").createDirectory();
    {
        juce::FileOutputStream out (dataDir.getChildFile ("Settings/Brindlex.settings"));
        ASSERT_TRUE (out.openedOk());
        settings.writeToStream (out);
    }

    const auto programLog = folder.getChildFile ("program.txt");
    // On the tests' display (scripts/test gives them one).
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display for the program's window";

    Spawned program ({ standaloneProgram.getFullPathName() }, env, programLog);
    ASSERT_TRUE (program.started());

    const float gain = juce::Decibels::decibelsToGain (-6.0f);
    const auto expectedDb = -6.0 - juce::Decibels::gainToDecibels (std::sqrt (2.0));

    /** Connects a fresh client to the program and measures a second of what comes back. */
    auto measure = [&] (const char* when)
    {
        SineLoopClient client (serverName, gain);
        ASSERT_TRUE (client.isOpen()) << when;
        ASSERT_TRUE (waitUntil ([&] { return client.connectToProgram(); }, 20000)) << when << ": the program has no ports\n" << programLog.loadFileAsString();

        // The ports exist before the program plays through them: first wait for a
        // second without a silent stretch, then measure the next one.
        auto silentSamples = [&]
        {
            int silent = 0;

            for (int ch = 0; ch < 2; ++ch)
                for (auto v : client.keptChannel (ch))
                    silent += std::abs (v) < 1.0e-6f ? 1 : 0;

            return silent;
        };

        ASSERT_TRUE (waitUntil ([&]
        {
            client.restartKeeping();
            return waitUntil ([&] { return client.keptAll(); }, 5000) && silentSamples() == 0;
        }, 30000)) << when << ": no sound from the program\n" << programLog.loadFileAsString();

        client.restartKeeping();
        ASSERT_TRUE (waitUntil ([&] { return client.keptAll(); }, 30000)) << when;

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (rmsDb (client.keptChannel (ch)), expectedDb, 0.1) << when << ", channel " << ch;
    };

    measure ("at start");

    ASSERT_TRUE (jack.stop());
    ASSERT_TRUE (waitUntil ([&] { return programLog.loadFileAsString().contains ("The audio device has stopped"); }, 30000)) << programLog.loadFileAsString();
    juce::Thread::sleep (1500);
    EXPECT_TRUE (program.isRunning()) << "the program outlives its audio server";

    ASSERT_TRUE (jack.start());
    measure ("after the server came back");
    EXPECT_TRUE (program.isRunning());

    // The server stops first, while the program's client is still there to be told: one
    // stopped after the program is gone waits for that client, at times longer than any
    // bound, and is then killed.
    EXPECT_TRUE (jack.stop());
    program.signal (SIGTERM);
    EXPECT_TRUE (program.waitForExit (10000));
}

} // namespace standalone_program_hosting_tests
