#pragma once

#include "KnobArray.h"
#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/foundation/RefreshClock.h"

#include <memory>

class ConvolutionProcessor;

/** A framed strip that lights up under the mouse, brighter still while pressed. */
class IR_Histogram : public ColorShiftingComponent
{
public:
    explicit IR_Histogram (ConvolutionProcessor* processorToShow);
    ~IR_Histogram() override;

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** The frame's top and bottom colours from the base colours and the mouse state. */
    static std::pair<juce::Colour, juce::Colour> frameColours (juce::Colour top, juce::Colour bottom, bool hovered, bool pressed);

    static constexpr int repaintMs = 500, minimumSide = 8;

private:
    ConvolutionProcessor* processor;
    bool hovered = false, pressed = false;
    RefreshAttachment refresh { *this, [this] { repaint(); }, repaintMs };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IR_Histogram)
};

/** The impulse tester's panel: its mix as a bar, the strip, and a button that loads
    an impulse response through the same chooser and rule as the Mirelock's. */
class FIRImpulseFilterUI : public ColorShiftingComponent, public juce::Button::Listener
{
public:
    explicit FIRImpulseFilterUI (ConvolutionProcessor* processorToShow);
    ~FIRImpulseFilterUI() override;

    void resized() override;
    void buttonClicked (juce::Button*) override;

    /** The chooser's result: loaded when the impulse-response rule takes it. */
    void impulseFileChosen (const juce::File& file);

    const KnobArray& getKnobs() const noexcept { return knobs; }
    IR_Histogram& getStrip() noexcept { return strip; }
    juce::DrawableButton& getLoadButton() noexcept { return loadButton; }

private:
    ConvolutionProcessor* processor;
    juce::DrawableButton loadButton { "load", juce::DrawableButton::ImageFitted };
    std::unique_ptr<juce::Drawable> loadIcon;
    IR_Histogram strip;
    KnobArray knobs;
    std::unique_ptr<juce::FileChooser> fileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FIRImpulseFilterUI)
};
