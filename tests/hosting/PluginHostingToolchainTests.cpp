#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "support/ChildCase.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plugin_hosting_toolchain_tests
{
// Loads real plug-in binaries through JUCE's format manager, the way the product
// will host them: the VST3 this project builds and one of Debian's VST2 plug-ins.
// A failure here means the hosting toolchain (JUCE's hosts, the generated VST2
// interface, the bundle layout) is broken, not a particular effect.

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// Skipped when measuring: gain ramps (Brindlex fades in over 100 ms), filter start-up.
constexpr int numSettleBlocks = 30;
constexpr int numBlocks = numSettleBlocks + 8;
constexpr float inputAmplitude = 0.5f;
constexpr float sineFrequency = 440.0f;

juce::File brindlexVst3Bundle()
{
    // BRINDLEX_VST3_BINARY is .../Brindlex.vst3/Contents/x86_64-linux/Brindlex.so
    return juce::File (BRINDLEX_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

juce::File debianThreeBandEq() { return juce::File ("/usr/lib/vst/3BandEQ-vst.so"); }

enum class Format
{
    vst3,
    vst2
};

struct HostedPluginCase
{
    const char* label;
    Format format;
    juce::File (*location)();
    const char* missingHint;
    // Output RMS over input RMS for a mid-band sine at the plug-in's defaults:
    // Brindlex is a pass-through at 0 dB, the EQ flat but for its crossovers.
    float minGain, maxGain;
};

void PrintTo (const HostedPluginCase& c, std::ostream* os) { *os << c.label; }
std::string caseName (const ::testing::TestParamInfo<HostedPluginCase>& info) { return info.param.label; }

const HostedPluginCase hostedPluginCases[] = {
    { "BrindlexVst3", Format::vst3, brindlexVst3Bundle, "the Brindlex_VST3 target should have been built before this test", 0.99f, 1.01f },
    { "Dpf3BandEqVst2", Format::vst2, debianThreeBandEq, "install Debian's dpf-plugins-vst (scripts/setup does)", 0.5f, 2.0f },
};

std::unique_ptr<juce::AudioPluginFormat> makeFormat (Format format)
{
    if (format == Format::vst3)
        return std::make_unique<juce::VST3PluginFormat>();

    return std::make_unique<juce::VSTPluginFormat>();
}

/** Main buses stereo, any other bus as the plug-in has it. */
juce::AudioProcessor::BusesLayout stereoLayoutFor (const juce::AudioProcessor& p)
{
    auto layout = p.getBusesLayout();

    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    return layout;
}

/** What came out of a plug-in fed a stereo sine. */
struct SineResponse
{
    bool allFinite = true;
    float inputRms = 0.0f;
    std::vector<float> outputRms; // per output channel
};

/** Runs numBlocks blocks of a sine (same on every input channel) through a prepared
    processor and measures the output after the settle blocks. */
SineResponse processSine (juce::AudioProcessor& processor)
{
    const auto numIns = processor.getTotalNumInputChannels();
    const auto numOuts = processor.getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer (juce::jmax (numIns, numOuts), blockSize);
    juce::MidiBuffer midi;

    SineResponse response;
    std::vector<double> outSquares ((size_t) numOuts, 0.0);
    double inSquares = 0.0;
    const auto phaseStep = juce::MathConstants<double>::twoPi * sineFrequency / sampleRate;
    int measuredSamples = 0;
    long sampleIndex = 0;

    for (int block = 0; block < numBlocks; ++block)
    {
        buffer.clear();

        for (int i = 0; i < blockSize; ++i)
        {
            const auto x = inputAmplitude * (float) std::sin (phaseStep * (double) sampleIndex++);

            for (int ch = 0; ch < numIns; ++ch)
                buffer.setSample (ch, i, x);

            if (block >= numSettleBlocks)
                inSquares += (double) x * x;
        }

        midi.clear();
        processor.processBlock (buffer, midi);

        if (block < numSettleBlocks)
            continue;

        for (int ch = 0; ch < numOuts; ++ch)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto y = buffer.getSample (ch, i);
                response.allFinite = response.allFinite && std::isfinite (y);
                outSquares[(size_t) ch] += (double) y * y;
            }
        }

        measuredSamples += blockSize;
    }

    response.inputRms = (float) std::sqrt (inSquares / measuredSamples);

    for (int ch = 0; ch < numOuts; ++ch)
        response.outputRms.push_back ((float) std::sqrt (outSquares[(size_t) ch] / measuredSamples));

    return response;
}

//==============================================================================
class HostedPluginTest : public ::testing::TestWithParam<HostedPluginCase>
{
protected:
    void SetUp() override
    {
        const auto& c = GetParam();
        pluginFile = c.location();
        ASSERT_TRUE (pluginFile.exists()) << pluginFile.getFullPathName() << " is missing: " << c.missingHint;

        formatManager.addFormat (makeFormat (c.format).release());
        auto* format = formatManager.getFormat (0);

        format->findAllTypesForFile (types, pluginFile.getFullPathName());
        ASSERT_FALSE (types.isEmpty()) << format->getName() << " found no plug-in in " << pluginFile.getFullPathName();

        juce::String error;
        instance = formatManager.createPluginInstance (*types[0], sampleRate, blockSize, error);
        ASSERT_NE (instance, nullptr) << "creating " << types[0]->name << " failed: " << error;
    }

    void TearDown() override
    {
        if (instance != nullptr)
        {
            instance->releaseResources();
            instance.reset();
        }

        // Plug-ins post clean-up to the message thread when they go.
        testing_support::runMessageLoopFor (50);
    }

    void prepareStereo()
    {
        instance->setBusesLayout (stereoLayoutFor (*instance)); // kept as is where the plug-in refuses
        instance->prepareToPlay (sampleRate, blockSize);
    }

    // Brindlex reads and writes its settings; never the user's.
    testing_support::ScopedTempDataFolder dataFolder;
    juce::File pluginFile;
    juce::AudioPluginFormatManager formatManager;
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_P (HostedPluginTest, LoadsAndPassesSineThroughBothChannels)
{
    prepareStereo();

    ASSERT_GE (instance->getTotalNumInputChannels(), 2);
    ASSERT_EQ (instance->getTotalNumOutputChannels(), 2);

    const auto response = processSine (*instance);
    EXPECT_TRUE (response.allFinite);

    const auto& c = GetParam();

    for (size_t ch = 0; ch < response.outputRms.size(); ++ch)
    {
        const auto gain = response.outputRms[ch] / response.inputRms;
        EXPECT_GE (gain, c.minGain) << "channel " << ch << " output RMS " << response.outputRms[ch];
        EXPECT_LE (gain, c.maxGain) << "channel " << ch << " output RMS " << response.outputRms[ch];
    }
}

TEST_P (HostedPluginTest, SurvivesSecondPrepareAfterRelease)
{
    // Hosts re-prepare on every sample-rate or device change.
    prepareStereo();
    processSine (*instance);
    instance->releaseResources();
    instance->prepareToPlay (sampleRate, blockSize);

    const auto response = processSine (*instance);
    EXPECT_TRUE (response.allFinite);

    for (const auto r : response.outputRms)
        EXPECT_GT (r, 0.1f * response.inputRms);
}

INSTANTIATE_TEST_SUITE_P (Plugins, HostedPluginTest, ::testing::ValuesIn (hostedPluginCases), caseName);

//==============================================================================
class BrindlexVst3Test : public HostedPluginTest
{
};

/** One parameter as a host sees it: name, units, the texts at both ends of its range, steps and default. */
struct HostParameterRow
{
    const char* name;
    const char* units;
    float low, high;
    int steps;
    float defaultValue;
};

constexpr int continuous = 0x7fffffff;

// Brindlex's own parameters lead, in their fixed order. The Controls are bound to the
// empty slots' parameters from the start, so they show those slots' plain 0..1, starting in the middle.
const HostParameterRow brindlexParameters[] = {
    { "Mix", "%", 0.0f, 100.0f, continuous, 1.0f },
    { "Fade Speeed", "%", 0.0f, 100.0f, continuous, 0.5f },
    { "Makeup Gain", "dB", -24.0f, 24.0f, continuous, 0.5f },
    { "Engage", "", 0.0f, 1.0f, continuous, 0.0f },
    { "X", "%", 0.0f, 100.0f, continuous, 0.5f },
    { "Y", "%", 0.0f, 100.0f, continuous, 0.5f },
    { "Control 1", "", 0.0f, 1.0f, continuous, 0.5f },
    { "Control 2", "", 0.0f, 1.0f, continuous, 0.5f },
    { "Control 3", "", 0.0f, 1.0f, continuous, 0.5f },
    { "Control 4", "", 0.0f, 1.0f, continuous, 0.5f },
    { "Control 5", "", 0.0f, 1.0f, continuous, 0.5f },
    { "Control 6", "", 0.0f, 1.0f, continuous, 0.5f },
    { "Control 7", "", 0.0f, 1.0f, continuous, 0.5f },
    { "Control 8", "", 0.0f, 1.0f, continuous, 0.5f },
    { "Rec Auto", "", 0.0f, 1.0f, 2, 0.0f },
};

TEST_P (BrindlexVst3Test, ReportsItsNameAndItsParametersInTheirFixedOrder)
{
    EXPECT_EQ (types[0]->name, "Brindlex");
    EXPECT_EQ (instance->getName(), "Brindlex");

    const auto numOwn = (int) std::size (brindlexParameters);
    const auto& params = instance->getParameters();
    ASSERT_GT (params.size(), numOwn);

    for (int i = 0; i < numOwn; ++i)
    {
        const auto& row = brindlexParameters[i];
        const auto& param = *params[i];
        SCOPED_TRACE (row.name);
        EXPECT_EQ (param.getName (100), juce::String (row.name)) << "index " << i;
        EXPECT_EQ (param.getLabel(), juce::String (row.units));
        EXPECT_NEAR (param.getText (0.0f, 100).getFloatValue(), row.low, 1.0e-3f);
        EXPECT_NEAR (param.getText (1.0f, 100).getFloatValue(), row.high, 1.0e-3f);
        EXPECT_EQ (param.getNumSteps(), row.steps);
        EXPECT_NEAR (param.getDefaultValue(), row.defaultValue, 1.0e-4f);
        EXPECT_NEAR (param.getValue(), row.defaultValue, 1.0e-4f) << "a new instance starts at its defaults";
    }

    // What follows is the wrapper's own (bypass, MIDI controllers), never ours.
    EXPECT_EQ (params[numOwn]->getName (100), "Bypass");
}

TEST_P (BrindlexVst3Test, HostAutomationHoldsWhileAudioRuns)
{
    prepareStereo();

    const auto& params = instance->getParameters();
    auto* makeup = params[2];
    auto* x = params[4];
    auto* engage = params[3];
    ASSERT_EQ (makeup->getName (100), "Makeup Gain");

    makeup->setValueNotifyingHost (makeup->getValueForText ("-6"));
    x->setValueNotifyingHost (0.25f);
    engage->setValueNotifyingHost (1.0f);

    const auto response = processSine (*instance);
    EXPECT_TRUE (response.allFinite);

    for (const auto r : response.outputRms)
        EXPECT_GT (r, 0.1f * response.inputRms);

    EXPECT_NEAR (makeup->getText (makeup->getValue(), 100).getFloatValue(), -6.0f, 1.0e-3f);
    EXPECT_NEAR (x->getValue(), 0.25f, 1.0e-6f);
    EXPECT_EQ (engage->getValue(), 1.0f);
}

TEST_P (BrindlexVst3Test, AHostReadsTheValuesOfAStateItHandedBack)
{
    const auto& params = instance->getParameters();
    auto* fade = params[1];
    auto* makeup = params[2];
    ASSERT_EQ (makeup->getName (100), "Makeup Gain");

    auto makeupDb = [&] { return makeup->getText (makeup->getValue(), 100).getFloatValue(); };

    makeup->setValueNotifyingHost (makeup->getValueForText ("-6"));
    fade->setValueNotifyingHost (0.8f);
    juce::MemoryBlock state;
    instance->getStateInformation (state);

    makeup->setValueNotifyingHost (makeup->getValueForText ("6"));
    fade->setValueNotifyingHost (0.2f);
    ASSERT_NEAR (makeupDb(), 6.0f, 1.0e-3f);

    // The plug-in's own message thread is not the host's here, so the thread is not checked.
    struct Heard : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float v) override { last = v; }
        void parameterGestureChanged (int, bool) override {}
        std::atomic<float> last { -1.0f };
    } heard;

    fade->addListener (&heard);
    instance->setStateInformation (state.getData(), (int) state.getSize());

    // No audio runs: the values must reach the host without a processing call.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return std::abs (makeupDb() + 6.0f) < 1.0e-3f && std::abs (fade->getValue() - 0.8f) < 1.0e-4f; }))
        << "the host still reads Makeup " << makeupDb() << " dB and Fade Speeed " << fade->getValue();
    EXPECT_FLOAT_EQ (heard.last.load(), 0.8f) << "its listeners heard it";
    fade->removeListener (&heard);
}

