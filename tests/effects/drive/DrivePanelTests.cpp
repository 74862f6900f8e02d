#include "effects/EffectFactory.h"
#include "ui/controls/ParameterKnobPanel.h"
#include "effects/drive/BitCrusherProcessor.h"
#include "support/Snapshots.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

namespace
{
class DrivePanels : public testing_support::TempDataFolderTest
{
};

// Fuzzwhorl and Zestora have panels of their own (tests/ui/effects/EffectPanelTests.cpp).
TEST_F (DrivePanels, TheBitCrusherShowsOneKnobPerParameterInsideItself)
{
    snapshots::Sheet sheet ("Drive effect panels", 1, 900, 420);

    for (const int id : { BitCrusherProcessor::effectTypeId })
    {
        auto effect = createInternalPlugin (id);
        ASSERT_NE (effect, nullptr);
        std::unique_ptr<juce::Component> ui (effect->createUI());
        auto* panel = dynamic_cast<ParameterKnobPanel*> (ui.get());
        ASSERT_NE (panel, nullptr) << effect->getName();
        EXPECT_EQ (panel->getNumKnobs(), effect->getParameters().size());
        panel->resized();

        for (int i = 0; i < panel->getNumKnobs(); ++i)
            EXPECT_TRUE (panel->getLocalBounds().contains (panel->getKnob (i)->getBounds())) << effect->getName() << " " << i;

        sheet.add (effect->getName(), *panel);
    }

    EXPECT_TRUE (sheet.save ("drive-panels").existsAsFile());
}
} // namespace
