#pragma once

#include "ParamLinkableComponent.h"
#include "parameters/MidiParam.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <functional>
#include <memory>

class MySharedData;

/** The on/off control of a parameter: toggles or momentarily presses it inside a
    change gesture, draws its icon (or its name), glows while the parameter waits
    for MIDI learn or is modulated, and offers the learn menu on right-click.
    Without an outside parameter it creates and owns a private one. Reads the
    component properties "alwaysOn" and "square". Message thread. */
class QM_Button : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public juce::SettableTooltipClient,
                  public juce::KeyListener,
                  public ParamLinkableComponent
{
public:
    /** A null parameter gets the button's private one. */
    explicit QM_Button (MidiParam* param);
    ~QM_Button() override;

    /** The bound parameter; binds a new private "button" parameter (0..1) when none is bound or it has gone. */
    MidiParam* getOrCreateParam();
    MidiParam* getParam() const { return param.get(); }

    /** Makes the parameter a 0..1 switch: toggle, or momentary when asked. */
    void setSwitchMode (bool momentary);

    void setSquare (int style);

    /** A short name drawn instead of the parameter's where that does not fit; the
        parameter keeps the name hosts and saved sessions know it by. */
    void setCaption (const juce::String& shortName);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override { return false; }

    /** The glow now in effect (radius 0: none). */
    const juce::GlowEffect& getGlow() const noexcept { return glow; }
    juce::Colour getGlowColour() const noexcept { return glowColour; }
    float getGlowRadius() const noexcept { return glowRadius; }

    std::function<void()> onClick;

private:
    void bind (MidiParam* p);
    void updateGlowAndColours();

    std::shared_ptr<MySharedData> sharedData;
    juce::GlowEffect glow;
    juce::Colour glowColour;
    float glowRadius = 0.0f;
    juce::String caption;
    int cornerStyle = 12;
    bool learnMenuTookPress = false;
    std::unique_ptr<MidiParam> privateParam;
    juce::WeakReference<MidiParam> param;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_Button)
};
