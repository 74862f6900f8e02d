#include "BlockBenchSupport.h"

#include "base/SharedConstants.h"
#include "library/LibraryManager.h"
#include "online/JsonToJuceReader.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <thread>

// The content library beside the framework's bare means: saving and loading its
// files against writing and reading the same trees with writeToStream and
// readFromStream, and a scan of WAV files against a plain directory walk that
// opens a reader for each. A probe thread reports the longest wait for the
// library's lock meanwhile.
namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

/** Measures, on a thread of its own, the longest time taken to enter a lock. */
class LockProbe
{
public:
    explicit LockProbe (juce::CriticalSection& l) : lock (l), thread ([this] { run(); }) {}

    ~LockProbe()
    {
        stop = true;
        thread.join();
    }

    double longestMs() const { return longest.load(); }

private:
    void run()
    {
        while (! stop)
        {
            const auto start = nowMs();
            {
                const juce::ScopedLock sl (lock);
            }
            const auto waited = nowMs() - start;

            if (waited > longest.load())
                longest = waited;

            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    }

    juce::CriticalSection& lock;
    std::atomic<bool> stop { false };
    std::atomic<double> longest { 0.0 };
    std::thread thread;
};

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

/** 10,000 samples, 5,000 presets of one plug-in and 500 packs, saved as the library's files. */
void writeLargeLibrary()
{
    LibraryManager library;
    waitFor ([&] { return library.isLoaded() && ! library.isScanning(); });

    for (int i = 0; i < 10000; ++i)
    {
        juce::ValueTree sample ("sample");
        sample.setProperty ("id", i + 1, nullptr);
        sample.setProperty ("name", "Sample " + juce::String (i), nullptr);
        sample.setProperty ("download_link", "https://example.com/API/Media/1/sample_" + juce::String (i) + ".wav", nullptr);
        sample.setProperty ("bpm", 120, nullptr);
        library.addOrUpdateSample (sample);
    }

    {
        const juce::ScopedLock sl (library.getLock());
        auto list = library.getPackList ("Brindlex");

        for (int i = 0; i < 5000; ++i)
        {
            juce::ValueTree preset ("Preset");
            preset.setProperty ("name", "Preset " + juce::String (i), nullptr);
            preset.setProperty ("pack", "Pack " + juce::String (i % 500), nullptr);
            preset.setProperty ("product_version", "9.33", nullptr);
            list.appendChild (preset, nullptr);
        }
    }

    for (int i = 0; i < 500; ++i)
    {
        juce::ValueTree record ("response");
        record.setProperty ("id", i + 1, nullptr);
        record.setProperty ("name", "Pack " + juce::String (i), nullptr);
        juce::ValueTree names ("presets");

        for (int p = 0; p < 10; ++p)
            names.setProperty ("p" + juce::String (p), "Preset " + juce::String (i + 500 * p), nullptr);

        record.appendChild (names, nullptr);
        library.storePackInfo ("Brindlex", record);
    }
}

void BM_LibraryFilesSaveAndLoad (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    SharedConstants::libraryFolder().deleteRecursively();
    writeLargeLibrary();

    const auto& names = LibraryManager::categoryNames();
    const auto peerFolder = SharedConstants::userDataFolder().getChildFile ("PeerFiles");
    peerFolder.createDirectory();
    double ours = 0.0, peer = 0.0, longestLock = 0.0;

    for (auto _ : state)
    {
        // Ours: the library reads its files on its reader thread and writes them when it goes.
        auto t0 = nowMs();
        juce::ValueTree snapshot;

        {
            LibraryManager library;
            LockProbe probe (library.getLock());
            waitFor ([&] { return library.isLoaded(); });
            longestLock = std::max (longestLock, probe.longestMs());
            const auto t1 = nowMs();
            snapshot = library.createSnapshot();
            t0 += nowMs() - t1; // the copy for the peer is not the library's work
        }

        ours += nowMs() - t0;

        // The peer: the same five trees, read and written with the framework's bare calls.
        t0 = nowMs();

        for (int i = 0; i < 5; ++i)
        {
            const auto file = SharedConstants::libraryFolder().getChildFile (names[i]);
            juce::FileInputStream fileStream (file);
            juce::BufferedInputStream in (fileStream, 65536);
            const auto tree = juce::ValueTree::readFromStream (in);
            benchmark::DoNotOptimize (tree);

            juce::FileOutputStream out (peerFolder.getChildFile (names[i]), 16384);
            out.setPosition (0);
            out.truncate();
            snapshot.getChildWithName (names[i]).writeToStream (out);
        }

        peer += nowMs() - t0;
    }

    const auto n = (double) state.iterations();
    state.counters["ms"] = ours / n;
    state.counters["peer_ms"] = peer / n;
    state.counters["ratio_to_peer"] = ours / peer;
    state.counters["longest_lock_ms"] = longestLock;
}

void BM_LibraryScanOfTwoThousandWavs (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    const auto folder = SharedConstants::userDataFolder().getChildFile ("ScanBench");

    if (! folder.isDirectory())
    {
        juce::WavAudioFormat wav;
        juce::AudioBuffer<float> block (1, 80);
        block.clear();

        for (int i = 0; i < 2000; ++i)
        {
            const auto file = folder.getChildFile (juce::String (i % 40) + "/hit " + juce::String (i) + ".wav");
            file.getParentDirectory().createDirectory();
            std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 8000.0, 1, 16, {}, 0));
            stream.release();
            writer->writeFromAudioSampleBuffer (block, 0, 80);
        }
    }

    double ours = 0.0, peer = 0.0, longestLock = 0.0;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (auto _ : state)
    {
        {
            SharedConstants::libraryFolder().deleteRecursively();
            LibraryManager library;
            waitFor ([&] { return library.isLoaded() && ! library.isScanning(); });
            LockProbe probe (library.getLock());
            const auto t0 = nowMs();
            library.startAudioScan (folder);
            waitFor ([&] { return ! library.isScanning(); });
            ours += nowMs() - t0;
            longestLock = std::max (longestLock, probe.longestMs());
        }

        const auto t0 = nowMs();
        int found = 0;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, formats.getWildcardForAllFormats(), juce::File::findFiles))
        {
            const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (entry.getFile()));
            found += reader != nullptr && reader->lengthInSamples / reader->sampleRate < 60.0 ? 1 : 0;
        }

        benchmark::DoNotOptimize (found);
        peer += nowMs() - t0;
    }

    const auto n = (double) state.iterations();
    state.counters["ms"] = ours / n;
    state.counters["peer_ms"] = peer / n;
    state.counters["ratio_to_peer"] = ours / peer;
    state.counters["longest_lock_ms"] = longestLock;
}
/** A pack record listing n preset names, as the web reader makes it of a reply. */
juce::ValueTree packRecord (int id, int n)
{
    juce::MemoryOutputStream json;
    json << "{\"id\": " << id << ", \"name\": \"Pack " << id << "\", \"presets\": [";

    for (int i = 0; i < n; ++i)
        json << (i > 0 ? "," : "") << "\"Preset " << i << "\"";

    json << "]}";
    return JsonToJuceReader().read (json.toString(), "response");
}

