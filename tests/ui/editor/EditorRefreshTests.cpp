/*
 * Checks that displays hold on to the shared refresh clock only while they are on screen, and that
 * they pick up changes through it. Each editor or display is created unseen, shown, hidden and
 * taken off the desktop, with the clock's client count checked along the way. The second test also
 * gives each display a change beforehand, to tell a refresh by the clock from a reaction that
 * happens anyway. As the clock is shared, a client left behind by one step would spoil the next.
 */
#include "ui/controls/ControlTestSupport.h"
#include "ModulationUITestSupport.h"

#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "effects/spectral/AudioVisualAP.h"
#include "parameters/MySharedData.h"
#include "toplevel/BrindlexProcessor.h"
#include "ui/editor/AP_Editor.h"
#include "ui/editor/AP_Layout.h"
#include "ui/editor/BrindlexUI.h"
#include "ui/editor/MetaModPanel.h"
#include "ui/editor/MetronomeWidget.h"
#include "ui/editor/ModRow.h"
#include "ui/editor/NotificationScreen.h"
#include "ui/effects/AudioVisualUI.h"
#include "ui/foundation/RefreshClock.h"

#include <gtest/gtest.h>

namespace editor_refresh_tests
{
namespace
{
/** A window taken off the desktop is noticed at the clock's next frame, the rest at once. */
void expectStopped (const RefreshClock& clock)
{
    testing_support::runMessageLoopUntil ([&] { return clock.getNumClients() == 0; });
    EXPECT_EQ (clock.getNumClients(), 0);
    EXPECT_FALSE (clock.isRunning());
}

/** A processor whose saving the test switches. */
struct SavingProcessor : public testing_support::ModUIProcessor
{
    bool isSaving() override { return saving; }
    bool saving = false;
};
} // namespace

TEST (EditorRefresh, EditorsRunTheClockOnlyWhileShowingAndTheirDisplaysRepaintOnIt)
{
    const testing_support::ScopedTempDataFolder dataFolder;
    testing_support::ScopedDefaultStyleSheet styleSheet;
    // JUCE hands every SharedResourcePointer of a type the same object, so this is the clock the
    // displays register with. Holding it here also keeps it alive when they have all gone.
    const juce::SharedResourcePointer<RefreshClock> clock;
    ASSERT_EQ (clock->getNumClients(), 0);

    std::unique_ptr<juce::AudioProcessor> top (createPluginFilter());
    ASSERT_NE (dynamic_cast<BrindlexProcessor*> (top.get()), nullptr);
    top->setPlayConfigDetails (2, 2, 48000.0, 512);
    top->prepareToPlay (48000.0, 512);
    dynamic_cast<InternalPlugin&> (*top).waitForLoader (testing_support::patientWaitMs);
    AudioVisualAP analyser;

    for (auto* processor : { top.get(), static_cast<juce::AudioProcessor*> (&analyser) })
    {
        SCOPED_TRACE (processor->getName());
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        ASSERT_NE (editor, nullptr);
        // Creating an editor is not enough to join the clock; that has to wait until it is
        // showing.
        expectStopped (*clock);

        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        EXPECT_GT (clock->getNumClients(), 0);
        EXPECT_TRUE (clock->isRunning());

        // The analyser's spectrum is drawn by its panel, which only the clock repaints.
        if (processor == &analyser)
        {
            auto* shell = dynamic_cast<AP_Editor*> (editor.get());
            ASSERT_NE (shell, nullptr);
            auto* panel = dynamic_cast<AudioVisualUI*> (shell->bar.getPanel());
            ASSERT_NE (panel, nullptr);
            panel->getViewSelector().setSelectedId (2, juce::sendNotificationSync);
            // Counted from after the view change. Five more paints are required, so a single
            // repaint caused by the change itself cannot pass for a running clock: from 3, the
            // count has to reach 8.
            const int start = panel->getNumPaints();
            EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return panel->getNumPaints() >= start + 5; }))
                << panel->getNumPaints() - start << " paints";
        }

        editor->setVisible (false);
        expectStopped (*clock);

        // Showing the same editor again must bring it back to the clock, so hiding is not a
        // one-way step.
        editor->setVisible (true);
        EXPECT_GT (clock->getNumClients(), 0);

        processor->editorBeingDeleted (editor.get());
        // The editor still exists and is still flagged visible here, so leaving the desktop alone
        // has to release the clock. Deleting it afterwards must not change the count again.
        editor->removeFromDesktop();
        expectStopped (*clock);
        editor.reset();
        expectStopped (*clock);
    }

    analyser.stopWorkerThreads();
}