INSTANTIATE_TEST_SUITE_P (Plugins, BrindlexVst3Test, ::testing::Values (hostedPluginCases[0]), caseName);

//==============================================================================
/** While it lives, what the process writes to its standard error goes to a file;
    the plug-in's copy of the framework reports its assertions there and nowhere else. */
class ScopedStandardErrorCapture
{
public:
    ScopedStandardErrorCapture()
    {
        std::fflush (stderr);
        saved = ::dup (STDERR_FILENO);
        const auto fd = ::open (file.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

        if (saved >= 0 && fd >= 0)
            ::dup2 (fd, STDERR_FILENO);

        if (fd >= 0)
            ::close (fd);
    }

    ~ScopedStandardErrorCapture() { restore(); }

    /** Puts standard error back, passes on what was written meanwhile and returns it. */
    juce::String finish()
    {
        restore();
        const auto text = file.getFile().loadFileAsString();
        std::fputs (text.toRawUTF8(), stderr);
        return text;
    }

private:
    void restore()
    {
        if (saved < 0)
            return;

        std::fflush (stderr);
        ::dup2 (saved, STDERR_FILENO);
        ::close (saved);
        saved = -1;
    }

    juce::TemporaryFile file { ".log" };
    int saved = -1;
};

/** The framework's assertions in the text whose file is one of the given ones. */
juce::StringArray assertionsIn (const juce::String& text, const juce::StringArray& files)
{
    juce::StringArray found;

    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.contains ("JUCE Assertion failure in"))
            for (const auto& f : files)
                if (line.contains (f))
                    found.add (line.trim());

