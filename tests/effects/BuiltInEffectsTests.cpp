#include "base/BuiltInEffects.h"
#include "effects/EffectFactory.h"
#include "hosting/EffectsHost.h"
#include "hosting/PluginEffect.h"
#include "hosting/PluginReferencer.h"
#include "parameters/MySharedData.h"
#include "toplevel/BrindlexProcessor.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace built_in_effects_tests
{
// Every entry of the table of built-in effects is a whole effect: it makes its processor,
// the processor shows a panel, and a slot holding it comes back from a saved session
// holding the same effect with the same values.

namespace
{
std::unique_ptr<BrindlexProcessor> makeTopLevel()
{
    auto top = std::make_unique<BrindlexProcessor>();
    top->setUsesDefaultPreset (false);
    top->setEffectsHostMode (true);
    top->waitForLoader (5000);
    return top;
}

/** The first slot's module once it is the effect of id and has taken its saved values. */
InternalPlugin* settledModule (BrindlexProcessor& top, int id)
{
    auto* chain = top.getExistingEffectsHost();
    auto* module = chain != nullptr ? chain->getEffect (0)->getNativeModule() : nullptr;

    if (module == nullptr || module->getUniqueId() != id || module->isLoadInProgress() || top.isBusy() || top.isLoadInProgress())
        return nullptr;

    return module;
}

/** Moves every parameter but the on switch away from where the effect starts, as a user would. */
void moveEveryControl (InternalPlugin& effect)
{
    juce::Random random (effect.getUniqueId());
    const auto& params = effect.getParameters();

    for (int i = 1; i < params.size(); ++i)
    {
        const auto value = params[i]->getNumSteps() == 2 ? (float) (i % 2) : random.nextFloat();

        if (auto* m = dynamic_cast<MidiParam*> (params[i]))
            m->setValueInternal (value, true);
        else
            params[i]->setValueNotifyingHost (value);
    }
}

class BuiltInEffectsTest : public testing_support::TempDataFolderTest
{
};
} // namespace

// A new row that repeats an id or a name would shadow an effect in stored chains or the chooser.
TEST_F (BuiltInEffectsTest, EachIdAndNameStandsOnce)
{
    std::set<int> ids;
    std::set<juce::String> names;

    for (const auto& effect : builtInEffects())
    {
        EXPECT_GT (effect.id, 0) << effect.name;
        EXPECT_TRUE (ids.insert (effect.id).second) << effect.name;
        EXPECT_TRUE (names.insert (effect.name).second) << effect.name;
    }
}

// A window of its own and the slot show the panel; an effect without one falls back to the
// framework's generic editor, which only a row that says so may do.
TEST_F (BuiltInEffectsTest, EveryRowMakesItsPanelOrSaysItHasNone)
{
    for (const auto& entry : builtInEffects())
    {
        SCOPED_TRACE (entry.name);
        const auto effect = createInternalPlugin (entry.id);
        ASSERT_NE (effect, nullptr);
        const std::unique_ptr<juce::Component> panel (effect->createUI());

        if (entry.panel == EffectPanel::own)
            EXPECT_NE (panel, nullptr) << "no panel, and the row does not say it has none";
        else
            EXPECT_EQ (panel, nullptr) << "a panel, and the row says it has none";
    }
}

TEST_F (BuiltInEffectsTest, EveryEntryMakesItsEffectAndPanelAndComesBackFromASavedSession)
{
    for (const auto& entry : builtInEffects())
    {
        SCOPED_TRACE (entry.name);

        // Made alone, with its panel, as a window of its own shows it.
        if (auto effect = createInternalPlugin (entry.id); effect != nullptr && effect->getUniqueId() == entry.id)
        {
            const std::unique_ptr<juce::AudioProcessorEditor> editor (effect->createEditor());
            ASSERT_NE (editor, nullptr);
            EXPECT_FALSE (editor->getLocalBounds().isEmpty());
        }
        else
        {
            FAIL() << "the factory made no effect of id " << entry.id << ", or another";
        }

        // In a slot, as the chooser puts it there.
        auto original = makeTopLevel();
        original->getExistingEffectsHost()->getSlot (0)->setDescription (describeBuiltInEffect (entry), true);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return settledModule (*original, entry.id) != nullptr; }, 8000));
        auto* before = settledModule (*original, entry.id);
        moveEveryControl (*before);
        testing_support::runMessageLoopFor (testing_support::handOffWaitMs); // as a session is, before it is saved
        juce::MemoryBlock blob;
        original->getStateInformation (blob);

        auto copy = makeTopLevel();
        copy->setStateInformation (blob.getData(), (int) blob.getSize());
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return settledModule (*copy, entry.id) != nullptr; }, 8000))
            << "the slot came back without its effect";
        auto* after = settledModule (*copy, entry.id);

        ASSERT_EQ (before->getParameters().size(), after->getParameters().size());
        int different = 0;

        for (int i = 0; i < before->getParameters().size(); ++i)
        {
            const auto* was = before->getParameters()[i];
            const auto* is = after->getParameters()[i];

            if (std::abs (was->getValue() - is->getValue()) > 1.0e-6f && ++different <= 4)
                ADD_FAILURE() << was->getName (100) << " was " << was->getCurrentValueAsText() << ", came back as "
                              << is->getCurrentValueAsText();
        }
    }
}

} // namespace built_in_effects_tests