TEST (EditorRefresh, TheFramesLiveDisplaysFollowTheClockOnlyWhileShowing)
{
    const testing_support::ScopedTempDataFolder dataFolder;
    testing_support::ScopedDefaultStyleSheet styleSheet;
    const juce::SharedResourcePointer<RefreshClock> clock;
    ASSERT_EQ (clock->getNumClients(), 0);

    std::unique_ptr<juce::AudioProcessor> top (createPluginFilter());
    auto* brindlex = dynamic_cast<BrindlexProcessor*> (top.get());
    ASSERT_NE (brindlex, nullptr);
    top->setPlayConfigDetails (2, 2, 48000.0, 512);
    top->prepareToPlay (48000.0, 512);
    dynamic_cast<InternalPlugin&> (*top).waitForLoader (testing_support::patientWaitMs);
    SavingProcessor processor;
    auto& playHead = getSharedData()->playHead;
    // The play head belongs to the shared data and outlives this test, so its tempo is noted here
    // and put back at the end; 120 serves if it reports none.
    const auto savedBpm = playHead.getPosition()->getBpm().orFallback (120.0);
    int sheenBuilds = 0;

    // Each display is given a change that only its refresh picks up, then shown, hidden and closed.
    const struct
    {
        const char* name;
        std::function<std::unique_ptr<juce::Component>()> make;
        // Makes the change on the hidden display or on the data it shows; followed then tells
        // whether the display has caught up with it.
        std::function<void (juce::Component&)> change;
        std::function<bool (juce::Component&)> followed;
        bool heardOtherwise = false; // the change is also announced, so a hidden display may follow it too
    } rows[] = {
        { "tempo widget", [] { return std::make_unique<MetronomeWidget>(); },
          [&] (juce::Component&) { playHead.setBpm (97.0f); },
          [] (juce::Component& c) { return dynamic_cast<MetronomeWidget&> (c).getTempoLabel().getText() == "97"; } },
        { "saving overlay", [&] { return std::make_unique<NotificationScreen> (&processor); },
          [&] (juce::Component&) { processor.saving = true; },
          [] (juce::Component& c) { return c.isVisible(); } },
        { "modulation row", [&] { return std::make_unique<ModRow> (&processor); },
          [&] (juce::Component&) { processor.addMetaModulator(); },
          [&] (juce::Component& c) { return dynamic_cast<ModRow&> (c).getMetaPanel().getNumKnobs() == processor.getMetaModulators().size(); },
          true },
        { "main panel", [&] { return std::make_unique<BrindlexUI> (brindlex); },
          [] (juce::Component& c) { auto& e = dynamic_cast<BrindlexUI&> (c).getPointEditor (3); e.setSize (e.getWidth(), e.getHeight() + 40); },
          [] (juce::Component& c)
          {
              // Point editor 3 was made 40 px taller. The panel has caught up when editor 4 starts
              // at its new bottom edge and the content is again exactly as high as the bottom of
              // editor 7.
              auto& ui = dynamic_cast<BrindlexUI&> (c);
              return ui.getPointEditor (7).getBottom() == ui.getPointsContent().getHeight() && ui.getPointEditor (4).getY() == ui.getPointEditor (3).getBottom();
          } },
        { "editor frame", [&] { return std::make_unique<AP_Layout> (processor.createUI(), &processor); },
          [&] (juce::Component& c)
          {
              // The count is taken just before the window moves from (40, 40) to (90, 70), so
              // builds from creating the frame are not mistaken for an answer to the move.
              sheenBuilds = dynamic_cast<AP_Layout&> (c).getSheenBuilds();
              c.getTopLevelComponent()->setTopLeftPosition (90, 70);
          },
          [&] (juce::Component& c) { return dynamic_cast<AP_Layout&> (c).getSheenBuilds() > sheenBuilds; } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The flag outlasts a row, so it is cleared before a display is made; the overlay's change
        // is then a real one.
        processor.saving = false;
        auto display = row.make();
        juce::Component window;
        // At least 10 px each way, so that a display without a size of its own still gets a usable
        // window.
        window.setBounds (40, 40, juce::jmax (display->getWidth(), 10), juce::jmax (display->getHeight(), 10));
        window.addChildComponent (*display);
        display->setVisible (dynamic_cast<NotificationScreen*> (display.get()) == nullptr); // the overlay shows itself
        testing_support::deliverPostedMessages(); // what the display does at once is done

        // Not shown yet, it leaves the change alone; shown, it picks it up.
        row.change (*display);
        // Long enough for several refreshes, had the display been on the clock while hidden. The
        // row marked heardOtherwise is let off the check that follows, but not the one on the
        // clock.
        testing_support::runMessageLoopFor (300);
        EXPECT_TRUE (row.heardOtherwise || ! row.followed (*display));
        expectStopped (*clock);

        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
        EXPECT_GT (clock->getNumClients(), 0);
        // The change was made before showing and is not repeated, so the display has to find it by
        // itself once it is on the clock.
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return row.followed (*display); }));

        window.setVisible (false);
        expectStopped (*clock);
        window.setVisible (true);
        EXPECT_GT (clock->getNumClients(), 0);
        // Taken off the desktop while still visible, unlike the hiding above, so both ways of
        // leaving the screen are covered.
        window.removeFromDesktop();
        expectStopped (*clock);
    }

    playHead.setBpm ((float) savedBpm);
}

} // namespace editor_refresh_tests
