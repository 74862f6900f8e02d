#include "BlockBenchSupport.h"

#include "toplevel/BrindlexProcessor.h"
#include "ui/editor/AP_Editor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <sstream>

// The editor shell painted whole beside the framework's generic editor of the same
// processor at the same size: with the sheen image reused (the usual repaint) and
// rebuilt (after a resize or a move of the window).
namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

void paintWhole (juce::Component& c, juce::Image& target)
{
    juce::Graphics g (target);
    c.paintEntireComponent (g, true);
}

void BM_EditorShellPaint (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    const auto width = (int) state.range (0);
    const bool rebuildSheen = state.range (1) != 0;

    BrindlexProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> made (processor.createEditor());
    auto* shell = dynamic_cast<AP_Editor*> (made.get());

    if (shell == nullptr)
    {
        state.SkipWithError ("the processor made no shell");
        return;
    }

    shell->setSize (width, 10); // the height follows the width
    juce::GenericAudioProcessorEditor generic (processor);
    generic.setSize (shell->getWidth(), shell->getHeight());

    juce::Image ours (juce::Image::ARGB, shell->getWidth(), shell->getHeight(), true);
    juce::Image peers (juce::Image::ARGB, shell->getWidth(), shell->getHeight(), true);
    paintWhole (*shell, ours); // the first paint builds the sheen

    double ourSeconds = 0.0, peerSeconds = 0.0;

    for (auto _ : state)
    {
        if (rebuildSheen)
            shell->bar.sheenDirty = true;

        const auto t0 = threadSeconds();
        paintWhole (*shell, ours);
        const auto t1 = threadSeconds();
        paintWhole (generic, peers);
        const auto t2 = threadSeconds();
        ourSeconds += t1 - t0;
        peerSeconds += t2 - t1;
    }

    const auto n = (double) state.iterations();
    state.counters["ms"] = ourSeconds * 1.0e3 / n;
    state.counters["GenericEditor_ms"] = peerSeconds * 1.0e3 / n;
    state.counters["ratio_to_GenericEditor"] = ourSeconds / peerSeconds;
    state.counters["height"] = shell->getHeight();
    state.SetLabel (rebuildSheen ? "sheen rebuilt each paint" : "sheen reused");

    processor.editorBeingDeleted (made.get());
}
BENCHMARK (BM_EditorShellPaint)->Args ({ 808, 0 })->Args ({ 808, 1 })->Args ({ 2020, 0 })->Args ({ 2020, 1 })->Unit (benchmark::kMillisecond);
} // namespace
