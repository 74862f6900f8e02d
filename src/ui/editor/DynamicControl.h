#pragma once

#include "hosting/EffectsReferencer.h"
#include "ui/controls/QM_Button.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <functional>
#include <memory>

class EffectsHost;
class MidiParam;

/** A resizable rounded panel tied to an effects chain through a counted handle:
    it draws its own name and, up its left edge, the chain's, may carry an enable
    button, passes presses on to the chain, and asks its owner to remove it when
    Delete or Backspace is pressed while it has the keyboard focus. Message thread only. */
class DynamicControl : public ColorShiftingComponent,
                       public juce::ChangeBroadcaster,
                       public juce::TooltipClient,
                       public juce::KeyListener
{
public:
    /** A panel of its own (no chain): takes the clicks, its children do not. */
    explicit DynamicControl (const juce::String& name);
    /** A panel of the chain: it and its children take clicks. */
    DynamicControl (const juce::String& name, EffectsHost* host);
    ~DynamicControl() override;

    /** Puts a new enable button on the parameter (replacing any). */
    void setEnableParam (MidiParam* param);

    /** The chain the panel controls; null when there is none or it has gone. */
    virtual EffectsHost* getControlledObject() const;

    /** The last width at which the panel was at least 50 x 50. */
    int getRememberedWidth() const noexcept { return rememberedWidth; }
    QM_Button* getEnableButton() const noexcept { return enableButton.get(); }
    juce::ResizableCornerComponent& getResizer() noexcept { return resizer; }
    juce::ComponentBoundsConstrainer& getSizeLimits() noexcept { return sizeLimits; }
    EffectsReferencer& getReferencer() const noexcept { return *referencer; }

    /** Delete or Backspace on the focused panel: the owner removes the panel and
        deletes it once this call has returned, never from inside it. */
    std::function<void (DynamicControl&)> onRemoveRequested;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }
    void resized() override;
    juce::String getTooltip() override;

    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress&, juce::Component* originatingComponent) override;

protected:
    /** True for Delete or Backspace pressed on this panel itself while it (not a child) has the focus. */
    bool isRemoveKeyForThis (const juce::KeyPress&, juce::Component* originatingComponent) const;

    int rememberedWidth = 400;

private:
    void initialise (const juce::String& name);

    EffectsReferencer::Ptr referencer;
    juce::ComponentBoundsConstrainer sizeLimits;
    juce::ResizableCornerComponent resizer { this, &sizeLimits };
    std::unique_ptr<QM_Button> enableButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicControl)
};
