#pragma once

#include "DynamicControl.h"

#include <memory>

/** The chain's controls panel: one button per control name the chain gives, and
    the view the chain makes for a pressed one. With a chain that has no controls
    it is an empty 120 x 150 panel named "Control". Message thread only. */
class ControlsContainer : public DynamicControl,
                          public juce::Button::Listener,
                          public juce::ChangeListener
{
public:
    explicit ControlsContainer (EffectsHost* host);
    ~ControlsContainer() override;

    /** Shows the view (taking it), in place of any open one; null changes nothing. */
    void showControlView (std::unique_ptr<juce::Component> view);
    void closeControlView();

    juce::Component* getView() const noexcept { return view.get(); }
    int getNumControlButtons() const noexcept { return controlButtons.size(); }
    juce::TextButton* getControlButton (int index) const noexcept { return controlButtons[index]; }
    juce::DrawableButton& getLoadButton() noexcept { return loadButton; }

    /** How many rows of buttons fit in a panel of this height, and each row's height, for n buttons. */
    struct ButtonGrid
    {
        int rows;
        float cell;
    };
    static ButtonGrid buttonGrid (int height, int numButtons);

    void mouseDown (const juce::MouseEvent&) override;
    void resized() override;
    juce::String getTooltip() override;
    using DynamicControl::keyPressed;
    bool keyPressed (const juce::KeyPress&, juce::Component* originatingComponent) override;
    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override { resized(); }

private:
    juce::DrawableButton loadButton { "load", juce::DrawableButton::ImageFitted };
    std::unique_ptr<juce::Drawable> loadImage;
    juce::OwnedArray<juce::TextButton> controlButtons;
    std::unique_ptr<juce::Component> view;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlsContainer)
};
