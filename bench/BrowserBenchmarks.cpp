#include "BlockBenchSupport.h"

#include "base/ProductConfig.h"
#include "library/LibraryManager.h"
#include "online/API_Adaptor.h"
#include "online/JsonToJuceReader.h"
#include "parameters/MySharedData.h"
#include "processor/InternalPlugin.h"
#include "ui/browser/SearchLayout.h"
#include "ui/foundation/StyleSheet.h"

#include <benchmark/benchmark.h>

// The preset browser's search: the local walk over a processor's presets (how soon
// the first result shows, how long the whole walk takes, how soon a new keystroke
// ends it), and the merging of web replies beside the framework's bare means: 500
// presets merged into 5,000 results against appending them, and a 1 MB reply
// parsed and merged against juce::JSON::parse alone. Offline: nothing is sent.
namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

bool waitFor (const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto end = nowMs() + timeoutMs;

    while (! condition())
    {
        if (nowMs() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    return true;
}

class BenchEffect : public InternalPlugin
{
public:
    BenchEffect() : InternalPlugin (stereoInOut()) { setUsesDefaultPreset (false); }
    ~BenchEffect() override { stopWorkerThreads(); }

    const juce::String getName() const override { return "Bench Effect"; }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    void addPresets (int count)
    {
        const juce::ScopedLock sl (getPresetCatalogue().getTreeLock());

        for (int i = 0; i < count; ++i)
            getPresetCatalogue().getPresetsTree().appendChild (record (i, "Pack " + juce::String (i % 100)), nullptr);
    }

    static juce::ValueTree record (int id, const juce::String& pack)
    {
        juce::ValueTree preset ("Preset");
        preset.setProperty ("name", "Preset " + juce::String (id), nullptr);
        preset.setProperty ("pack", pack, nullptr);
        preset.setProperty ("id", id, nullptr);
        preset.setProperty ("tags", "warm, wide, bass", nullptr);
        preset.setProperty ("producer", "Producer " + juce::String (id % 17), nullptr);
        return preset;
    }
};

/** Offline, with the shared query's toggles as given, a style sheet and a processor. */
struct BrowserBench
{
    BrowserBench (bool useLocal, bool useOnline)
    {
        block_bench::useTemporaryDataFolders();
        ProductConfig::set (ProductConfig::Keys::apiBaseUrl, {});
        juce::LookAndFeel::setDefaultLookAndFeel (&sheet);
        SearchQuery q;
        q.useLocal = useLocal;
        q.useOnline = useOnline;
        shared->getLibraryManager().getApi().setLastQuery (q);
    }

    ~BrowserBench() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    block_bench::QuietStdout quiet;
    StyleSheet sheet;
    std::shared_ptr<MySharedData> shared = getSharedData();
    BenchEffect processor;
};

/** Lets the message thread show the entries that merges added, as it does between
    replies: the result columns show at most 256 a message and post the next part
    after the current one, so each round of a posted marker covers one part. */
void showMergedEntries (int added)
{
    for (int round = 0; round < added / 256 + 2; ++round)
    {
        bool ran = false;
        juce::MessageManager::callAsync ([&ran] { ran = true; });
        waitFor ([&] { return ran; });
    }
}

int entriesIn (SearchLayout& layout, const juce::String& pack)
{
    return layout.getResultsTree().getChildWithName ("packs").getChildWithProperty ("name", pack).getChildWithName ("presets").getNumChildren();
}

void BM_BrowserLocalSearch (benchmark::State& state)
{
    BrowserBench bench (true, false);
    bench.processor.addPresets (10000);
    SearchLayout layout (&bench.processor);
    waitFor ([&] { return ! layout.isSearchingLocally(); });
    double first = 0.0, whole = 0.0, cancel = 0.0;
    int keystrokesDuringAWalk = 0, rounds = 0;

    for (auto _ : state)
    {
        // "Preset 9" matches 1,111 of them, spread over the whole list.
        layout.getSearchBox().setText ("search", juce::sendNotification);
        waitFor ([&] { return ! layout.isSearchingLocally(); });
        auto t0 = nowMs();
        layout.getSearchBox().setText ("Preset 9", juce::sendNotification);
        waitFor ([&] { return entriesIn (layout, "All") > 0; });
        first = nowMs() - t0;
        waitFor ([&] { return ! layout.isSearchingLocally(); });
        whole = nowMs() - t0;

        // A keystroke during a walk over everything: how soon the walk gives way and the
        // new text's one hit (the first preset of the list) shows. Once the walk's first
        // part shows, the records' lock holds the walk where it is until the keystroke
        // has been typed, as a processor adding records would; keystroke_in_walk says
        // how often the walk was still going then.
        layout.getSearchBox().setText ("search", juce::sendNotification);
        waitFor ([&] { return ! layout.isSearchingLocally(); });
        layout.getSearchBox().setText ("Preset", juce::sendNotification);
        waitFor ([&] { return entriesIn (layout, "All") > 0; });

        {
            const juce::ScopedLock held (bench.processor.getPresetCatalogue().getTreeLock());
            keystrokesDuringAWalk += layout.getSearch().isWalking() ? 1 : 0;
            ++rounds;
            t0 = nowMs();
            layout.getSearchBox().setText ("Preset 0", juce::sendNotification);
        }

        waitFor ([&] { return entriesIn (layout, "All") > 0; });
        cancel = nowMs() - t0;
        waitFor ([&] { return ! layout.isSearchingLocally(); });
    }

    state.counters["first_result_ms"] = first;
    state.counters["completion_ms"] = whole;
    state.counters["cancel_ms"] = cancel;
    // 1 when every keystroke came while the walk it ended was still going.
    state.counters["keystroke_in_walk"] = rounds > 0 ? (double) keystrokesDuringAWalk / rounds : 0.0;
}
BENCHMARK (BM_BrowserLocalSearch)->Unit (benchmark::kMillisecond)->Iterations (3);

void BM_BrowserWebMerge (benchmark::State& state)
{
    BrowserBench bench (false, false);
    SearchLayout layout (&bench.processor);
    juce::Array<juce::ValueTree> web;

    // Into packs the results show already, or into ten new ones.
    const auto newPacks = state.range (0) != 0;

    for (int i = 0; i < 500; ++i)
        web.add (BenchEffect::record (100000 + i, (newPacks ? "Web Pack " : "Pack ") + juce::String (i % 10)));

    double ours = 0.0, peer = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        layout.startSearch (true, false);

        {

            for (int i = 0; i < 5000; ++i)
                layout.addPresetResult ("Pack " + juce::String (i % 100), BenchEffect::record (i, "Pack " + juce::String (i % 100)), true);
        }

        juce::ValueTree plain ("presets");

        for (int i = 0; i < 5000; ++i)
            plain.appendChild (BenchEffect::record (i, {}), nullptr);

        // The reply as the web client hands it over: the search's own, its records free to move.
        juce::ValueTree reply ("presets");

        for (const auto& record : web)
            reply.appendChild (record.createCopy(), nullptr);

        showMergedEntries (2 * (5000 + 500));
        state.ResumeTiming();

        // Peer and ours alternate within the round; each keeps its best.
        auto t0 = block_bench::threadSeconds();

        for (const auto& record : web)
            plain.appendChild (record.createCopy(), nullptr);

        const auto p = block_bench::threadSeconds() - t0;
        t0 = block_bench::threadSeconds();
        layout.getSearch().takeReplyPresets (std::move (reply));
        const auto o = block_bench::threadSeconds() - t0;
        peer = peer == 0.0 ? p : std::min (peer, p);
        ours = ours == 0.0 ? o : std::min (ours, o);
    }

    state.counters["ours_ms"] = ours * 1000.0;
    state.counters["append_ms"] = peer * 1000.0;
    state.counters["ratio"] = ours / peer;
}
BENCHMARK (BM_BrowserWebMerge)->Unit (benchmark::kMillisecond)->Iterations (7)->Arg (0)->Arg (1);

juce::String megabyteReply()
{
    juce::StringArray records;
    juce::int64 size = 0;

    for (int i = 0; size < 1024 * 1024; ++i)
    {
        const auto r = "{\"id\":" + juce::String (i) + ",\"name\":\"Preset " + juce::String (i) + "\",\"pack\":\"Pack " + juce::String (i % 50)
                       + "\",\"producer\":\"Producer " + juce::String (i % 17) + "\",\"tags\":\"warm, wide, bass, evolving\","
                       + "\"download_link\":\"https://example.com/API/Media/presets/" + juce::String (i) + ".fx\",\"downloads\":" + juce::String (i * 7) + "}";
        size += r.length() + 1;
        records.add (r);
    }

    return "{\"presets\":[" + records.joinIntoString (",") + "],\"pagination\":{\"page\":1,\"pages\":1}}";
}

void BM_BrowserReplyParseAndMerge (benchmark::State& state)
{
    BrowserBench bench (false, false);
    SearchLayout layout (&bench.processor);
    const auto text = megabyteReply();
    double ours = 0.0, peer = 0.0, reading = 0.0;
    int merged = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        showMergedEntries (2 * merged);
        layout.startSearch (true, false);
        state.ResumeTiming();

        auto t0 = block_bench::threadSeconds();
        const auto parsed = juce::JSON::parse (text);
        const auto p = block_bench::threadSeconds() - t0;
        benchmark::DoNotOptimize (parsed);

        t0 = block_bench::threadSeconds();
        juce::ValueTree reply ("response");
        JsonToJuceReader reader;
        reader.parse (text, reply);
        const auto r = block_bench::threadSeconds() - t0;

        layout.getSearch().takeReplyPresets (reply.getChildWithName ("presets"));

        const auto o = block_bench::threadSeconds() - t0;
        merged = entriesIn (layout, "All");
        peer = peer == 0.0 ? p : std::min (peer, p);
        ours = ours == 0.0 ? o : std::min (ours, o);
        reading = reading == 0.0 ? r : std::min (reading, r);
    }

    state.counters["ours_ms"] = ours * 1000.0;
    state.counters["reader_ms"] = reading * 1000.0;
    state.counters["json_parse_ms"] = peer * 1000.0;
    state.counters["ratio"] = ours / peer;
    state.counters["bytes"] = (double) text.getNumBytesAsUTF8();
}
BENCHMARK (BM_BrowserReplyParseAndMerge)->Unit (benchmark::kMillisecond)->Iterations (7);
} // namespace
