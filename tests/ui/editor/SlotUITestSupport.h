#pragma once

#include "hosting_unit/ChainTestSupport.h"
#include "ui/controls/ControlTestSupport.h"

#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "base/DeferredRelease.h"
#include "ui/windows/Screen.h"

#include <gtest/gtest.h>

#include <vector>

namespace slot_ui_testing
{
/** A chain of empty slots in a fresh data folder, with the product's look and feel. */
class SlotUITest : public testing_support::TempDataFolderTest
{
protected:
    void SetUp() override { host = std::make_unique<EffectsHost> (nullptr); }

    void TearDown() override
    {
        for (auto* s : openScreens())
            delete s;

        host.reset();
        testing_support::runMessageLoopFor (20);
        DeferredRelease::collect();
    }

    PluginReferencer::Ptr slot (int i) { return host->getSlot (i); }

    /** Loads the built-in gain effect into slot i as a menu choice would, and waits for it. */
    void loadGain (int i)
    {
        auto s = slot (i);
        s->setDescription (chain_testing::gainDescription(), true);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return s->getEffect()->getNativeModule() != nullptr; }));
    }

    /** Puts a stand-in hosted plug-in with numParams parameters into slot i. */
    chain_testing::CountingInstance* adoptCounting (int i, int numParams)
    {
        auto instance = std::make_unique<chain_testing::CountingInstance> (0.25f, numParams);
        auto* raw = instance.get();
        slot (i)->getEffect()->adoptInstance (std::move (instance), "counting" + juce::String (i));
        slot (i)->getEffect()->rebuildProxies();
        return raw;
    }

    /** Unloads slot i and waits until the slot has let the instance go. */
    void unloadAndWait (int i)
    {
        auto s = slot (i);
        s->unloadPlugin();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! s->hasPluginLoaded(); }));
    }

    static std::vector<Screen*> openScreens()
    {
        std::vector<Screen*> found;
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* s = dynamic_cast<Screen*> (desktop.getComponent (i)))
                found.push_back (s);

        return found;
    }

    testing_support::ScopedDefaultStyleSheet styleSheet;
    std::unique_ptr<EffectsHost> host;
};

inline juce::KeyPress deleteKey() { return juce::KeyPress (juce::KeyPress::deleteKey); }
inline juce::KeyPress backspaceKey() { return juce::KeyPress (juce::KeyPress::backspaceKey); }
} // namespace slot_ui_testing
