#pragma once

#include "KnobArtwork.h"
#include "NameAndValueLabel.h"
#include "ParamLinkableComponent.h"
#include "parameters/MidiParam.h"
#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/foundation/RefreshClock.h"

#include <memory>

class MySharedData;

/** The product's control for a continuous, stepped or switch-like parameter.

    Draws one of four looks (a knob from cached artwork, a horizontal or vertical
    bar, a fader, a switch), handles the mouse itself and writes the parameter
    only inside change gestures, so a host sees one gesture per drag or click. It
    keeps no value of its own: paint and a 33 ms refresh read the parameter, so
    modulation shows without any message from the audio thread. Message thread.
*/
class QM_Slider : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public ParamLinkableComponent,
                  public juce::SettableTooltipClient,
                  public juce::Label::Listener
{
public:
    explicit QM_Slider (MidiParam* param);
    ~QM_Slider() override;

    void setParam (MidiParam* p, bool useParamName);
    MidiParam* getParam() const { return param.get(); }
    juce::String getUnits() const;

    /** The parameter's value in its units for a 0..1 proportion of its full range. */
    float proportionToValue (float proportion) const;

    void updateNameLabel();
    void hideNameLabel();

    /** True for a 0..1 parameter whose value object is marked as a switch. */
    bool isSwitch() const;

    NameAndValueLabel& getLabel() noexcept { return label; }

    //==============================================================================
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void setVisible (bool shouldBeVisible) override;
    void lookAndFeelChanged() override;
    void enablementChanged() override;
    void paint (juce::Graphics&) override;
    void focusLost (FocusChangeType) override;
    void resized() override;
    void moved() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** One refresh (every 33 ms while showing): the highlights follow a move on the
        screen, and a modulated parameter repaints. */
    void followScreenAndModulation();
    void labelTextChanged (juce::Label*) override {}
    void editorHidden (juce::Label*, juce::TextEditor&) override;

    //==============================================================================
    /** Applies typed text: one finite number; with the ":1" prefix it must be at
        least 1. Returns false (nothing changes) otherwise. */
    bool applyTypedValue (const juce::String& text);

    /** The popup of a choice list; null when there is nothing to choose between. */
    std::unique_ptr<juce::PopupMenu> createChoiceMenu() const;

    /** What choosing row r of the choice popup does (0: dismissed); always ends the gesture. */
    void handleChoiceResult (int result);

    /** Opens the parameter's link viewer under the slider; needs an enclosing top bar. Returns whether one opened. */
    bool openLinkViewer();

    //==============================================================================
    /** The parameter's context menu: developer items, learning, quantisation and base
        key, "Mix Mods", inversion and "Edit Parameter...". */
    juce::PopupMenu buildContextMenu (MidiParam& p, bool developer);

    /** The menu a right-click shows: buildContextMenu plus, when the owner has any,
        its parameters under "Parameter" for linking. */
    juce::PopupMenu createContextMenu();

    /** What choosing an item of the context menu does; 0 or less: dismissed. */
    void handleMenuResult (int result);

    /** Opens the parameter's editor in a settings window titled "Parameter". */
    void openParameterEditor();

    enum ContextMenuIds
    {
        mixModsId = 11,
        invertId = 12,
        editParameterId = 13,
        developerNameId = 1111,
        developerRangeId = 1112,
        developerUnitsId = 1113,
        developerSkewId = 1114,
        developerValueId = 1115,
        developerMasterId = 1117,
        developerDebugId = 1120,
        firstBaseKeyId = 60000
    };

    //==============================================================================
    enum class Look
    {
        none,
        knob,
        horizontalBar,
        verticalBar,
        fader,
        switchLook
    };

    /** What the last paint drew, and the knob state it used. */
    Look getLastLook() const noexcept { return lastLook; }
    int getLastBodyFrame() const noexcept { return lastBodyFrame; }
    bool lastBodyFrameWasCopied() const noexcept { return lastFrameCopied; }
    bool didDrawKnobLastPaint() const noexcept { return knobDrawnLastPaint; }
    float getLastHighlightRotation() const noexcept { return lastHighlightRotation; }
    juce::Colour getValueColour() const noexcept { return valueColour; }

    //==============================================================================
    int style = 7;
    bool forceKnobShape = false;
    bool valueBoxMode = false;
    bool flipped = false;

    /** Re-parses the artwork when forced or not yet parsed, re-renders the upright
        body and fills the shared frames once per process. Runs when the colour changes. */
    void rebuildKnobDrawables (bool force);

    /** The knob look: track, value, range and modulation rings, body frame and lights. */
    void drawKnob (juce::Graphics&);

private:
    void renderKnobLayer (KnobLayer& layer, juce::Rectangle<float> square, float angle);
    /** The tinted body frame at w x h pixels. */
    const juce::Image& getBodyFrame (int frame, int w, int h);
    void drawBar (juce::Graphics&, int length, int thickness);
    void drawFader (juce::Graphics&);

    /** A horizontal fader's caption sits at its left; the thumb's centre travels the rest. */
    int horizontalFaderCaptionWidth() const;
    juce::Range<float> horizontalFaderTravel() const;
    void drawSwitch (juce::Graphics&);
    void drawLinkOverlay (juce::Graphics&, bool hovered);
    void applyDragRule (const juce::MouseEvent&);
    void showChoiceMenu();
    void showParameterMenu();
    bool canEdit() const;
    bool isLinkMode() const;
    void markAllLayersDirty();

    std::shared_ptr<MySharedData> sharedData;
    std::shared_ptr<SharedKnobCache> knobCache;
    bool showNameLabel = true;
    KnobLayer track, body, highlights, rotatingHighlights;
    /** Target pixels per slider pixel that the layers were rendered at: through a scaled
        editor they are made at the pixels they land on and drawn without resampling. */
    juce::Point<float> layerScale { 1.0f, 1.0f };
    float lastAngle = 0.0f;
    juce::Path valueArcPath;
    std::array<float, 4> valueArcKey { -1.0f, -1.0f, -1.0f, -1.0f };
    juce::WeakReference<MidiParam> param;
    float dragStartValue = 0.0f;
    NameAndValueLabel label;
    juce::Colour darkColour, midColour, valueColour;
    float lastScreenX = 0.0f, lastScreenY = 0.0f;

    Look lastLook = Look::none;
    int lastBodyFrame = -1;
    bool lastFrameCopied = false;
    bool knobDrawnLastPaint = false;
    float lastHighlightRotation = 0.0f;
    juce::Point<float> dragStartScreenPosition;
    juce::Colour artworkColour;
    bool leftDragActive = false;
    bool choiceMenuOpen = false;
    RefreshAttachment refresh { *this, [this] { followScreenAndModulation(); }, 33 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (QM_Slider)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_Slider)
};

/** Names a slider only when the name differs, then refreshes its label; an empty
    name makes the label show the parameter's own name. */
void setNameIfChanged (QM_Slider& slider, juce::String name);
