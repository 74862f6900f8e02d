/*
 * Registers three benchmarks during static initialisation: two of the block path and one of the
 * start-up time. For the block path, two processors built alike are warmed up in turn, one through
 * JUCE's player and one called directly, and then timed beside each other. For the start-up time,
 * a device type is added to the shared device manager and the program is initialised; the device's
 * own thread then stamps an atomic after its first callback, while the benchmark's thread waits
 * for that stamp. The device and its type hold references to the atomic, so it has to outlive
 * them.
 */
#include "BlockBenchSupport.h"
#include "StubAudioDevice.h"

#include "app/QM_PluginStandaloneApp.h"
#include "effects/EffectFactory.h"
#include "effects/utility/GainProcessor.h"
#include "hosting/EffectsHost.h"
#include "hosting/PluginEffect.h"
#include "parameters/MySharedData.h"
#include "toplevel/BrindlexProcessor.h"

#include <atomic>

// The standalone program's audio path: the top-level processor through the
// framework's player, as a device calls it, beside the same processor's
// processBlock called directly (48 kHz stereo, 512-sample blocks; empty chain or two
// gain slots); and the time the program takes from initialise to its first callback.

namespace
{
using namespace block_bench;

constexpr double rate = 48000.0;
constexpr int blockLength = 512;

// Ownership passes to the caller, which wraps the pointer in a unique_ptr. With the flag set, up
// to two slots get a gain: a chain with a single slot gets one, and a null chain or null effect is
// passed over.
juce::AudioProcessor* makeTopLevel (bool twoGainSlots)
{
    auto p = std::make_unique<BrindlexProcessor>();
    p->setUsesDefaultPreset (false);
    p->setEffectsHostMode (true);

    if (twoGainSlots)
        if (auto* chain = p->getEffectsHost())
            for (int s = 0; s < juce::jmin (2, chain->getNumSlots()); ++s)
                if (auto* effect = chain->getEffect (s))
                    effect->setNativeInstance (createInternalPlugin (GainProcessor::effectTypeId));

    p->rebindControls();
    return p.release();
}

void BM_PlayerAgainstProcessBlock (benchmark::State& state, bool twoGainSlots)
{
    useTemporaryDataFolders();
    const juce::ScopedNoDenormals noDenormals;

    std::unique_ptr<juce::AudioProcessor> played (makeTopLevel (twoGainSlots)), direct (makeTopLevel (twoGainSlots));
    direct->setPlayConfigDetails (2, 2, rate, blockLength);
    direct->prepareToPlay (rate, blockLength);

    StubAudioDevice device { rate, blockLength };
    juce::AudioProcessorPlayer player (false);
    // The device has to come before the processor: the player takes the rate, block length and
    // channels from it, and setProcessor then prepares the processor with them. That is why only
    // the direct one is prepared by hand above.
    player.audioDeviceAboutToStart (&device);
    player.setProcessor (played.get());

    juce::AudioBuffer<float> out (2, blockLength);
    juce::MidiBuffer midi;

    auto throughPlayer = [&] (juce::AudioBuffer<float>& b)
    {
        // The player reads b and writes to out, so b keeps its contents, whereas the direct path
        // below overwrites b in place.
        player.audioDeviceIOCallbackWithContext (b.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, blockLength, {});
    };
    auto processBlock = [&] (juce::AudioBuffer<float>& b) { direct->processBlock (b, midi); };

    // Past the load fades and the first-use work of both.
    TestSignal warm (rate);
    BlockSet warmBlocks (blockLength);

    // 0.3 s at 48 kHz is 14400 samples; 14400 / 512 gives 28, and one more makes 29 passes. Each
    // pass sends a refilled set through both paths, then runs the message loop for 1 ms so that
    // posted work gets its turn.
    for (int i = 0; i < (int) (0.3 * rate) / blockLength + 1; ++i)
    {
        warmBlocks.refill (warm);
        warmBlocks.time (throughPlayer);
        warmBlocks.refill (warm);
        warmBlocks.time (processBlock);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    timeBesidePeer (state, blockLength, rate, throughPlayer, processBlock, "processBlock");

    // Detaches the processor while it is still alive, then tells the player that the device has
    // gone.
    player.setProcessor (nullptr);
    player.audioDeviceStopped();
}

//==============================================================================
/** A device type whose device calls back as fast as it can from its own thread and
    notes when the first callback came. */
class RacingDevice : public StubAudioDevice
{
public:
    explicit RacingDevice (std::atomic<double>& firstCallbackMs) : StubAudioDevice (rate, blockLength), first (firstCallbackMs) {}
    // Destroying a std::thread that is still joinable terminates the program, so the thread is
    // joined here at the latest.
    ~RacingDevice() override { stop(); }

    void start (juce::AudioIODeviceCallback* callback) override
    {
        // Ends an earlier run first, because assigning to a joinable std::thread would terminate
        // the program. A null callback therefore amounts to a plain stop.
        stop();

        if (callback == nullptr)
            return;

        // The callback learns the rate and block length before the thread exists, so its first
        // block cannot arrive ahead of them.
        callback->audioDeviceAboutToStart (this);
        current = callback;
        running = true;
        thread = std::thread ([this]
        {
            juce::AudioBuffer<float> in (2, blockLength), out (2, blockLength);
            in.clear();

            while (running)
            {
                current->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, blockLength, {});

                // A failed exchange writes the stored time into this variable, so it must be zero
                // again on each pass; otherwise the second block would match the stamp and replace
                // it. The stamp is taken after the callback returns, so the first block's
                // processing counts too.
                double none = 0.0;
                first.compare_exchange_strong (none, juce::Time::getMillisecondCounterHiRes());
                // Sets the pace: at least 5 ms between callbacks, where 512 samples at 48 kHz
                // would last about 10.7 ms.
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });
    }

    void stop() override
    {
        // The flag has to fall before the join, or the loop would never end. Only after the join
        // is the callback told of the stop, so no block can follow that notice; the exchange with
        // null makes a second stop harmless.
        running = false;

        if (thread.joinable())
            thread.join();

        if (auto* old = std::exchange (current, nullptr))
            old->audioDeviceStopped();
    }

    bool isPlaying() override { return current != nullptr; }

private:
    std::atomic<double>& first;
    std::atomic<bool> running { false };
    juce::AudioIODeviceCallback* current = nullptr;
    std::thread thread;
};

class RacingDeviceType : public juce::AudioIODeviceType
{
public:
    explicit RacingDeviceType (std::atomic<double>& firstCallbackMs) : AudioIODeviceType ("Racing"), first (firstCallbackMs) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return { "Racing" }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool) const override { return d != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    // JUCE's device manager takes ownership of the returned device.
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return new RacingDevice (first); }

private:
    std::atomic<double>& first;
};

juce::JUCEApplicationBase* noApplication() { return nullptr; }

void BM_InitialiseToFirstCallback (benchmark::State& state)
{
    useTemporaryDataFolders();

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError ("the program's window needs a display (run under xvfb-run)");
        return;
    }