    return found;
}

// Each load sets the plug-in's copy of the framework up and each unload shuts it down
// again, in the same loaded library: a desktop or look and feel made twice, or left
// over from a load, shows as the framework's assertions on the next.
TEST (BrindlexVst3Loads, TwentyLoadsAndUnloadsInOneProcessLeaveOneDesktop)
{
    testing_support::ScopedTempDataFolder dataFolder;
    juce::AudioPluginFormatManager formatManager;
    formatManager.addFormat (new juce::VST3PluginFormat());
    juce::OwnedArray<juce::PluginDescription> types;

    ScopedStandardErrorCapture capture;
    formatManager.getFormat (0)->findAllTypesForFile (types, brindlexVst3Bundle().getFullPathName());
    int loaded = 0;

    for (int i = 0; i < 20 && ! types.isEmpty(); ++i)
    {
        juce::String error;
        auto instance = formatManager.createPluginInstance (*types[0], sampleRate, blockSize, error);

        if (instance == nullptr)
            break;

        ++loaded;
        instance->setBusesLayout (stereoLayoutFor (*instance));
        instance->prepareToPlay (sampleRate, blockSize);
        juce::AudioBuffer<float> buffer (juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), blockSize);
        juce::MidiBuffer midi;
        buffer.clear();
        instance->processBlock (buffer, midi);
        // Some loads go at once, others once what the load posted has run.
        testing_support::runMessageLoopFor (i % 2 == 0 ? 0 : 100);
        instance->releaseResources();
        instance.reset();
        testing_support::runMessageLoopFor (20);
    }

    const auto seen = assertionsIn (capture.finish(), { "juce_Desktop.cpp", "juce_LookAndFeel.cpp", "juce_DeletedAtShutdown.cpp" });
    ASSERT_FALSE (types.isEmpty()) << "no plug-in in " << brindlexVst3Bundle().getFullPathName();
    EXPECT_EQ (loaded, 20);
    EXPECT_TRUE (seen.isEmpty()) << seen.size() << " assertions about the desktop, the first: " << seen[0];
}

