/*
 * Two benchmarks time the painting of a component into an off-screen image, and a third times a
 * burst of change messages while a loopback server holds back its replies. The paint timings come
 * from threadSeconds, the message timings from a millisecond wall clock, which also counts time
 * spent waiting on a socket. The server accepts and answers on its own thread, and the code under
 * test is pointed at it through the API base URL setting. That setting must be in place before the
 * panel and the client are made, and it is emptied at the end.
 */
#include "BlockBenchSupport.h"

#include "base/ProductConfig.h"
#include "base/SharedConstants.h"
#include "effects/rhythm/EnvFollowerProcessor.h"
#include "effects/space/MirelockProcessor.h"
#include "online/API_Adaptor.h"
#include "ui/effects/EnvFollowerUI.h"
#include "ui/effects/MirelockUI.h"
#include "ui/foundation/StyleSheet.h"

#include <atomic>
#include <thread>

// The convolution and follower panels: the Mirelock panel's frame with its picture
// and vignette beside the framework drawing the same picture alone, the follower's
// history graph, and how long the message thread is held while change messages
// ask a slow web service for the panel's picture.
namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

// Makes its style sheet the default look and feel for as long as it lives. Declare it before the
// components that use it, so that it goes after them. The destructor body resets the default while
// the member still exists, so the default never refers to a destroyed sheet.
struct Sheet
{
    Sheet() { juce::LookAndFeel::setDefaultLookAndFeel (&sheet); }
    ~Sheet() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    StyleSheet sheet;
};

juce::Image roomPicture (int w, int h)
{
    juce::Image image (juce::Image::RGB, w, h, true);
    juce::Graphics g (image);
    // A radial gradient from the centre to its darkest tone at the corner, a radius of about 918
    // pixels for 1600 x 900.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff6b5a48), (float) w / 2, (float) h / 2, juce::Colour (0xff1c1712), 0.0f, 0.0f, true));
    g.fillAll();
    // A fixed seed, so that the picture is the same each time the benchmark runs.
    juce::Random random (3);

    // Overlapping translucent ellipses give the picture detail, so that scaling it does not work
    // on flat colour alone.
    for (int i = 0; i < 200; ++i)
    {
        g.setColour (juce::Colour ((juce::uint32) random.nextInt()).withAlpha (0.2f));
        g.fillEllipse (random.nextFloat() * (float) w, random.nextFloat() * (float) h, 40.0f, 30.0f);
    }

    return image;
}

/** A loopback web service that answers every request with one JSON text after a delay. */
class SlowService
{
public:
    SlowService (juce::String json, int delayMs) : reply (std::move (json)), delay (delayMs)
    {
        // Port 0 lets the system choose a free port, which baseUrl() then asks for. Listening
        // starts before the thread does, so the address is valid as soon as the constructor
        // returns.
        listener.createListener (0, "127.0.0.1");
        thread = std::thread ([this] { run(); });
    }

    ~SlowService()
    {
        // The flag goes first, so that run() leaves its loop or its delay early. The join has to
        // finish before the members are destroyed, because the thread uses them.
        stop = true;
        listener.close();
        thread.join();
    }

