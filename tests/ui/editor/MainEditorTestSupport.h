#pragma once

#include "ui/controls/ControlTestSupport.h"
#include "ui/graphs/GraphTestSupport.h"

#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "base/DeferredRelease.h"
#include "effects/EffectFactory.h"
#include "effects/utility/GainProcessor.h"
#include "hosting/EffectsHost.h"
#include "toplevel/BrindlexProcessor.h"
#include "ui/editor/ColorChanger.h"
#include "ui/editor/MainPanelState.h"

#include <gtest/gtest.h>

#include <atomic>

namespace main_editor_testing
{
/** The top-level processor with a switch that makes it report a load in progress. */
class TopLevelProcessor : public BrindlexProcessor
{
public:
    bool isBusy() override { return busy.load() || BrindlexProcessor::isBusy(); }
    std::atomic<bool> busy { false };
};

/** A top-level processor as the plug-in entry makes it (its chain of four empty slots,
    the Controls bound), the product's look and feel, and the panel state of a fresh process. */
class MainEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetPanelState();
        processor = std::make_unique<TopLevelProcessor>();
        processor->setEffectsHostMode (true);
        ASSERT_TRUE (processor->waitForLoader (testing_support::patientWaitMs));
        processor->rebindControls();
        chain = processor->getEffectsHost();
        ASSERT_NE (chain, nullptr);
    }

    void TearDown() override
    {
        if (auto* picker = ColorChanger::getSharedIfExists())
            picker->setVisible (false);

        processor.reset();
        testing_support::runMessageLoopFor (20);
        DeferredRelease::collect();
        resetPanelState();
    }

    static void resetPanelState()
    {
        MainPanelState::setPointEditMode (false);
        MainPanelState::selectControlPoint (0);
    }

    /** Puts the built-in gain effect into slot i, as choosing it would. */
    void loadGain (int i)
    {
        auto* effect = chain->getSlot (i)->getEffect();
        effect->setNativeInstance (createInternalPlugin (GainProcessor::effectTypeId));
    }

    /** Point k on, from start to end (pad fractions), linear. */
    void placePoint (int k, juce::Point<float> start, juce::Point<float> end, bool enabled = true)
    {
        auto& cp = processor->getControlPoint (k);
        cp.enabled = enabled;
        cp.radial = false;
        cp.start_x = start.x;
        cp.start_y = start.y;
        cp.end_x = end.x;
        cp.end_y = end.y;
    }

    void onlyPoint (int k)
    {
        for (int j = 0; j < BrindlexProcessor::numControlPoints; ++j)
            processor->getControlPoint (j).enabled = j == k;
    }

    MidiParam& param (int i) { return *processor->getParam (i); }

    testing_support::ScopedTempDataFolder dataFolder; // a top-level processor keeps settings
    testing_support::ScopedDefaultStyleSheet styleSheet;
    std::unique_ptr<TopLevelProcessor> processor;
    EffectsHost* chain = nullptr;
};

/** Counts the host gestures of the parameters it watches. */
struct GestureCounter : public juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessor& p) : processor (p)
    {
        for (auto* param : processor.getParameters())
            param->addListener (this);
    }

    ~GestureCounter() override
    {
        for (auto* param : processor.getParameters())
            param->removeListener (this);
    }

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int index, bool starting) override { (starting ? begins : ends)[index]++; }

    juce::AudioProcessor& processor;
    std::map<int, int> begins, ends;
};

inline juce::MouseEvent press (juce::Component& c, juce::Point<float> at)
{
    return testing_support::mouseEventOn (c, at, at);
}

inline juce::MouseEvent dragTo (juce::Component& c, juce::Point<float> from, juce::Point<float> to)
{
    return testing_support::mouseEventOn (c, to, from, juce::ModifierKeys::leftButtonModifier, true);
}
} // namespace main_editor_testing
