#include "BlockBenchSupport.h"

#include "base/ProductConfig.h"
#include "parameters/MySharedData.h"
#include "ui/browser/PackColumn.h"
#include "ui/browser/PresetColumn.h"
#include "ui/foundation/StyleSheet.h"

#include <benchmark/benchmark.h>

#include <vector>

// The browser's result columns: showing a list of 2,000 presets as rows, adding
// 5,000 rows one at a time, and the layout and paint of the part that shows, each
// beside juce::ListBox doing the same with the same row painter (the ratio is ours
// over the list box's); and one frame of the pack tiles' grow animation with 100 tiles.
namespace
{
constexpr int numRows = 2000;
constexpr int viewWidth = 320, viewHeight = 540;

double nowNs() { return juce::Time::getMillisecondCounterHiRes() * 1.0e6; }

/** Our time and the list box's over n rounds, and their ratio. */
void reportAgainstListBox (benchmark::State& state, double oursNs, double peerNs, int n)
{
    state.counters["ours_ms"] = oursNs / n / 1.0e6;
    state.counters["listbox_ms"] = peerNs / n / 1.0e6;
    state.counters["ratio"] = oursNs / juce::jmax (1.0, peerNs);
}

juce::ValueTree makeList (int count)
{
    juce::ValueTree list ("presets");

    for (int i = 0; i < count; ++i)
    {
        juce::ValueTree entry ("preset");
        entry.setProperty ("name", "Preset " + juce::String (i), nullptr);
        entry.setProperty ("tags", i % 3 == 0 ? "soft,warm" : "bright", nullptr);
        list.appendChild (entry, nullptr);
    }

    return list;
}

struct ViewBench
{
    ViewBench()
    {
        block_bench::useTemporaryDataFolders();
        ProductConfig::set (ProductConfig::Keys::apiBaseUrl, {});
        juce::LookAndFeel::setDefaultLookAndFeel (&sheet);
    }

    ~ViewBench() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    block_bench::QuietStdout quiet;
    StyleSheet sheet;
    std::shared_ptr<MySharedData> shared = getSharedData();
};

/** The list box's rows, painted by the same painter as the column's rows. */
class RowModel : public juce::ListBoxModel
{
public:
    explicit RowModel (juce::ValueTree l) : list (std::move (l)), painter (list.getChild (0)) {}

