#pragma once

#include "hosting/PluginReferencer.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <memory>

class MySharedData;

/** The box of an effect slot strip that names what the slot holds and, when
    pressed, opens the plug-in menu that chooses it. Message thread only. */
class EffectSelector : public ColorShiftingComponent,
                       public juce::ChangeListener
{
public:
    explicit EffectSelector (PluginReferencer::Ptr slot);
    ~EffectSelector() override;

    /** The effect's name ("Effect" for an empty slot); "<load>" without an effect; " - " without a slot. */
    juce::String getDisplayedText() const;

    /** Where the down-pointing triangle sits: in the right-hand square of the box. */
    static juce::Path triangleFor (juce::Rectangle<int> bounds);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { repaint(); }

private:
    PluginReferencer::Ptr slot;
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectSelector)
};
