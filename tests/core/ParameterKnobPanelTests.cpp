/*
 * Checks that the knobs of a ParameterKnobPanel can be told apart by their captions. The first
 * test builds a real panel for each effect the factory returns and looks for repeats; the second
 * feeds name pairs straight to captionsFor() and compares the outcome with a table.
 */
#include "effects/EffectFactory.h"
#include "ui/controls/ParameterKnobPanel.h"

#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace parameter_knob_panel_tests
{
namespace
{
class ParameterKnobPanels : public testing_support::TempDataFolderTest
{
};

TEST_F (ParameterKnobPanels, NoTwoKnobsOfAnEffectReadTheSameCaption)
{
    int panels = 0;

    // Ids without an effect give null and are passed over. The count of panels checked at the end
    // stops the test from passing when hardly any effect was created.
    for (int id = 0; id < 100; ++id)
    {
        auto effect = createInternalPlugin (id);

        if (effect == nullptr)
            continue;

        // Every effect, also one with an editor of its own: any of them may be shown this way.
        auto panel = std::make_unique<ParameterKnobPanel> (*effect);
        ++panels;
        juce::StringArray seen;

        for (int i = 0; i < panel->getNumKnobs(); ++i)
        {
            const auto caption = panel->getKnob (i)->getName();
            EXPECT_FALSE (seen.contains (caption)) << effect->getName() << ": \"" << caption << "\" again at knob " << i;
            EXPECT_FALSE (caption.contains ("intPlug")) << effect->getName() << " " << i;
            seen.add (caption);
        }

        effect->stopWorkerThreads();
    }

    EXPECT_GT (panels, 5);
}

TEST (ParameterKnobPanelCaptions, ClashesFallBackToTheRegisteredNameThenToANumber)
{
    struct Case
    {
        const char* why;
        // Each pair is the display name, then the registered name. In the second case "Mix" is
        // already taken, so the other knob becomes "Filter Mix"; three times "Decay" leaves no
        // free name and is numbered from 2.
        std::vector<std::pair<juce::String, juce::String>> names;
        juce::StringArray expected;
    };

    const Case cases[] = {
        { "distinct display names stay", { { "Mix", "Mix" }, { "Freq", "Filter Freq" } }, { "Mix", "Freq" } },
        { "a clash takes the registered name", { { "Mix", "Mix" }, { "Mix", "Filter Mix" } }, { "Mix", "Filter Mix" } },
        { "no registered name to fall back on", { { "Decay", "Decay" }, { "Decay", "Decay" }, { "Decay", "" } }, { "Decay", "Decay 2", "Decay 3" } },
        { "the enable switch reads as a word", { { "Filter intPlugEnabled", "Filter intPlugEnabled" } }, { "Filter Enabled" } },
    };

    for (const auto& c : cases)
    {
        juce::Array<std::pair<juce::String, juce::String>> names;

        for (const auto& n : c.names)
            names.add (n);

        EXPECT_EQ (ParameterKnobPanel::captionsFor (names), c.expected) << c.why;
    }
}
} // namespace

} // namespace parameter_knob_panel_tests
