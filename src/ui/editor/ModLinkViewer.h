#pragma once

#include "modulation/AutoMod.h"
#include "ui/foundation/ColorShiftingComponent.h"

class InternalPlugin;
class ModSlider;
class QM_Slider;

/** A small floating panel of modulation links with a depth slider each: either the
    modulators that drive one parameter (over their type icons) or the parameters one
    modulator drives (beside their controls). Its "+" menu adds links. Once opened it
    owns itself: it goes when it loses focus, when the mouse stayed away for about
    three seconds, or when its processor goes. Message thread. */
class ModLinkViewer : public ColorShiftingComponent,
                      public juce::Timer,
                      private juce::DeletedAtShutdown
{
public:
    ModLinkViewer (InternalPlugin* processor, MidiParam* parameter);
    ModLinkViewer (InternalPlugin* processor, AutoMod::Ptr modulator);
    ~ModLinkViewer() override;

    void rebuild();
    void showAddModMenu();
    void showAddParamMenu();

    /** The add menus' items for the current state (what the menus show). */
    juce::PopupMenu createAddModMenu();
    juce::PopupMenu createAddParamMenu();
    /** What choosing item r of an add menu does (0: dismissed). */
    void handleAddModResult (int result);
    void handleAddParamResult (int result);
    /** The answer of this viewer's add menu, safe to run after the viewer is gone. */
    std::function<void (int)> makeAddMenuCallback();

    bool isParameterCentric() const;
    int getNumDepthSliders() const noexcept { return depthSliders.size(); }
    ModSlider* getDepthSlider (int index) const noexcept { return depthSliders[index]; }
    QM_Slider* getParamSlider (int index) const noexcept { return paramSliders[index]; }
    juce::DrawableButton* getIconButton (int index) const noexcept { return iconButtons[index]; }
    juce::DrawableButton& getAddButton() noexcept { return addButton; }
    juce::Label& getLabel() noexcept { return label; }
    InternalPlugin* getProcessor() const noexcept { return processor.get(); }
    bool isClosing() const noexcept { return closing; }

    /** Opens the viewer of a parameter control's parameter, centred 2 px under it, for
        the processor of the editor that holds the control; false without one. */
    static bool openUnder (juce::Component& control);

    /** Deletes the open viewers that show a processor's links. Message thread. */
    static void closeViewersOf (const juce::AudioProcessor* processor);

    static constexpr int closeAfterTicksAway = 30, fadeMs = 333, deleteAfterMs = 350;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void focusLost (FocusChangeType) override;
    void resized() override;
    void timerCallback() override;
    /** One timer tick with the mouse inside or away (what timerCallback decides from the mouse). */
    void tick (bool mouseInside);
    /** Starts counting the ticks the mouse stays away, from none: the viewer closes after enough of them. */
    void watchMouse();
    bool isWatchingMouse() const noexcept { return isTimerRunning(); }

private:
    ModLinkViewer (InternalPlugin* processor);
    void buildParamCentric();
    void buildModCentric();
    MidiParam* getTarget() const;
    void deleteSoon();

    bool closing = false;
    int ticksOutside = 0;
    juce::WeakReference<InternalPlugin> processor;
    juce::WeakReference<MidiParam> parameter;
    AutoMod::Ptr modulator;
    juce::OwnedArray<ModSlider> depthSliders;
    juce::OwnedArray<juce::DrawableButton> iconButtons;
    juce::OwnedArray<QM_Slider> paramSliders;
    juce::DrawableButton addButton { "add", juce::DrawableButton::ImageFitted };
    juce::Label label;
    juce::ComponentDragger dragger;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModLinkViewer)
};