    juce::String baseUrl() const { return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/"; }
    int requests() const noexcept { return count.load(); }

private:
    // Serves one connection at a time: a second client waits until the first has had its delay and
    // its answer.
    void run()
    {
        while (! stop)
        {
            // Waits in steps of 20 ms instead of blocking in accept, so that the stop flag is seen
            // soon. A timeout gives 0 and an error -1, and both go back to the loop's test.
            if (listener.waitUntilReady (true, 20) != 1)
                continue;

            std::unique_ptr<juce::StreamingSocket> c (listener.waitForNextConnection());

            if (c == nullptr)
                continue;

            // Counted on connection, before the delay, so a request whose client gives up waiting
            // is counted too.
            ++count;
            char buffer[4096];

            // Reads and discards the request without parsing it, so each path gets the same
            // answer. The end is taken to be 20 ms without data or a closed connection, with at
            // most 50 reads, and that pause comes on top of the delay.
            for (int guard = 0; guard < 50 && c->waitUntilReady (true, 20) == 1; ++guard)
                if (c->read (buffer, sizeof (buffer), false) <= 0)
                    break;

            // Sleeps in slices of 10 ms, 200 of them for a delay of 2000, so that the destructor
            // need not wait for the whole delay.
            for (int waited = 0; waited < delay && ! stop; waited += 10)
                juce::Thread::sleep (10);

            // The length must be in UTF-8 bytes, not characters, or a client would cut the body
            // short or wait for more. The text {"id": 42} gives 10. The socket closes at the end
            // of the pass, as the header announces.
            const auto answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + juce::String (reply.getNumBytesAsUTF8())
                              + "\r\nConnection: close\r\n\r\n" + reply;
            c->write (answer.toRawUTF8(), (int) answer.getNumBytesAsUTF8());
        }
    }

    juce::String reply;
    int delay;
    juce::StreamingSocket listener;
    // Atomic because the destroying thread sets it while run() reads it. The request count passes
    // the other way, from run() to the benchmark.
    std::atomic<bool> stop { false };
    std::atomic<int> count { 0 };
    std::thread thread;
};

void BM_MirelockPanelBesideDrawImageWithin (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    Sheet sheet;
    const auto picture = roomPicture (1600, 900);
    // This only picks an unused name. The file is created by the stream below and has to be
    // deleted at the end.
    const auto file = juce::File::createTempFile (".png");
    {
        // The block closes the stream, so the PNG is completely written before the panel is given
        // the file.
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (picture, out);
    }

    MirelockProcessor mirelock;
    MirelockUI panel (&mirelock);
    panel.imageFileChosen (file);
    juce::Image target (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    double ours = 0.0, theirs = 0.0;

    for (auto _ : state)
    {
        const auto t0 = threadSeconds();
        {
            // The inner block ends the Graphics before the clock is read, so that drawing finished
            // on its destruction is counted. The peer's block does the same.
            juce::Graphics g (target);
            panel.paintEntireComponent (g, true);
        }
        const auto t1 = threadSeconds();
        {
            juce::Graphics g (target);
            // fillDestination scales the picture until it covers the target and crops what sticks
            // out, so each target pixel is drawn.
            g.drawImageWithin (picture, 0, 0, target.getWidth(), target.getHeight(), juce::RectanglePlacement::fillDestination);
        }
        const auto t2 = threadSeconds();
        ours += t1 - t0;
        theirs += t2 - t1;
    }

    const auto n = (double) state.iterations();
    state.counters["ms"] = ours * 1.0e3 / n;
    state.counters["drawImageWithin_ms"] = theirs * 1.0e3 / n;
    state.counters["ratio"] = ours / theirs;
    file.deleteFile();
}
BENCHMARK (BM_MirelockPanelBesideDrawImageWithin)->Unit (benchmark::kMillisecond);

void BM_EnvGraphPaint (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    Sheet sheet;
    EnvFollowerProcessor follower;
    EnvGraph graph (&follower);
    graph.setSize (300, 150);
    juce::Image target (juce::Image::ARGB, 300, 150, true);
    std::vector<float> levels (EnvGraph::historyLength), envelopes (EnvGraph::historyLength);

    for (int i = 0; i < EnvGraph::historyLength; ++i)
    {
        // The levels stay within -90 and -10 and the envelopes within 0 and 1.
        levels[(size_t) i] = -50.0f + 40.0f * std::sin ((float) i * 0.1f);
        envelopes[(size_t) i] = 0.5f + 0.5f * std::sin ((float) i * 0.05f);
    }

    double seconds = 0.0;

    for (auto _ : state)
    {
        // A frame's worth of new values, as 40 ms of blocks bring.
        follower.getDisplayQueue (0)->write (levels.data(), 20);
        // Both queues receive the same number of values, before the clock starts, so the pushing
        // is not timed.
        follower.getDisplayQueue (1)->write (envelopes.data(), 20);
        const auto t0 = threadSeconds();
        {
            juce::Graphics g (target);
            graph.paintEntireComponent (g, true);
        }
        seconds += threadSeconds() - t0;
    }

    state.counters["ms"] = seconds * 1.0e3 / (double) state.iterations();
}
BENCHMARK (BM_EnvGraphPaint)->Unit (benchmark::kMillisecond);

/** The message thread's time inside 100 change messages of a preset with an asset, while
    the web service takes delayMs to answer; and one synchronous look-up for comparison,
    which is what each change message would cost if it waited for the reply. */
void BM_MirelockChangeMessagesWithSlowService (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    Sheet sheet;
    const int delayMs = (int) state.range (0);
    SlowService service (R"({"id": 42})", delayMs);
    ProductConfig::set (ProductConfig::Keys::apiBaseUrl, service.baseUrl());
    double blocked = 0.0, synchronous = 0.0;

    for (auto _ : state)
    {
        // A new processor and panel in each pass, with the asset's id in the tree before the panel
        // is made.
        MirelockProcessor mirelock;
        mirelock.getMetaTree().getOrCreateChildWithName ("asset", nullptr).setProperty ("id", 42, nullptr);
        MirelockUI panel (&mirelock);

        // Synchronous messages call the listeners before they return, so this span holds
        // everything the listeners do on this thread.
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        for (int i = 0; i < 100; ++i)
            mirelock.sendSynchronousChangeMessage();
        blocked += juce::Time::getMillisecondCounterHiRes() - t0;

        API_Adaptor client;
        const auto t1 = juce::Time::getMillisecondCounterHiRes();
        client.requestClipInfoById (42, true);
        synchronous += juce::Time::getMillisecondCounterHiRes() - t1;
    }

    const auto n = (double) state.iterations();
    state.counters["blocked_ms_per_100"] = blocked / n;
    state.counters["one_synchronous_lookup_ms"] = synchronous / n;
    // Estimated, not measured: 100 look-ups, each capped at the client's time limit. A look-up of
    // 2,020 ms under a limit of 1,500 would give 150,000 ms.
    state.counters["waiting_form_ms_per_100"] = 100.0 * juce::jmin ((double) API_Adaptor::clipInfoTimeoutMs, synchronous / n);
    // Includes the request of the comparison look-up, as the service counts them all together.
    state.counters["requests"] = (double) service.requests() / n;
    // The service goes at the end of this function, so later benchmarks must not find its address
    // still set.
    ProductConfig::set (ProductConfig::Keys::apiBaseUrl, {});
}
// The number of passes is fixed at two, because each has to sit through a look-up that is held
// back for 2000 ms.
BENCHMARK (BM_MirelockChangeMessagesWithSlowService)->ArgName ("delay_ms")->Arg (2000)->Iterations (2)->Unit (benchmark::kMillisecond);
} // namespace
