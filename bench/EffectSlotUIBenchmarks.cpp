/*
 * Two independent benchmarks time user interface construction. The first builds a list of made-up
 * plug-in descriptions once, then makes two menus from it in each iteration and keeps a separate
 * time total for each. The second fills a chain's slots, runs the message loop until the last
 * slot's effect is there, and only then times the building of the components. Its host must be
 * gone before the closing message loop run and the deferred release.
 */
#include "BlockBenchSupport.h"

#include "base/DeferredRelease.h"
#include "hosting/EffectsHost.h"
#include "parameters/MySharedData.h"
#include "ui/editor/PluginMenu.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The slot strips' and rows' plug-in menu over 500 descriptions beside the
// framework's addToMenu alone on the same list in the same iterations, and the
// chain's editor parts for twelve slots holding the gain effect.
namespace
{
using block_bench::threadSeconds;

// The index alone decides each entry, so runs are comparable. With 500 entries and i % 37, makers
// 0 to 18 get 14 plug-ins and makers 19 to 36 get 13.
juce::Array<juce::PluginDescription> makeDescriptions (int count)
{
    juce::Array<juce::PluginDescription> list;

    for (int i = 0; i < count; ++i)
    {
        juce::PluginDescription d;
        d.name = d.descriptiveName = "Plug-in " + juce::String (i);
        d.manufacturerName = "Maker " + juce::String (i % 37);
        d.category = i % 3 == 0 ? "Fx|Delay" : "Fx|Dynamics";
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = "/usr/lib/vst3/Maker" + juce::String (i % 37) + "/Plug" + juce::String (i) + ".vst3";
        d.uniqueId = d.deprecatedUid = 1000 + i;
        list.add (d);
    }

    return list;
}

void BM_PluginMenuOf500 (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    const auto list = makeDescriptions (500);
    double ourSeconds = 0.0, peerSeconds = 0.0;

    for (auto _ : state)
    {
        const auto t0 = threadSeconds();
        {
            // As a strip builds it: from a copy of the shared list.
            const PluginMenu menu (list, nullptr);
            benchmark::DoNotOptimize (menu.getMenu().containsAnyActiveItems());
        }
        // Read after the scope closes, so destroying the menu counts as well as building it; the
        // peer is timed the same way.
        const auto t1 = threadSeconds();
        {
            juce::PopupMenu menu;
            juce::KnownPluginList::addToMenu (menu, list, juce::KnownPluginList::sortByManufacturer);
            benchmark::DoNotOptimize (menu.containsAnyActiveItems());
        }
        const auto t2 = threadSeconds();
        ourSeconds += t1 - t0;
        peerSeconds += t2 - t1;
    }

    const auto n = (double) state.iterations();
    // The benchmark's own time covers both menus of an iteration; only these counters tell them
    // apart.
    state.counters["ms_per_menu"] = ourSeconds * 1.0e3 / n;
    state.counters["addToMenu_ms"] = peerSeconds * 1.0e3 / n;
    state.counters["ratio_to_addToMenu"] = ourSeconds / peerSeconds;
}
BENCHMARK (BM_PluginMenuOf500)->Unit (benchmark::kMillisecond);

void BM_ChainComponentsForTwelveGainSlots (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    juce::PluginDescription gain;

    for (const auto& d : getSharedData()->knownPlugins.getTypes())
        if (d.category == "Native" && d.name == "Gain")
            gain = d;

    {
        EffectsHost host (nullptr);

        for (int i = 0; i < EffectsHost::maxSlots; ++i)
            host.getSlot (i)->setDescription (gain, true);

        // Loading finishes through the message loop, so it is pumped in 10 ms steps, for about 5 s
        // at most.
        for (int tries = 0; tries < 500 && host.getEffect (EffectsHost::maxSlots - 1)->getNativeModule() == nullptr; ++tries)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        for (auto _ : state)
        {
            // The parts die at the end of each iteration, so their destruction is timed too.
            auto parts = host.createComponents();
            benchmark::DoNotOptimize (parts.size());
        }

        state.counters["parts"] = (double) host.createComponents().size();
    }

    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    DeferredRelease::collect();
}
BENCHMARK (BM_ChainComponentsForTwelveGainSlots)->Unit (benchmark::kMillisecond);
} // namespace
