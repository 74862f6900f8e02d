#include "base/TreeStreams.h"
#include "online/JsonToJuceReader.h"

#include <benchmark/benchmark.h>

// The readers of outside input at 1, 10, 100 and 1000 times a size: a web reply
// holding an array of n numbers converted into a tree, and a tree file of n
// entries read back. The time grows with n (the fitted complexity is printed);
// ns_per_element stays about the same from the smallest to the largest.
namespace
{
juce::String numbersReply (int n)
{
    juce::MemoryOutputStream json;
    json << "{\"values\": [";

    for (int i = 0; i < n; ++i)
        json << (i > 0 ? "," : "") << i;

    json << "]}";
    return json.toString();
}

void perElement (benchmark::State& state, int n)
{
    state.SetComplexityN (n);
    state.counters["ns_per_element"] = benchmark::Counter ((double) n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReplyArrayConversion (benchmark::State& state)
{
    const auto n = (int) state.range (0);
    const auto text = numbersReply (n);

    // The names "0", "1", ... are made once per process; the first conversion of a
    // longer array than any before pays for its new ones.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    benchmark::DoNotOptimize (JsonToJuceReader().read (text, "response"));
    state.counters["first_conversion_ms"] = juce::Time::getMillisecondCounterHiRes() - start;

    for (auto _ : state)
        benchmark::DoNotOptimize (JsonToJuceReader().read (text, "response"));

    perElement (state, n);
}

void BM_TreeFileRead (benchmark::State& state)
{
    const auto n = (int) state.range (0);
    juce::ValueTree samples ("Samples");

    for (int i = 0; i < n; ++i)
    {
        juce::ValueTree sample ("Sample");
        sample.setProperty ("path", "/samples/" + juce::String (i) + ".wav", nullptr);
        sample.setProperty ("length", 1.5, nullptr);
        samples.appendChild (sample, nullptr);
    }

    juce::MemoryOutputStream out;
    samples.writeToStream (out);

    for (auto _ : state)
        benchmark::DoNotOptimize (TreeStreams::readTree (out.getData(), out.getDataSize()));

    perElement (state, n);
}
} // namespace

BENCHMARK (BM_ReplyArrayConversion)->Arg (64)->Arg (640)->Arg (6400)->Arg (64000)->Unit (benchmark::kMicrosecond)->Complexity (benchmark::oN);
BENCHMARK (BM_TreeFileRead)->Arg (64)->Arg (640)->Arg (6400)->Arg (64000)->Unit (benchmark::kMicrosecond)->Complexity (benchmark::oN);