/** Runs the calling test again in a child process, told to play caseName, and returns
    everything the child wrote (its standard output and error, in order) once it has
    ended the way a program ends, through its static destructors; what ended it
    otherwise, or its still running at the deadline, is added at the end. */
juce::String outputOfChildRun (const juce::String& caseName)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const juce::TemporaryFile output (".log");

    // The child's own outcome file is never written: the child ends through main.
    const juce::StringArray args { self.getFullPathName(),
                                   "--gtest_filter=" + juce::String (test->test_suite_name()) + "." + test->name(),
                                   "--brindlex-child-case=" + caseName,
                                   "--brindlex-child-outcome=" + output.getFile().getSiblingFile ("unused").getFullPathName() };
    std::vector<char*> argv;

    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.toRawUTF8()));

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, output.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    if (spawned != 0)
        return "could not start a child";

    int status = 0;
    // A bound against a child that hangs, not a measure of speed.
    const auto ended = testing_support::waitUntil ([&] { return ::waitpid (pid, &status, WNOHANG) == pid; }, 300000);

    if (! ended)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
    }

    auto text = output.getFile().loadFileAsString();

    if (! ended)
        text << "\n[child still running at the deadline]";
    else if (WIFSIGNALED (status))
        text << "\n[child ended by signal " << WTERMSIG (status) << "]";
    else if (WEXITSTATUS (status) != 0)
        text << "\n[child exited with " << WEXITSTATUS (status) << "]";

    return text;
}

