#pragma once

#include "modulation/AutoMod.h"
#include "ui/foundation/ColorShiftingComponent.h"

class InternalPlugin;
class ModSlider;
class QM_Slider;

/** A small floating panel of modulation links with a depth slider each: either the
    modulators that drive one parameter (over their type icons) or the parameters one
    modulator drives (beside their controls). Its "+" menu adds links. Once opened it
    owns itself: it goes when it loses focus, on a press elsewhere, on Escape, when the
    mouse stayed away from it and from what opened it for about three seconds, or when
    its processor goes. Message thread. */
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

    /** Opens the viewer of a parameter control's parameter beside the control (under it
        where the screen has room), for the processor of the editor that holds the
        control; false without one. */
    static bool openUnder (juce::Component& control);

    /** Shows the viewer on the desktop beside what opened it (screen coordinates), never
        over it, takes the keys and starts watching the mouse: the viewer goes once the
        mouse stays away from both, on a press anywhere else and on Escape. */
    void openBeside (juce::Rectangle<int> opener);

    /** Where a viewer of the given size goes beside the opener within the area: under it,
        else over it, else to its right or left, gap pixels away; under it, kept within
        the area, when none fits. */
    static juce::Rectangle<int> placeBeside (juce::Rectangle<int> opener, juce::Point<int> size, juce::Rectangle<int> area, int gap = 2);

    /** Deletes the open viewers that show a processor's links. Message thread. */
    static void closeViewersOf (const juce::AudioProcessor* processor);

    static constexpr int closeAfterTicksAway = 30, fadeMs = 333, deleteAfterMs = 350;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void paint (juce::Graphics&) override;
    void focusLost (FocusChangeType) override;
    void resized() override;
    void timerCallback() override;
    /** One timer tick with the mouse inside (the viewer or what opened it) or away (what
        timerCallback decides from the mouse). */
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

    /** Closes the viewer on a press anywhere in the program outside it. */
    struct PressElsewhere : public juce::MouseListener
    {
        explicit PressElsewhere (ModLinkViewer& v) : viewer (v) {}
        void mouseDown (const juce::MouseEvent&) override;
        ModLinkViewer& viewer;
    };

    PressElsewhere pressElsewhere { *this };
    juce::Rectangle<int> openerArea;
    bool menuShowing = false;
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
