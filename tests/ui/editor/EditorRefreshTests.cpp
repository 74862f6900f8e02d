#include "ui/controls/ControlTestSupport.h"

#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "effects/spectral/AudioVisualAP.h"
#include "toplevel/BrindlexProcessor.h"
#include "ui/editor/AP_Editor.h"
#include "ui/effects/AudioVisualUI.h"
#include "ui/foundation/RefreshClock.h"

#include <gtest/gtest.h>

namespace
{
/** A window taken off the desktop is noticed at the clock's next frame, the rest at once. */
void expectStopped (const RefreshClock& clock)
{
    testing_support::runMessageLoopUntil ([&] { return clock.getNumClients() == 0; });
    EXPECT_EQ (clock.getNumClients(), 0);
    EXPECT_FALSE (clock.isRunning());
}
} // namespace

TEST (EditorRefresh, EditorsRunTheClockOnlyWhileShowingAndTheirDisplaysRepaintOnIt)
{
    const testing_support::ScopedTempDataFolder dataFolder;
    testing_support::ScopedDefaultStyleSheet styleSheet;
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
            const int start = panel->getNumPaints();
            EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return panel->getNumPaints() >= start + 5; }))
                << panel->getNumPaints() - start << " paints";
        }

        editor->setVisible (false);
        expectStopped (*clock);

        editor->setVisible (true);
        EXPECT_GT (clock->getNumClients(), 0);

        processor->editorBeingDeleted (editor.get());
        editor->removeFromDesktop();
        expectStopped (*clock);
        editor.reset();
        expectStopped (*clock);
    }

    analyser.stopWorkerThreads();
}