// Merging a pack record of n names, at 1, 10, 100 and 1000 times the size: the time
// grows with n (the fitted complexity is printed), and the longest wait of another
// thread for the library's lock meanwhile is reported.
void BM_PackRecordMerge (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    const auto n = (int) state.range (0);
    LibraryManager library;
    waitFor ([&] { return library.isLoaded() && ! library.isScanning(); });

    const auto record = packRecord (1, n);
    LockProbe probe (library.getLock());

    for (auto _ : state)
    {
        // A pack not yet known each time: every name becomes a preset entry.
        state.PauseTiming();

        {
            const juce::ScopedLock sl (library.getLock());
            auto entry = library.getOrCreatePack ("Brindlex", "Pack 1");
            entry.getParent().removeChild (entry, nullptr);
        }

        state.ResumeTiming();
        library.storePackInfo ("Brindlex", record);
    }

    state.SetComplexityN (n);
    state.counters["ns_per_name"] = benchmark::Counter ((double) n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["longest_lock_wait_ms"] = probe.longestMs();
}

} // namespace

BENCHMARK (BM_LibraryFilesSaveAndLoad)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
BENCHMARK (BM_LibraryScanOfTwoThousandWavs)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
// Long enough that the largest size runs many times: its first merge alone grows the
// allocator's pools and would read as a cost per name several times the others'.
BENCHMARK (BM_PackRecordMerge)->Arg (64)->Arg (640)->Arg (6400)->Arg (64000)->Unit (benchmark::kMicrosecond)->UseRealTime()->MinTime (3.0)->Complexity (benchmark::oN);