    int getNumRows() override { return list.getNumChildren(); }

    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override
    {
        painter.setEntry (list.getChild (row));
        painter.setSelected (selected);
        painter.setSize (width, height);
        painter.paint (g);
    }

private:
    juce::ValueTree list;
    PresetItem painter;
};

/** Layout and paint of what a viewport of the given size shows. */
double paintVisibleNs (juce::Component& c)
{
    const auto start = nowNs();
    c.resized();
    juce::Image image (juce::Image::ARGB, viewWidth, viewHeight, true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return nowNs() - start;
}

void BM_ShowListOf2000Rows (benchmark::State& state)
{
    ViewBench bench;
    const auto list = makeList (numRows);
    double ours = 0.0, peer = 0.0;
    int n = 0;

    // Each side from nothing to its rows made for the list: the list box makes its row
    // components when it is sized, the column when the list arrives, so both are timed
    // from their construction on.
    for (auto _ : state)
    {
        {
            // In a viewport of the list box's size, as the browser shows it: rows are made for what shows.
            auto start = nowNs();
            PresetColumn column;
            juce::Viewport viewport;
            viewport.setViewedComponent (&column, false);
            viewport.setSize (viewWidth, viewHeight);
            column.setSize (viewWidth, 10);
            column.setPresetList (list);
            ours += nowNs() - start;
            viewport.setViewedComponent (nullptr, false);
        }

        {
            RowModel model (list);
            auto start = nowNs();
            juce::ListBox box ("peer");
            box.setRowHeight (PresetItem::rowHeight);
            box.setSize (viewWidth, viewHeight);
            box.setModel (&model);
            box.updateContent();
            peer += nowNs() - start;
            box.setModel (nullptr);
        }

        ++n;
    }

    reportAgainstListBox (state, ours, peer, n);
}
BENCHMARK (BM_ShowListOf2000Rows)->Unit (benchmark::kMillisecond)->Iterations (50);

/** Entries reaching the shown list one at a time, as merges of a long reply add them:
    ours is told of each and lays them out when the merge's message is over (here at
    the end of the round, inside its time), the list box updates its content after each. */
void BM_AddRowsOneAtATime (benchmark::State& state)
{
    ViewBench bench;
    constexpr int count = 5000;
    std::vector<juce::ValueTree> entries;

    for (int i = 0; i < count; ++i)
    {
        juce::ValueTree entry ("preset");
        entry.setProperty ("name", "Preset " + juce::String (i), nullptr);
        entry.setProperty ("tags", i % 3 == 0 ? "soft,warm" : "bright", nullptr);
        entries.push_back (entry);
    }

    double ours = 0.0, peer = 0.0;
    int n = 0;

    for (auto _ : state)
    {
        {
            juce::ValueTree list ("presets");
            PresetColumn column;
            juce::Viewport viewport;
            viewport.setViewedComponent (&column, false);
            viewport.setSize (viewWidth, viewHeight);
            column.setSize (viewWidth, 10);
            column.setPresetList (list);
            const auto start = nowNs();

            for (const auto& entry : entries)
            {
                auto copy = entry.createCopy();
                list.appendChild (copy, nullptr);
                column.addPresetItem (copy);
            }

            column.handleUpdateNowIfNeeded();
            ours += nowNs() - start;
            viewport.setViewedComponent (nullptr, false);
        }

        {
            juce::ValueTree list ("presets");
            RowModel model (list);
            juce::ListBox box ("peer", &model);
            box.setRowHeight (PresetItem::rowHeight);
            box.setSize (viewWidth, viewHeight);
            const auto start = nowNs();

            for (const auto& entry : entries)
            {
                list.appendChild (entry.createCopy(), nullptr);
                box.updateContent();
            }

            peer += nowNs() - start;
            box.setModel (nullptr);
        }

        ++n;
    }

    reportAgainstListBox (state, ours, peer, n);
}
BENCHMARK (BM_AddRowsOneAtATime)->Unit (benchmark::kMillisecond)->Iterations (3);

void BM_LayoutAndPaintVisibleRows (benchmark::State& state)
{
    ViewBench bench;
    const auto list = makeList (numRows);

    PresetColumn column;
    column.setSize (viewWidth, 10);
    column.setPresetList (list);
    juce::Viewport viewport;
    viewport.setScrollBarsShown (true, false);
    viewport.setViewedComponent (&column, false);
    viewport.setSize (viewWidth, viewHeight);

    RowModel model (list);
    juce::ListBox box ("peer", &model);
    box.setRowHeight (PresetItem::rowHeight);
    box.setSize (viewWidth, viewHeight);
    box.updateContent();

    double ours = 0.0, peer = 0.0;
    int n = 0;

    for (auto _ : state)
    {
        const auto y = (n * 997) % (numRows * PresetItem::rowHeight - viewHeight);
        viewport.setViewPosition (0, y);
        box.getVerticalScrollBar().setCurrentRangeStart (y);
        ours += paintVisibleNs (viewport);
        peer += paintVisibleNs (box);
        ++n;
    }

    reportAgainstListBox (state, ours, peer, n);
    viewport.setViewedComponent (nullptr, false);
    box.setModel (nullptr);
}
BENCHMARK (BM_LayoutAndPaintVisibleRows)->Unit (benchmark::kMillisecond)->Iterations (50);

void BM_PackAnimationFrameOf100Tiles (benchmark::State& state)
{
    ViewBench bench;
    juce::ValueTree packs ("packs");

    for (int i = 0; i < 100; ++i)
    {
        juce::ValueTree pack ("pack");
        pack.setProperty ("name", "Pack " + juce::String (i), nullptr);
        pack.setProperty ("id", i + 1, nullptr);
        packs.appendChild (pack, nullptr);
    }

    PackColumn column;
    column.setSize (200, 100);

    while (column.getNumItems() < 100)
    {
        column.growMaxItems();
        column.addPacks (packs);
    }

    double total = 0.0;
    int n = 0;

    for (auto _ : state)
    {
        // A new selection every few frames keeps every frame moving.
        if (n % 8 == 0)
            column.setSelectedPack (packs.getChild ((n / 8) % 100));

        const auto start = nowNs();
        column.animateStep();
        const auto took = nowNs() - start;
        total += took;
        state.SetIterationTime (took / 1.0e9);
        ++n;
    }

    state.counters["frame_ms"] = total / n / 1.0e6;
}
BENCHMARK (BM_PackAnimationFrameOf100Tiles)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (400);
} // namespace