    double totalMs = 0.0;

    for (auto _ : state)
    {
        // Declared ahead of the shared data and the app, so it is destroyed after both pointers.
        // Zero stands for no callback yet.
        std::atomic<double> firstCallbackMs { 0.0 };
        auto shared = getSharedData();
        shared->getAudioDeviceManager().addAudioDeviceType (std::make_unique<RacingDeviceType> (firstCallbackMs));

        // The framework expects an application object only where a factory is installed.
        const auto previous = juce::JUCEApplicationBase::createInstance;
        juce::JUCEApplicationBase::createInstance = &noApplication;
        auto app = std::make_unique<QM_PluginStandaloneApp>();
        juce::JUCEApplicationBase::createInstance = previous;

        // The app object is already built here, so the measured span covers initialise and the
        // wait for the first block.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        app->initialise ({});

        while (firstCallbackMs.load() == 0.0 && juce::Time::getMillisecondCounterHiRes() - start < 10000.0)
            juce::Thread::sleep (1);

        const auto ms = firstCallbackMs.load() - start;
        totalMs += ms;
        // The clock counts milliseconds but the benchmark library wants seconds: 250 ms is passed
        // on as 0.25.
        state.SetIterationTime (ms / 1000.0);

        app->shutdown();
        app.reset();
        shared.reset();
    }

    state.counters["ms_to_first_callback"] = totalMs / (double) state.iterations();
}

// Initialising this constant runs the lambda before main, which is how the benchmarks with
// run-time names get registered. The start-up benchmark has a fixed count of five, as each pass
// starts and shuts down the whole program.
const bool registered = []
{
    for (auto twoGainSlots : { false, true })
        benchmark::RegisterBenchmark ((juce::String ("Standalone/playerAgainstProcessBlock/") + (twoGainSlots ? "twoGainSlots" : "emptyChain") + "/48.0k/block:512").toRawUTF8(),
                                      BM_PlayerAgainstProcessBlock, twoGainSlots)
            ->UseManualTime()
            ->Unit (benchmark::kMicrosecond)
            ->MinTime (0.3);

    benchmark::RegisterBenchmark ("Standalone/initialiseToFirstCallback", BM_InitialiseToFirstCallback)
        ->UseManualTime()
        ->Unit (benchmark::kMillisecond)
        ->Iterations (5);

    return true;
}();
} // namespace