/** The lines of text that report one of the framework's assertions or a leaked object.
    One assertion is left out: until a host attaches its run loop to an editor, the
    plug-in's copy of the framework runs a message thread of its own and tells the host
    of changes (a preset loaded, its parameters renamed) from there, which the host's
    copy notes in its VST3 hosting; that is how the framework's wrapper works, not the
    plug-in's doing. */
juce::StringArray frameworkComplaintsIn (const juce::String& text)
{
    juce::StringArray found;

    for (const auto& line : juce::StringArray::fromLines (text))
        if ((line.contains ("JUCE Assertion failure in") && ! line.contains ("juce_VST3PluginFormat.cpp"))
            || line.contains ("Leaked objects detected") || line.startsWith ("[child"))
            found.add (line.trim());

    return found;
}

// A host that opens the editor and then lets the plug-in go: the plug-in's copy of the
// framework shuts down on the host's thread at the last release, and whatever of the
// plug-in still runs a timer or a thread then, or was never let go, shows as the
// framework's assertions, or as its leak report when the library goes at the end of
// the process. The loop runs in a child process that ends the way a host ends.
TEST (BrindlexVst3Loads, TenEditorsOpenedAndUnloadedInOneProcessLeaveNoAssertionAndNoLeak)
{
    if (testing_support::isChildFor ("editor-unload-loop"))
    {
        testing_support::ScopedTempDataFolder dataFolder;
        juce::AudioPluginFormatManager formatManager;
        formatManager.addFormat (new juce::VST3PluginFormat());
        juce::OwnedArray<juce::PluginDescription> types;
        formatManager.getFormat (0)->findAllTypesForFile (types, brindlexVst3Bundle().getFullPathName());
        ASSERT_FALSE (types.isEmpty());

        for (int i = 0; i < 10; ++i)
        {
            juce::String error;
            auto instance = formatManager.createPluginInstance (*types[0], sampleRate, blockSize, error);
            ASSERT_NE (instance, nullptr) << error;
            instance->setBusesLayout (stereoLayoutFor (*instance));
            instance->prepareToPlay (sampleRate, blockSize);

            std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            juce::Component window;
            window.setBounds (editor->getLocalBounds().withPosition (40, 40));
            window.addAndMakeVisible (*editor);
            window.addToDesktop (0);
            window.setVisible (true);
            ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return editor->isShowing() && ! editor->getLocalBounds().isEmpty(); }));
            ASSERT_TRUE (testing_support::deliverPostedMessages());

            window.removeFromDesktop();
            editor.reset();
            instance->releaseResources();
            instance.reset();
            ASSERT_TRUE (testing_support::deliverPostedMessages());
        }

        return;
    }

    ASSERT_TRUE (brindlexVst3Bundle().exists()) << "the Brindlex_VST3 target should have been built before this test";
    const auto output = outputOfChildRun ("editor-unload-loop");
    const auto complaints = frameworkComplaintsIn (output);
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    EXPECT_TRUE (complaints.isEmpty()) << complaints.size() << " complaints, the first: " << complaints[0];
}
} // namespace

} // namespace plugin_hosting_toolchain_tests
