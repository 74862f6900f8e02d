/*
 * Ties a row to one effect slot: it listens to the slot from construction to destruction, answers
 * for the slot's chain through a weak reference and paints a gradient panel when the slot holds an
 * instrument.
 */
#include "PluginRow.h"

#include "ui/foundation/StyleSheet.h"

// s has been moved from by the time chain is set, so the chain is read through slot, which is
// declared first and must not be null.
PluginRow::PluginRow (const juce::String& name, PluginReferencer::Ptr s)
    : DynamicControl (name), slot (std::move (s)), chain (slot->getEffect()->host)
{
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setSize (20, 150);
    setColourShift (-0.02f, 1.0f);
    slot->addChangeListener (this);
}

PluginRow::~PluginRow()
{
    slot->removeChangeListener (this);
}

EffectsHost* PluginRow::getControlledObject() const
{
    return chain.get();
}

int PluginRow::getSlotIndex() const
{
    return chain != nullptr ? slot->getEffect()->getSlotIndex() : -1;
}

void PluginRow::paint (juce::Graphics& g)
{
    updateShiftedColours();
    auto* instance = slot->getEffect()->getInstance();

    if (instance == nullptr || ! instance->getPluginDescription().isInstrument)
    {
        DynamicControl::paint (g);
        return;
    }

    // An instrument's row stands out with a panel of its own.
    const auto w = (float) getWidth(), h = (float) getHeight();
    // A share of the colour circle: a row 300 wide turns the hue by 0.02 from top to bottom.
    const float x = w / 15000.0f;
    const auto background = getPaintColours().background;
    const auto deep = getPaintColours().deep;

    g.setGradientFill (juce::ColourGradient (background, 0.0f, 0.0f, background.withMultipliedBrightness (0.75f).withRotatedHue (x), 0.0f, h, false));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);
    g.setGradientFill (juce::ColourGradient (deep, 0.0f, 0.0f, deep.withMultipliedBrightness (1.2f).withRotatedHue (x), 0.0f, h, false));
    g.drawRoundedRectangle (0.75f, 0.75f, w - 1.5f, h - 1.5f, 4.0f, 1.5f);
}
