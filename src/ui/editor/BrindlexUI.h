#pragma once

#include "EffectControl.h"
#include "MixControls.h"
#include "VrelGraph.h"
#include "XY_ControlPoint.h"

#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/foundation/RefreshClock.h"

class BrindlexProcessor;

/** The main panel of the top-level processor: the XY pad on the left, and on the
    right three pages under tabs: the eight control-point editors ("Points"), one
    strip per effect slot with "+" and "-" ("Effects") and the mix page ("Mix").
    Message thread only. */
class BrindlexUI : public ColorShiftingComponent,
                   public juce::ChangeListener,
                   public juce::Button::Listener
{
public:
    static constexpr int tabHeight = 25;
    static constexpr int pageTop = 33;
    static constexpr int emptyStripHeight = 75;

    /** A tab of the page area, lit from the top while on. */
    class TabButton : public KeepsPaintColours<juce::TextButton>
    {
    public:
        using KeepsPaintColours::KeepsPaintColours;
        void paint (juce::Graphics&) override;
    };

    explicit BrindlexUI (BrindlexProcessor* processor);
    ~BrindlexUI() override;

    /** Brings the Effects page in line with the chain: one strip per slot, in slot order. */
    void refreshUI();

    /** The height of a strip: a third of the panel (less the margins) with a plug-in, else 75. */
    static int stripHeight (bool hasPlugin, int panelHeight) noexcept;

    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { refreshUI(); }
    void buttonClicked (juce::Button*) override {}
    void buttonStateChanged (juce::Button*) override {}
    /** Restacks the point editors when one of them has changed its height. */
    void restackIfResized();

    VrelGraph& getPad() noexcept { return xyPad; }
    XY_ControlPoint& getPointEditor (int k) noexcept { return *pointEditors[k]; }
    int getNumStrips() const noexcept { return effectControls.size(); }
    EffectControl& getStrip (int i) noexcept { return *effectControls[i]; }
    juce::TextButton& getAddSlotButton() noexcept { return addSlotButton; }
    juce::TextButton& getRemoveSlotButton() noexcept { return removeSlotButton; }
    juce::DrawableButton& getEditButton() noexcept { return editButton; }
    juce::Viewport& getPointsViewport() noexcept { return pointsViewport; }
    juce::Viewport& getEffectsViewport() noexcept { return effectsViewport; }
    juce::Component& getPointsContent() noexcept { return pointsContent; }
    juce::Component& getEffectsContent() noexcept { return effectsContent; }
    MixControls& getMixControls() noexcept { return mixControls; }
    TabButton& getPointsTab() noexcept { return pointsTab; }
    TabButton& getEffectsTab() noexcept { return effectsTab; }
    TabButton& getMixTab() noexcept { return mixTab; }

private:
    void selectTab (TabButton& tab);
    void layoutEffects (int x0, int w, int h);
    void layoutPoints (int x0, int w, int h);
    /** Places the point editors top to bottom without gaps, at their own heights. */
    void restackPointEditors();

    BrindlexProcessor* processor;
    VrelGraph xyPad;
    juce::OwnedArray<XY_ControlPoint> pointEditors;
    juce::OwnedArray<EffectControl> effectControls;
    juce::TextButton addSlotButton { "+" }, removeSlotButton { "-" };
    juce::DrawableButton editButton { "edit", juce::DrawableButton::ImageFitted };
    juce::Component pointsContent;
    juce::Viewport pointsViewport;
    juce::Component effectsContent;
    juce::Viewport effectsViewport;
    MixControls mixControls;
    TabButton pointsTab { "Points" }, effectsTab { "Effects" }, mixTab { "Mix" };
    RefreshAttachment refresh { *this, [this] { restackIfResized(); }, 100 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrindlexUI)
};
