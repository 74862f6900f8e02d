/*
 * Times three paths of the account window without a real browser or web service. Each benchmark
 * first builds an AccountSetUp, which moves the data folders, holds standard output back and swaps
 * the browser opener for one that records the address. The redirect case then plays the browser
 * itself over a loopback socket, and the login case points the API base address at a TinyService
 * that answers from its own thread. Replies reach the program through the message loop, so the
 * waiting is done in pumpUntil(), which keeps that loop running. The results to compare are the
 * counters, which hold the lowest wall-clock round.
 */
#include "BlockBenchSupport.h"

#include "base/ProductConfig.h"
#include "online/API_Adaptor.h"
#include "online/PartnerLoginManager.h"
#include "online/SystemBrowser.h"
#include "parameters/MySharedData.h"
#include "ui/account/LoginLayout.h"
#include "ui/account/UpdatePanel.h"
#include "ui/foundation/StyleSheet.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

// The account window's three costs that a user feels: a browser redirect until the
// program hears of the code, a login from the click until someone is signed in
// (against the bare synchronous call the panel used to make on the message thread),
// and a paint of the update list with thirty titles. Rounds alternate between the
// cases and the lowest of each counts, so a busy machine disturbs the ratio least.
namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Must run on the message thread: it dispatches messages for about 1 ms at a time between checks,
// so callbacks posted by worker threads can fulfil the condition.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 3000)
{
    const auto end = nowMs() + timeoutMs;

    while (! done() && nowMs() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    // Asked once more, because the last slice may have fulfilled the condition just as the time
    // ran out.
    return done();
}

/** A loopback web service that answers every request with one JSON text. */
class TinyService
{
public:
    explicit TinyService (juce::String json) : reply (std::move (json))
    {
        // Port 0 lets the system choose a free port, which baseUrl() reads back. The listener has
        // to exist before the thread starts, since run() waits on it at once.
        listener.createListener (0, "127.0.0.1");
        thread = std::thread ([this] { run(); });
    }

    ~TinyService()
    {
        // The flag is raised before the join, or run() would keep looping and the join would not
        // return. The join comes before the members go, because the thread uses them.
        stop = true;
        listener.close();
        thread.join();
    }

    juce::String baseUrl() const { return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/"; }

private:
    void run()
    {
        while (! stop)
        {
            // The wait is limited to 20 ms so that the loop gets back to the stop flag even when
            // nobody connects.
            if (listener.waitUntilReady (true, 20) != 1)
                continue;

            std::unique_ptr<juce::StreamingSocket> c (listener.waitForNextConnection());

            if (c == nullptr)
                continue;

            juce::MemoryOutputStream head;
            char buffer[4096];

            // Reads the head and a form body of the announced length.
            for (int guard = 0; guard < 200 && c->waitUntilReady (true, 20) == 1; ++guard)
            {
                // With false the read returns whatever has arrived instead of waiting for 4096
                // bytes, so a request may come in several pieces that head collects.
                const auto n = c->read (buffer, sizeof (buffer), false);

                if (n <= 0)
                    break;

                head.write (buffer, (size_t) n);
                const auto text = head.toString();
                const auto end = text.indexOf ("\r\n\r\n");

                if (end >= 0)
                {
                    // A request without this header gives an empty text and so a length of 0,
                    // which means a GET is complete at its blank line.
                    const auto length = text.fromFirstOccurrenceOf ("Content-Length:", false, true).getIntValue();

                    // The 4 is the blank line's own "\r\n\r\n": with end at 120 and a body of 30,
                    // reading stops once 154 bytes are in.
                    if ((int) head.getDataSize() >= end + 4 + length)
                        break;
                }
            }

            // The length is counted in UTF-8 bytes, not characters, to match what write() sends.
            // The connection serves one answer and closes when c goes out of scope.
            const auto answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + juce::String (reply.getNumBytesAsUTF8())
                              + "\r\nConnection: close\r\n\r\n" + reply;
            c->write (answer.toRawUTF8(), (int) answer.getNumBytesAsUTF8());
        }
    }

    // Set before the thread starts and only read afterwards, so it needs no lock.
    juce::String reply;
    juce::StreamingSocket listener;
    std::atomic<bool> stop { false };
    std::thread thread;
};

// Declared first in each benchmark, so it is destroyed last and the recording opener outlasts the
// objects that may call it. The opener captures this, so the object must stay where it was built.
struct AccountSetUp
{
    AccountSetUp()
    {
        block_bench::useTemporaryDataFolders();
        ProductConfig::set (ProductConfig::Keys::signInClientId, "bench.apps.example.test");
        previousOpener = SystemBrowser::setOpener ([this] (const juce::URL& url)
        {
            opened = url;
            return true;
        });
    }

    ~AccountSetUp()
    {
        SystemBrowser::setOpener (std::move (previousOpener));
        ProductConfig::set (ProductConfig::Keys::signInClientId, {});
    }

    // Names and values are parallel lists, so the index of one serves the other. A missing name
    // gives an empty string.
    juce::String openedParameter (const juce::String& name) const
    {
        const auto index = opened.getParameterNames().indexOf (name);
        return index >= 0 ? opened.getParameterValues()[index] : juce::String();
    }

    block_bench::QuietStdout quiet;
    juce::URL opened;
    SystemBrowser::Opener previousOpener;
};

void BM_SignInRedirectToChangeMessage (benchmark::State& state)
{
    AccountSetUp setUp;
    PartnerLoginManager manager;
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } heard;
    manager.addChangeListener (&heard);
    double best = 1.0e9;

    for (auto _ : state)
    {
        state.PauseTiming();
        manager.startGoogleLogin();
        // The state value is taken from the address startGoogleLogin() has just opened, so this
        // line has to follow that call in every round.
        const auto request = "GET /?state=" + setUp.openedParameter ("state") + "&code=bench HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const auto before = heard.count;
        state.ResumeTiming();

        const auto start = nowMs();
        juce::StreamingSocket browser;
        browser.connect ("127.0.0.1", manager.getPort(), 1000);
        browser.write (request.toRawUTF8(), (int) request.getNumBytesAsUTF8());
        pumpUntil ([&] { return heard.count > before; });
        best = juce::jmin (best, nowMs() - start);
    }

    // heard is destroyed before manager, so it has to be unregistered while both exist.
    manager.removeChangeListener (&heard);
    state.counters["lowest_ms"] = best;
}

void BM_LoginSubmitToSignedIn (benchmark::State& state)
{
    AccountSetUp setUp;
    TinyService service (R"({"id":5,"email":"bench@example.test","name":"Bench"})");
    ProductConfig::set (ProductConfig::Keys::apiBaseUrl, service.baseUrl());
    ::setenv ("no_proxy", "*", 1);

    auto shared = getSharedData();
    API_Adaptor::setUserData (shared->getUserData());
    LoginLayout layout;
    layout.setBounds (0, 0, 400, 200);
    auto& form = layout.getFormPage();

    for (auto [field, text] : { std::pair<juce::Label*, const char*> { &form.userField, "bench@example.test" },
                                std::pair<juce::Label*, const char*> { &form.passwordField, "pw" } })
    {
        // A label has a text editor only while it is being edited, so it is opened first. The
        // false passed to hideEditor() keeps the typed text instead of discarding it.
        field->showEditor();
        field->getCurrentTextEditor()->setText (text, true);
        field->hideEditor (false);
    }

    API_Adaptor bare;
    double best = 1.0e9, bestBare = 1.0e9;

    for (auto _ : state)
    {
        // The panel: click, worker, reply applied on the message thread.
        shared->clearUserData();
        auto start = nowMs();
        // triggerClick() only posts the click, so the handler runs inside pumpUntil() and its
        // delay is part of the measured time.
        form.submitButton.triggerClick();
        // Waiting for the layout to stop working as well means the next round's click meets an
        // idle form.
        pumpUntil ([&] { return shared->isLoggedIn() && ! layout.isWorking(); });
        best = juce::jmin (best, nowMs() - start);

        // The bare call blocking the message thread, for the same-run ratio.
        state.PauseTiming();
        // Signs out again, so the bare call starts from the same state as the click did.
        shared->clearUserData();
        start = nowMs();
        shared->mergeUserData (bare.login ("bench@example.test", "pw"));
        bestBare = juce::jmin (bestBare, nowMs() - start);
        state.ResumeTiming();
    }

    state.counters["lowest_ms"] = best;
    state.counters["bare_call_lowest_ms"] = bestBare;
    // Above 1 the panel's way is the slower one: 6 ms against 4 ms gives 1.5.
    state.counters["ratio_to_bare"] = best / bestBare;
    shared->clearUserData();
    ProductConfig::set (ProductConfig::Keys::apiBaseUrl, {});
}

void BM_UpdatePanelPaintThirtyRows (benchmark::State& state)
{
    AccountSetUp setUp;
    StyleSheet sheet;
    juce::LookAndFeel::setDefaultLookAndFeel (&sheet);

    {
        juce::ValueTree user ("userData");
        juce::String json ("[");

        for (int i = 0; i < 30; ++i)
        {
            // Every third title is installed at 1.0 while the offered versions cycle from 1.0 to
            // 1.3, so Title0 is level with its offer and Title3 has 1.0 against 1.3.
            if (i % 3 == 0)
                user.appendChild (juce::ValueTree ("Title" + juce::String (i)).setProperty ("version", "1.0", nullptr), nullptr);

            json << (i > 0 ? "," : "") << "{\"product\":\"Title" << i << "\",\"version\":\"1." << (i % 4) << "\",\"download\":\"https://dl.example.test/t"
                 << i << ".pkg\"}";
        }

        UpdatePanel panel (user);
        panel.setSize (380, 550);
        // Puts the finished list into the client as a stored reply, closing the array here. The
        // synchronous message on the next line reaches the listeners before it returns, so they
        // have run before the first paint.
        panel.getClient().storeResult (API_Adaptor::endpointUrl (ApiPaths::currentVersions), json + "]");
        panel.getClient().sendSynchronousChangeMessage();
        juce::Image canvas (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
        double best = 1.0e9;

        for (auto _ : state)
        {
            const auto start = nowMs();
            juce::Graphics g (canvas);
            panel.paintEntireComponent (g, true);
            best = juce::jmin (best, nowMs() - start);
        }

        state.counters["rows"] = panel.getNumRows();
        state.counters["lowest_ms"] = best;
    }

    // Done after the inner scope has destroyed the panel and before sheet itself goes, so the
    // default never points at a dead style sheet.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
} // namespace

BENCHMARK (BM_SignInRedirectToChangeMessage)->Unit (benchmark::kMillisecond)->Iterations (30);
BENCHMARK (BM_LoginSubmitToSignedIn)->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (BM_UpdatePanelPaintThirtyRows)->Unit (benchmark::kMillisecond)->Iterations (200);
