/*
 * Builds the bit crusher through the factory, opens its panel and checks that it has as many knobs
 * as the effect has parameters and that visible children lie inside its bounds. The laid-out panel
 * is then drawn onto a snapshot sheet, which must end up as a file.
 */
#include "effects/EffectFactory.h"
#include "ui/effects/BitCrusherUI.h"
#include "effects/drive/BitCrusherProcessor.h"
#include "support/Snapshots.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

namespace drive_panel_tests
{
namespace
{
class DrivePanels : public testing_support::TempDataFolderTest
{
};

// Fuzzwhorl and Zestora have panels of their own (tests/ui/effects/EffectPanelTests.cpp).
TEST_F (DrivePanels, TheBitCrusherShowsItsControlsInsideItself)
{
    snapshots::Sheet sheet ("Drive effect panels", 1, 900, 420);

    for (const int id : { BitCrusherProcessor::effectTypeId })
    {
        auto effect = createInternalPlugin (id);
        ASSERT_NE (effect, nullptr);
        // Owned here and declared after the effect, so the panel is destroyed before the effect
        // that made it.
        std::unique_ptr<juce::Component> ui (effect->createUI());
        auto* panel = dynamic_cast<BitCrusherUI*> (ui.get());
        ASSERT_NE (panel, nullptr) << effect->getName();
        EXPECT_EQ (panel->getKnobs().size(), effect->getParameters().size());
        panel->resized();

        for (auto* child : panel->getChildren())
        {
            if (child->isVisible())
            {
                EXPECT_TRUE (panel->getLocalBounds().contains (child->getBounds())) << effect->getName() << " " << child->getName();
            }
        }

        sheet.add (effect->getName(), *panel);
    }

    EXPECT_TRUE (sheet.save ("drive-panels").existsAsFile());
}
} // namespace

} // namespace drive_panel_tests
