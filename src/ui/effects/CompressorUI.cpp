/*
 * Builds and runs the compressor's control panel: it creates the controls, connects them to the
 * processor's parameters, lays them out and paints the panels and headings behind them. Click
 * handlers write to the processor or the parameters, and those that affect other controls then
 * call updateControls, which reads the state back, sets lights and visibility, and ends in resized
 * and repaint. Change messages from the processor and the threshold take the same path. The
 * response and input toggles choose the view: at most one is on, and both off means the plain
 * history. The layout and paint code read these toggles directly, so they are the shared state
 * that ties the methods together.
 */
#include "CompressorUI.h"

#include "EffectEditor.h"

#include "ParaFreqGraph.h"
#include "QuindleFilterBandControls.h"
#include "TransferCurve.h"
#include "effects/dynamics/CompressorProcessor.h"
#include "ui/controls/AudioLevelIndicator.h"
#include "ui/controls/QM_Button.h"
#include "ui/controls/QM_Slider.h"
#include "ui/controls/SwitchIcons.h"
#include "ui/foundation/LegibleText.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/PanelPainting.h"

namespace
{
using P = CompressorProcessor::Param;

// Read in setUpViewToggles and written in the destructor. Renaming one loses the choice stored
// under the old key.
const juce::Identifier historyKey ("viewHistFull"), responseKey ("viewRespOpts"), inputKey ("viewInOpts");
// Positions in modeButtons, and also the order of modeNames, modeColours and the lit table in
// updateControls. The four must be reordered together.
constexpr int compressIndex = 0, expandIndex = 1, upIndex = 2, downIndex = 3;
// Index / 2 is the channel being compressed and index % 2 is the source that drives it. So
// sideByMid = 2 is row 1, column 0, which gets the letter M.
constexpr int midByMid = 0, midBySide = 1, sideByMid = 2, sideBySide = 3;
constexpr int rowHeight = 15, headerHeight = 12;
const char* const modeNames[] = { "Compress", "Expand", "Up", "Down" };

// The casts cut off fractions instead of rounding, so 53.9 becomes 53. Code that stacks controls
// therefore often reads back the real getBottom() rather than adding up floats. Null is accepted
// because knobs and some buttons exist only when the processor has their parameter.
void setBoundsIfAny (juce::Component* c, float x, float y, float w, float h)
{
    if (c != nullptr)
        c->setBounds ((int) x, (int) y, (int) w, (int) h);
}

void setVisibleIfAny (juce::Component* c, bool visible)
{
    if (c != nullptr)
        c->setVisible (visible);
}

juce::String stereoText (bool midSide)
{
    // 0x2022 is the bullet character, built from its code so that the source file stays plain
    // ASCII.
    return midSide ? juce::String ("Mid ") + juce::String::charToString (0x2022) + " Side"
                   : juce::String ("Left ") + juce::String::charToString (0x2022) + " Right";
}
} // namespace

//==============================================================================
CompressorUI::ShaperLED::ShaperLED (const std::atomic<float>* levelToShow)
    : level (levelToShow)
{
    setSize (9, 9);
}

CompressorUI::ShaperLED::~ShaperLED() = default;

void CompressorUI::ShaperLED::paint (juce::Graphics& g)
{
    // The inset is half the 1.2 px outline, so the stroke stays inside the component and is not
    // clipped.
    const auto area = getLocalBounds().toFloat().reduced (0.6f);
    // The level becomes the brightness, so it is held to 0..1: 0 or a missing source gives black,
    // 1 the full colour. The source is atomic and can be read here while another thread writes it.
    const auto value = level != nullptr ? juce::jlimit (0.0f, 1.0f, level->load()) : 0.0f;
    g.setColour (getPaintColours().accent.interpolatedWith (juce::Colours::lightgreen, 0.33f).withBrightness (value));
    g.fillEllipse (area);
    g.setColour (getPaintColours().text.withAlpha (0.5f));
    g.drawEllipse (area, 1.2f);
}

//==============================================================================
CompressorUI::CompressorUI (CompressorProcessor* compressor)
    : processor (compressor)
    , viewSettings (compressor->getName())
    , history (compressor)
    , shaperLED (&compressor->getShaperLevel())
{
    // The order matters. makeParts comes first because later steps dereference the buttons and
    // meters it creates. addKnobs must run before setUpSwitches, whose getKnob would otherwise
    // return null and silently skip the knobs. setUpGraphs must run before updateControls, which
    // uses transferCurve without a check.
    makeParts();
    setUpViewToggles();
    addKnobs();
    setUpModeButtons();
    setUpRoutingButtons();
    setUpStereoModeButton();
    setUpMeters();
    setUpSourceMenu();
    setUpSwitches();
    setUpShaperButtons();
    setUpTriggerButtons();
    setUpGraphs();

    // Registered only once the parts exist, because the callback runs updateControls, which
    // touches nearly all of them. The destructor undoes both registrations.
    if (auto* threshold = param (P::thresholdIndex))
        threshold->addChangeListener (this);
    processor->addChangeListener (this);
    // The component is still 0 by 0 here, so the resized call inside returns early. This pass sets
    // states and visibility, and the setSize below brings the first real layout.
    updateControls();
    setSize (naturalWidth, naturalHeight);
}

// Parts tied to an optional parameter stay null when the processor lacks it, so their users must
// check. The meters, the graph, the band strip and the mode and routing buttons are always made
// and are used unchecked.
void CompressorUI::makeParts()
{
    inputMeter = std::make_unique<AudioLevelIndicator> (processor->getInputStrip(), "In");
    outputMeter = std::make_unique<AudioLevelIndicator> (processor->getOutputStrip(), "Out");
    equaliserGraph = std::make_unique<ParaFreqGraph> (&processor->getEqualiser());
    bandStrip = std::make_unique<QuindleEditor::FilterBandControls> (&processor->getEqualiser());

    if (auto* p = param (P::autoReleaseIndex))
        autoReleaseButton = std::make_unique<QM_Button> (p);
    if (auto* p = param (P::enableEqIndex))
    {
        // A 15 px square has room for the power icon, not for the words "Enable EQ".
        givePowerIcon (*p);
        enableEqButton = std::make_unique<QM_Button> (p);
    }
    if (auto* p = param (P::autoMakeupIndex))
        autoMakeupButton = std::make_unique<QM_Button> (p);

    for (size_t i = 0; i < modeButtons.size(); ++i)
        modeButtons[i] = std::make_unique<juce::TextButton> (modeNames[i]);
    for (auto& b : routingButtons)
        b = std::make_unique<juce::TextButton>();

    getProperties().set ("miniview", true);
}

// Keeps the rule that response and input are never on together, both when restoring saved settings
// and on each click. Without a StyleSheet the icons are null, and the toggles get empty paths but
// still work.
void CompressorUI::setUpViewToggles()
{
    // View toggles, drawn from the icon set as outlines.
    auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel());
    const auto gold = juce::Colours::gold;
    setUpViewToggle (inputToggle, sheet != nullptr ? &sheet->slidersIcon : nullptr, juce::Colours::lightgreen, juce::Colours::transparentBlack, juce::Colours::transparentBlack, juce::Colours::lightgreen, juce::Colours::green.withMultipliedBrightness (0.1f), juce::Colours::green);
    setUpViewToggle (responseToggle, sheet != nullptr ? &sheet->curvePointsIcon : nullptr, juce::Colours::lightblue, juce::Colours::black, juce::Colours::darkblue, juce::Colours::lightblue, juce::Colours::blue.withMultipliedBrightness (0.1f), juce::Colours::blue);
    setUpViewToggle (historyToggle, sheet != nullptr ? &sheet->barsIcon : nullptr, gold, juce::Colours::transparentBlack, juce::Colours::transparentBlack, gold, gold.withMultipliedBrightness (0.1f), gold.withMultipliedBrightness (0.66f));
    // These two flip on a click, and JUCE flips the state before calling onClick, so the handlers
    // below see the new value. historyToggle does not flip by itself; its handler sets it.
    inputToggle.setClickingTogglesState (true);
    responseToggle.setClickingTogglesState (true);
    historyToggle.setToggleState (true, juce::dontSendNotification);

    historyToggle.setToggleState ((bool) viewSettings.get (historyKey, false), juce::dontSendNotification);
    responseToggle.setToggleState ((bool) viewSettings.get (responseKey, false), juce::dontSendNotification);
    inputToggle.setToggleState ((bool) viewSettings.get (inputKey, false), juce::dontSendNotification);
    // Stored settings could hold both as on. The response view wins, since layoutFull would
    // otherwise lay out the input view while the response controls were visible too.
    if (responseToggle.getToggleState() && inputToggle.getToggleState())
        inputToggle.setToggleState (false, juce::dontSendNotification);

    // Switching on clears the other toggle. Switching off clears nothing, so both end up off and
    // the plain history view returns.
    inputToggle.onClick = [this]
    {
        if (inputToggle.getToggleState())
            responseToggle.setToggleState (false, juce::dontSendNotification);
        updateControls();
    };
    responseToggle.onClick = [this]
    {
        if (responseToggle.getToggleState())
            inputToggle.setToggleState (false, juce::dontSendNotification);
        updateControls();
    };
    // Works as a way back rather than as a toggle: it clears both other views and stays lit
    // however often it is clicked.
    historyToggle.onClick = [this]
    {
        inputToggle.setToggleState (false, juce::dontSendNotification);
        responseToggle.setToggleState (false, juce::dontSendNotification);
        historyToggle.setToggleState (true, juce::dontSendNotification);
        updateControls();
    };

    addAndMakeVisible (inputToggle);
    addAndMakeVisible (responseToggle);
    addChildComponent (historyToggle);
}

// Slot i belongs to parameter i, so the vector gets its full size first and a missing parameter
// leaves a null slot. Packing the knobs closer together would break getKnob, which looks them up
// by parameter index.
void CompressorUI::addKnobs()
{
    knobs.resize (P::numParams);
    for (int i = 0; i < P::numParams; ++i)
    {
        if (auto* p = param (i))
        {
            knobs[(size_t) i] = std::make_unique<QM_Slider> (p);
            knobs[(size_t) i]->style = 7;
            knobs[(size_t) i]->setTitle (p->getParamName());
            addAndMakeVisible (*knobs[(size_t) i]);
        }
    }
}

// A mode number combines two choices: 0 is compress and down, 1 compress and up, 2 expand and
// down, 3 expand and up. Each click changes one choice and reads the other from the lit buttons.
// In mode 3, for example, a click on Down finds Compress unlit and sets mode 2.
void CompressorUI::setUpModeButtons()
{
    const juce::Colour modeColours[] = { juce::Colours::green, juce::Colours::teal, juce::Colours::orange, juce::Colours::brown };
    // The buttons do not toggle by themselves. updateControls lights them from the processor's
    // mode, so clicking a lit button leaves it lit.
    for (int i = 0; i < 4; ++i)
    {
        auto& b = *modeButtons[(size_t) i];
        b.getProperties().set ("square", true);
        b.setColour (juce::TextButton::buttonOnColourId, modeColours[i]);
        addAndMakeVisible (b);
    }
    modeButtons[compressIndex]->onClick = [this]
    { setMode (modeButtons[downIndex]->getToggleState() ? 0 : 1); };
    modeButtons[expandIndex]->onClick = [this]
    { setMode (modeButtons[downIndex]->getToggleState() ? 2 : 3); };
    modeButtons[upIndex]->onClick = [this]
    { setMode (modeButtons[compressIndex]->getToggleState() ? 1 : 3); };
    modeButtons[downIndex]->onClick = [this]
    { setMode (modeButtons[compressIndex]->getToggleState() ? 0 : 2); };
}

// Each channel has a source: 0 for mid, 1 for side, and 2 when neither of its buttons is lit.
// Clicking a lit button sends 2. Clicking the unlit one sends its own source, and updateControls
// then turns its partner off: with mid source 0, a click on midBySide sets 1 and midByMid goes
// dark.
void CompressorUI::setUpRoutingButtons()
{
    const char* const routingTips[] = { "Use Mid to compress Mid", "Use Mid to compress Side", "Use Side to compress Mid", "Use Side to compress Side" };
    for (int i = 0; i < 4; ++i)
    {
        auto& b = *routingButtons[(size_t) i];
        b.setClickingTogglesState (true);
        b.setButtonText (i % 2 == 0 ? "M" : "S");
        // The first two buttons form the top row and the last two the bottom row, so the rows are
        // joined where they meet.
        b.setConnectedEdges (i < 2 ? juce::Button::ConnectedOnBottom : juce::Button::ConnectedOnTop);
        b.setTooltip (routingTips[i]);
        addChildComponent (b);
    }
    routingButtons[midByMid]->onClick = [this]
    { processor->setMidSource (routingButtons[midByMid]->getToggleState() ? 0 : 2); updateControls(); };
    routingButtons[midBySide]->onClick = [this]
    { processor->setMidSource (routingButtons[midBySide]->getToggleState() ? 1 : 2); updateControls(); };
    routingButtons[sideByMid]->onClick = [this]
    { processor->setSideSource (routingButtons[sideByMid]->getToggleState() ? 0 : 2); updateControls(); };
    routingButtons[sideBySide]->onClick = [this]
    { processor->setSideSource (routingButtons[sideBySide]->getToggleState() ? 1 : 2); updateControls(); };
}

void CompressorUI::setUpStereoModeButton()
{
    stereoModeButton.setClickingTogglesState (true);
    stereoModeButton.getProperties().set ("square", true);
    stereoModeButton.getProperties().set ("alwaysOn", true);
    stereoModeButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::darkblue);
    // The new toggle state is the mode itself, on meaning mid/side. updateControls then changes
    // the caption and swaps the stereo link knob for the routing buttons.
    stereoModeButton.onClick = [this]
    {
        processor->setMidSideMode (stereoModeButton.getToggleState());
        updateControls();
    };
    addChildComponent (stereoModeButton);
}

void CompressorUI::setUpMeters()
{
    inputMeter->setParam (param (P::preGainIndex), false);
    outputMeter->setParam (param (P::postGainIndex), false);
    addAndMakeVisible (*inputMeter);
    addAndMakeVisible (*outputMeter);
}

void CompressorUI::setUpSourceMenu()
{
    // The item IDs start at 1 because a ComboBox keeps 0 for "nothing selected". The code below
    // works with the zero-based index instead, where 1 is the sidechain.
    sourceMenu.addItem ("Main (1 & 2)", 1);
    sourceMenu.addItem ("Sidechain (3 & 4)", 2);
    // Any non-zero value counts as sidechain. The choice is made silently and before onChange is
    // set, so opening the panel does not write the parameter.
    if (auto* sidechain = param (P::sidechainIndex))
        sourceMenu.setSelectedItemIndex (sidechain->getValue() != 0.0f ? 1 : 0, juce::dontSendNotification);
    sourceMenu.onChange = [this]
    {
        if (auto* sidechain = param (P::sidechainIndex))
            sidechain->setValueInternal (sourceMenu.getSelectedItemIndex() == 1 ? 1.0f : 0.0f, true);
    };
    sourceMenu.setTitle ("Sidechain");
    addChildComponent (sourceMenu);
}

void CompressorUI::setUpSwitches()
{
    for (int i : { P::mixIndex, P::attackIndex, P::releaseIndex })
        if (auto* k = getKnob (i))
            k->forceKnobShape = true;

    // Added hidden, as it belongs to the input view; updateControls shows it there.
    if (enableEqButton != nullptr)
    {
        enableEqButton->setTooltip ("Enable EQ in the detector");
        enableEqButton->setColour (StyleSheet::controlColourId, juce::Colours::yellowgreen);
        enableEqButton->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        addChildComponent (*enableEqButton);
    }
    if (autoReleaseButton != nullptr)
    {
        autoReleaseButton->setSquare (3);
        autoReleaseButton->setCaption ("Auto");
        autoReleaseButton->setTooltip ("Auto Release Mode\nAutomatically scale release time (avoids pumping)");
        // The refresh enables or disables the release knob as soon as the automatic mode is
        // switched. The makeup button below does the same for the output fader.
        autoReleaseButton->onClick = [this]
        { updateControls(); };
        addAndMakeVisible (*autoReleaseButton);
    }
    if (autoMakeupButton != nullptr)
    {
        autoMakeupButton->setSquare (3);
        autoMakeupButton->setCaption ("Auto");
        autoMakeupButton->setTooltip ("Auto Makeup \nAutomatically adjust output gain");
        autoMakeupButton->onClick = [this]
        { updateControls(); };
        addAndMakeVisible (*autoMakeupButton);
    }
}

// Depends on three consecutive parameters from softClipIndex on, in the order soft, trad, tape.
// Inserting a parameter between them would connect the buttons to the wrong ones.
void CompressorUI::setUpShaperButtons()
{
    const char* const shaperTips[] = { "Soft Clip\nClip the output to avoid distortion", "Saturate\nEnable Traditional saturation", "Saturate\nEnable tape saturation" };
    juce::TextButton* shapers[] = { &softButton, &tradButton, &tapeButton };
    for (int i = 0; i < 3; ++i)
    {
        auto& b = *shapers[i];
        const int index = P::softClipIndex + i;
        b.setClickingTogglesState (true);
        b.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        b.setTooltip (shaperTips[i]);
        b.setColour (juce::TextButton::buttonColourId, juce::Colours::gold);
        b.setColour (StyleSheet::controlColourId, juce::Colours::gold);
        if (auto* p = param (index))
            b.setToggleState (p->isActiveOrChanging(), juce::dontSendNotification);
        // The on/off choice is carried by the parameter's active state; the value is set to 1 in
        // both cases. Capturing b by reference is sound because it names a member button, not a
        // local of this method.
        b.onClick = [this, &b, index]
        {
            if (auto* p = param (index))
            {
                p->setActive (b.getToggleState());
                p->setValueInternal (1.0f, true);
            }
        };
        addChildComponent (b);
    }
}

void CompressorUI::setUpTriggerButtons()
{
    for (auto* b : { &peakButton, &rmsButton })
    {
        b->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        b->getProperties().set ("square", true);
        b->setColour (juce::TextButton::buttonColourId, juce::Colours::darkgrey);
        addAndMakeVisible (*b);
    }
    peakButton.setTooltip ("Peak Mode\nUse Peak as the trigger");
    rmsButton.setTooltip ("RMS Mode\nUse RMS as the trigger");
    peakButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::darkred);
    rmsButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::lightgreen);
    // Copied into both handlers, because this local is gone by the time a button is clicked. The
    // buttons do not toggle themselves: updateControls lights exactly one of them from the
    // parameter, so clicking the lit one leaves it lit.
    const auto setUsePeak = [this] (float v)
    {
        if (auto* p = param (P::usePeakIndex))
            p->setValueInternal (v, true);
        updateControls();
    };
    peakButton.onClick = [setUsePeak]
    { setUsePeak (1.0f); };
    rmsButton.onClick = [setUsePeak]
    { setUsePeak (0.0f); };
}

// The curve and the history are shown from the start; the parts of the input view are added hidden
// and left to updateControls.
void CompressorUI::setUpGraphs()
{
    transferCurve = processor->createTransferCurve();
    addAndMakeVisible (*transferCurve);
    if (auto* ratio = param (P::ratioIndex))
        ratio->displayPrefix = ":1";
    addAndMakeVisible (history);
    auditionButton.setClickingTogglesState (true);
    auditionButton.setToggleState (processor->getAudition(), juce::dontSendNotification);
    auditionButton.onClick = [this]
    { processor->setAudition (auditionButton.getToggleState()); };
    addChildComponent (auditionButton);
    addChildComponent (*equaliserGraph);
    addChildComponent (*bandStrip);
    addChildComponent (shaperLED);
}

// Saves the view choices for the next panel, then unregisters. The broadcasters hold plain
// pointers to their listeners, so a registration left behind would be called after this object is
// gone. The processor is used here and so must outlive the panel.
CompressorUI::~CompressorUI()
{
    viewSettings.set (historyKey, historyToggle.getToggleState());
    viewSettings.set (responseKey, responseToggle.getToggleState());
    viewSettings.set (inputKey, inputToggle.getToggleState());

    processor->removeChangeListener (this);
    if (auto* threshold = param (P::thresholdIndex))
        threshold->removeChangeListener (this);
}

// Returns null for a negative index or one past the processor's last parameter, so callers check
// the result before using it.
MidiParam* CompressorUI::param (int index)
{
    return juce::isPositiveAndBelow (index, processor->getNumParams()) ? processor->getParam (index) : nullptr;
}

// Null has two causes: an index outside the vector, or a slot addKnobs left empty because the
// parameter is missing.
QM_Slider* CompressorUI::getKnob (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) knobs.size()) ? knobs[(size_t) index].get() : nullptr;
}

// Only the normal and the switched-on image are given; JUCE falls back to these for hover and
// press. The button keeps its own copies of the drawables, so passing pointers to locals is fine.
void CompressorUI::setUpViewToggle (juce::DrawableButton& toggle, const juce::DrawablePath* icon, juce::Colour outline, juce::Colour fillOff, juce::Colour fillOn, juce::Colour outlineOn, juce::Colour back, juce::Colour backOn)
{
    // Draws a new shape from the icon's path, so the style sheet's shared icon keeps its own
    // colours.
    const auto make = [icon] (juce::Colour stroke, juce::Colour fill)
    {
        juce::DrawablePath d;
        if (icon != nullptr)
            d.setPath (icon->getPath());
        d.setFill (fill);
        d.setStrokeFill (stroke);
        d.setStrokeType (juce::PathStrokeType (1.0f));
        return d;
    };
    const auto normal = make (outline.withAlpha (0.6f), fillOff);
    const auto on = make (outlineOn, fillOn);
    toggle.setImages (&normal, nullptr, nullptr, nullptr, &on);
    toggle.setColour (juce::TextButton::buttonColourId, back);
    toggle.setColour (juce::TextButton::buttonOnColourId, backOn);
    toggle.setColour (juce::DrawableButton::backgroundColourId, back);
    toggle.setColour (juce::DrawableButton::backgroundOnColourId, backOn);
    toggle.getProperties().set ("square", true);
    // Sets the accessible title from the name, since the button shows only an icon.
    toggle.setTitle (toggle.getName());
}

void CompressorUI::setMode (int mode)
{
    processor->setCompressorMode (mode);
    updateControls();
}

// Threshold changes need more than a refresh: the depth of the gain scale depends on the
// threshold, so traces already drawn are on the old scale. Other sources skip that full redraw.
void CompressorUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (auto* threshold = param (P::thresholdIndex); threshold != nullptr && source == threshold)
        history.requestFullRedraw();
    updateControls();
}

// Brings the whole panel in line with the processor and the two view toggles. States are set with
// dontSendNotification; otherwise setting a light could run its click handler, write to the
// processor and come back here.
void CompressorUI::updateControls()
{
    const bool r = responseToggle.getToggleState();
    const bool in = inputToggle.getToggleState();
    const bool ms = processor->getMidSideMode();
    const int mode = processor->getCompressorMode();
    // A missing parameter reads as 0, so without an auto release parameter, for example, the
    // release knob stays enabled.
    const auto value = [this] (int index)
    { auto* p = param (index); return p != nullptr ? p->getValue() : 0.0f; };

    // A knob or fader whose value is being set automatically is disabled while that mode is on.
    if (auto* release = getKnob (P::releaseIndex))
        release->setEnabled (value (P::autoReleaseIndex) == 0.0f);
    if (auto* fader = outputMeter->getSlider())
        fader->setEnabled (value (P::autoMakeupIndex) == 0.0f);

    // Columns follow the button indices: compress, expand, up, down. Each mode from 0 to 3 lights
    // one button of each pair; mode 1 lights Compress and Up.
    const bool lit[] = { mode == 0 || mode == 1, mode == 2 || mode == 3, mode == 1 || mode == 3, mode == 0 || mode == 2 };
    for (int i = 0; i < 4; ++i)
    {
        modeButtons[(size_t) i]->setVisible (r);
        modeButtons[(size_t) i]->setToggleState (lit[i], juce::dontSendNotification);
    }

    // These make up the input view. The casts give the list a single pointer type, and
    // enableEqButton may be null, hence the checked helper.
    for (juce::Component* c : { (juce::Component*) &sourceMenu, (juce::Component*) &auditionButton, (juce::Component*) equaliserGraph.get(), (juce::Component*) bandStrip.get(), (juce::Component*) enableEqButton.get() })
        setVisibleIfAny (c, in);

    stereoModeButton.setVisible (in);
    stereoModeButton.setToggleState (ms, juce::dontSendNotification);
    stereoModeButton.setButtonText (stereoText (ms));

    const int midBy = processor->getMidSource(), sideBy = processor->getSideSource();
    // A source of 2 matches none of these, leaving both buttons of that channel unlit.
    const bool routed[] = { midBy == 0, midBy == 1, sideBy == 0, sideBy == 1 };
    for (int i = 0; i < 4; ++i)
    {
        routingButtons[(size_t) i]->setVisible (ms && in);
        routingButtons[(size_t) i]->setToggleState (routed[i], juce::dontSendNotification);
    }

    // The link knob and the routing buttons share the same place in layoutFull, so exactly one of
    // them may be visible in the input view: the knob in left/right mode, the buttons in mid/side
    // mode.
    setVisibleIfAny (getKnob (P::stereoLinkIndex), in && ! ms);
    history.setVisible (true);
    transferCurve->setVisible (r);
    setVisibleIfAny (getKnob (P::kneeIndex), r);
    setVisibleIfAny (getKnob (P::lookaheadIndex), r);
    peakButton.setVisible (r);
    rmsButton.setVisible (r);
    peakButton.setToggleState (value (P::usePeakIndex) != 0.0f, juce::dontSendNotification);
    rmsButton.setToggleState (value (P::usePeakIndex) == 0.0f, juce::dontSendNotification);

    for (auto* c : { (juce::Component*) &softButton, (juce::Component*) &tradButton, (juce::Component*) &tapeButton, (juce::Component*) &shaperLED })
        c->setVisible (false);

    // Must come after the visibility changes above, because the layouts override some of them:
    // layoutCompact, for instance, shows the transfer curve even when the response view is off.
    resized();
    repaint();
}

//==============================================================================
void CompressorUI::resized()
{
    // Below this size the controls keep their previous bounds, which also covers calls made before
    // the component has a size.
    if (getWidth() < 150 || getHeight() < 100)
        return;

    if (isCompact())
        layoutCompact();
    else
        layoutFull();
}

// Fills the small panel with the history and lays the transfer curve over it, starting at the 0 dB
// line.
void CompressorUI::layoutCompact()
{
    const int w = getWidth(), h = getHeight();
    // Begins 17 px left of the panel, so that strip is cut off while the right edge still fits: at
    // a width of 300 it spans -17 to 300.
    history.setBounds (-17, 0, w + 17, h);
    history.toFront (false);

    // The history covers the meters here: hidden, their names are not drawn unseen beneath it.
    setVisibleIfAny (inputMeter.get(), false);
    setVisibleIfAny (outputMeter.get(), false);
    // Needs the bounds set above, since levelToY works from the history's current height.
    const int y0 = (int) history.levelToY (0.0f);
    transferCurve->setVisible (true);
    transferCurve->setBounds (0, y0, w, h - y0);
    // Raised after the history, or the history would cover it. The false argument keeps either
    // call from taking keyboard focus.
    transferCurve->toFront (false);
}

// Centres the button under the release knob at half its width, overlapping it by 3 px. A knob at x
// = 100 and 60 wide gives a button from 115 to 145. Call it only after the knob has its bounds.
void CompressorUI::placeAutoRelease (const QM_Slider* release)
{
    if (autoReleaseButton == nullptr || release == nullptr)
        return;
    const auto k = release->getBounds().toFloat();
    setBoundsIfAny (autoReleaseButton.get(), k.getX() + k.getWidth() / 4.0f, k.getBottom() - 3.0f, k.getWidth() / 2.0f, (float) rowHeight);
}

void CompressorUI::layoutFull()
{
    const int wi = getWidth(), hi = getHeight();
    const auto w = (float) wi, h = (float) hi;
    // The width is split into twelve columns: one on each side for the meters, ten in the middle.
    // A meter takes two thirds of its column with equal margins: at a width of 960, c is 80, e
    // about 53.3 and m about 13.3.
    const float c = w / 12.0f, e = 2.0f * c / 3.0f, m = (c - e) / 2.0f;
    const bool r = responseToggle.getToggleState(), in = inputToggle.getToggleState();

    // layoutCompact shows the curve and hides the meters, so all three are reset here in case the
    // panel has just grown out of that layout.
    transferCurve->setVisible (r);
    setVisibleIfAny (inputMeter.get(), true);
    setVisibleIfAny (outputMeter.get(), true);
    setBoundsIfAny (inputMeter.get(), m, 4.0f, e, h / 2.0f);
    setBoundsIfAny (&responseToggle, c / 3.0f + 10.0f, h - 44.0f, e - 15.0f, 20.0f);
    setBoundsIfAny (&inputToggle, c / 3.0f + 10.0f, h - 24.0f, e - 15.0f, 20.0f);

    // The input view uses the space for the detector's controls, so the main knobs and the auto
    // release button give way; the other two views show them.
    for (int i : { P::thresholdIndex, P::ratioIndex, P::attackIndex, P::releaseIndex })
        setVisibleIfAny (getKnob (i), ! in);
    setVisibleIfAny (autoReleaseButton.get(), ! in);

    setBoundsIfAny (outputMeter.get(), w - e - m, 4.0f, e, h / 2.0f);
    const auto meterBottom = (float) outputMeter->getBottom();
    setBoundsIfAny (autoMakeupButton.get(), w - e - m, meterBottom + 4.0f, e, 15.0f);
    // Without the button, 19 stands for its 4 px gap plus 15 px height, so the mix knob keeps its
    // place.
    const auto makeupBottom = autoMakeupButton != nullptr ? (float) autoMakeupButton->getBottom() : meterBottom + 19.0f;
    setBoundsIfAny (getKnob (P::mixIndex), w - e - m, makeupBottom + 4.0f, e, 50.0f);

    // Bottom of the mix knob (4 px gap plus 50 px height). The two larger views replace it with
    // the end of their own right or left column of controls.
    float lowest = makeupBottom + 54.0f;

    if (! r && ! in)
    {
        history.setBounds ((int) c, 0, (int) (w - 2.0f * c), hi);
        // The knobs below sit on top of the history, so it has to go behind them; layoutCompact
        // may have brought it to the front.
        history.toBack();
        // Knob size follows the history's size. For a panel of 960 by 480 the history is 800 by
        // 480, so a is 1280 / 12 = 106, and the row starts at y = 480 - 106 - 4 = 370.
        const int a = (history.getWidth() + history.getHeight()) / 12;
        const auto fa = (float) a;
        const auto y = (float) (history.getBottom() - a - 4);
        const auto x0 = w / 2.0f;
        setBoundsIfAny (getKnob (P::thresholdIndex), x0 - 2.0f * fa, y, fa, fa);
        setBoundsIfAny (getKnob (P::ratioIndex), x0 - fa, y, fa, fa);
        setBoundsIfAny (getKnob (P::attackIndex), x0, y, fa, fa - 10.0f);
        setBoundsIfAny (getKnob (P::releaseIndex), x0 + 0.8f * fa, y, fa, fa - 10.0f);
        placeAutoRelease (getKnob (P::releaseIndex));
    }
    else if (in)
    {
        // The history gives up the lower half: the detector's graph and, under it, the band
        // strip at its full height, so that its knobs can be reached.
        history.setBounds ((int) c, 0, (int) (w - 2.0f * c), (int) (h / 2.0f));
        history.toBack();
        // The 18 px gap leaves room for the 12 px "Input Filter" heading that paint draws directly
        // above the graph.
        const auto t = h / 2.0f + 18.0f;
        const auto stripHeight = (float) QuindleEditor::FilterBandControls::panelHeight;
        const auto stripTop = h - stripHeight - 4.0f;
        // The strip has a fixed height and is measured from the bottom, so the graph takes
        // whatever remains between t and the strip, less a 4 px gap.
        setBoundsIfAny (equaliserGraph.get(), 3.0f * c + 4.0f, t, 8.0f * c - 8.0f, stripTop - 4.0f - t);
        setBoundsIfAny (bandStrip.get(), 3.0f * c + 4.0f, stripTop, 8.0f * c - 4.0f, stripHeight);
        const auto graph = equaliserGraph->getBounds().toFloat();
        setBoundsIfAny (enableEqButton.get(), graph.getX() + 5.0f, graph.getY() + 5.0f, 15.0f, 15.0f);
        // The button lies inside the graph's corner and would be hidden behind it otherwise.
        if (enableEqButton != nullptr)
            enableEqButton->toFront (false);

        const auto x = c + 4.0f, width = 2.0f * c - 8.0f;
        setBoundsIfAny (&sourceMenu, x, graph.getY(), width, (float) rowHeight);
        setBoundsIfAny (&auditionButton, x, (float) sourceMenu.getBottom(), width, (float) rowHeight);
        // The 23 px gap holds the "Stereo" heading, which paint draws in the 12 px above this
        // button.
        setBoundsIfAny (&stereoModeButton, x, (float) auditionButton.getBottom() + 23.0f, width, (float) rowHeight);
        const auto linkY = (float) stereoModeButton.getBottom();
        setBoundsIfAny (getKnob (P::stereoLinkIndex), x, linkY, width, (float) rowHeight);
        const auto third = width / 3.0f;
        // The buttons fill the second and third thirds of the row. The first third stays empty for
        // the "M ->" and "S ->" labels drawn in paint.
        setBoundsIfAny (routingButtons[midByMid].get(), x + third, linkY, third, (float) rowHeight);
        setBoundsIfAny (routingButtons[midBySide].get(), x + 2.0f * third, linkY, third, (float) rowHeight);
        setBoundsIfAny (routingButtons[sideByMid].get(), x + third, linkY + rowHeight, third, (float) rowHeight);
        setBoundsIfAny (routingButtons[sideBySide].get(), x + 2.0f * third, linkY + rowHeight, third, (float) rowHeight);
        lowest = linkY + 2.0f * rowHeight;
    }
    else
    {
        // The 84 px left at the bottom hold the knobs and the mode buttons.
        history.setBounds ((int) c, 0, (int) (w - 2.0f * c), hi - 84);
        history.toBack();
        const auto hb = history.getBounds().toFloat();
        // The curve spans exactly the history's 0 to -60 dB range, so a level sits at the same
        // height in both. These values depend on the history's height and must be read after its
        // setBounds.
        const auto y0 = history.levelToY (0.0f), y60 = history.levelToY (-60.0f);
        setBoundsIfAny (transferCurve.get(), hb.getX() + 20.0f, hb.getY() + y0, 0.66f * hb.getWidth(), y60 - y0);

        const int bInt = (history.getHeight() + history.getWidth()) / 15;
        const auto b = (float) bInt;
        const auto bottom = (float) transferCurve->getBottom();
        setBoundsIfAny (getKnob (P::lookaheadIndex), c + 16.0f, bottom + 16.0f, b, b - 10.0f);
        setBoundsIfAny (getKnob (P::kneeIndex), c + 16.0f + 0.8f * b, bottom + 16.0f, b, b - 10.0f);
        // If the knee knob is missing, its right edge is worked out instead: the 0.8 b offset plus
        // its width b. The knobs after it then stay in place.
        const auto kneeRight = getKnob (P::kneeIndex) != nullptr ? (float) getKnob (P::kneeIndex)->getRight() : c + 16.0f + 1.8f * b;
        setBoundsIfAny (getKnob (P::thresholdIndex), kneeRight + 8.0f, bottom + 8.0f, b, b);
        const auto thresholdX = kneeRight + 8.0f;
        setBoundsIfAny (getKnob (P::ratioIndex), thresholdX + 0.9f * b, bottom + 8.0f, b, b);
        const auto ratioRight = thresholdX + 0.9f * b + b;
        setBoundsIfAny (getKnob (P::attackIndex), ratioRight + 8.0f, bottom + 16.0f, b, b - 10.0f);
        setBoundsIfAny (getKnob (P::releaseIndex), ratioRight + 8.0f + 0.75f * b, bottom + 16.0f, b, b - 10.0f);
        placeAutoRelease (getKnob (P::releaseIndex));

        // Two cells fit from three quarters of the width to 8 px short of the middle panel's edge.
        // At 960 wide, gx is 720 and a cell 76, so they end at 872 while the panel ends at 880.
        const auto gx = 3.0f * w / 4.0f, cell = (2.0f * c - 8.0f) / 2.0f, gy = bottom + 20.0f;
        setBoundsIfAny (modeButtons[compressIndex].get(), gx, gy, cell, (float) rowHeight);
        setBoundsIfAny (modeButtons[expandIndex].get(), gx + cell, gy, cell, (float) rowHeight);
        // Down is placed under Compress and Up under Expand, although up comes first in the index
        // order.
        setBoundsIfAny (modeButtons[downIndex].get(), gx, gy + rowHeight, cell, (float) rowHeight);
        setBoundsIfAny (modeButtons[upIndex].get(), gx + cell, gy + rowHeight, cell, (float) rowHeight);
        // The 16 px gap after the two mode rows leaves room for the "Detector" heading.
        setBoundsIfAny (&peakButton, gx, gy + 2.0f * rowHeight + 16.0f, cell, (float) rowHeight);
        setBoundsIfAny (&rmsButton, gx + cell, gy + 2.0f * rowHeight + 16.0f, cell, (float) rowHeight);
        lowest = gy + 3.0f * rowHeight + 16.0f;
    }

    // Never shown; kept at the right edge below the layout.
    const auto shaperWidth = 30.0f;
    setBoundsIfAny (&softButton, w - 3.0f * shaperWidth - 12.0f, lowest, shaperWidth, (float) rowHeight);
    setBoundsIfAny (&tradButton, w - 2.0f * shaperWidth - 12.0f, lowest, shaperWidth, (float) rowHeight);
    setBoundsIfAny (&tapeButton, w - shaperWidth - 12.0f, lowest, shaperWidth, (float) rowHeight);
    setBoundsIfAny (&shaperLED, w - 10.0f, lowest + 3.0f, 9.0f, 9.0f);
}

//==============================================================================
void CompressorUI::paint (juce::Graphics& g)
{
    // Small panels get no background or headings, only their child components.
    const int wi = getWidth(), hi = getHeight();
    if (wi < 300 || hi < 300)
        return;

    const auto w = (float) wi, h = (float) hi;
    const float c = w / 12.0f;
    // Taken from the toggle's real position so the "Views" panel follows the layout. The toggle
    // sits 44 px above the bottom and the panel starts 24 px higher, so its 68 px reach exactly to
    // the bottom edge.
    const auto toggleY = (float) responseToggle.getY();

    g.setColour (getPaintColours().panel);
    g.fillRoundedRectangle (c / 3.0f, toggleY - 24.0f, 2.0f * c / 3.0f + 20.0f, 68.0f, 4.0f);
    g.fillRect (c, 0.0f, w - 2.0f * c, h);
    drawSectionHeader (g, *this, { c / 3.0f, toggleY - 20.0f, 2.0f * c / 3.0f, 15.0f }, "Views");

    const bool r = responseToggle.getToggleState(), in = inputToggle.getToggleState();
    {
        // Limits the rotation to the view name; without the saved state the headings below would
        // be turned as well.
        juce::Graphics::ScopedSaveState save (g);
        // A quarter turn anticlockwise makes the text read upwards. The rectangle drawn below
        // lands at x from 4 to 19 and runs from 14 to 82 px above the bottom edge.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 11.5f, h - 11.5f));
        // Half the text colour's alpha, but no fainter than reads on the window or the panel behind it.
        const auto window = getPaintColours().background;
        g.setColour (legibleText (window.overlaidWith (getPaintColours().text.withAlpha (0.5f)),
                                  { window, getPaintColours().panel }, smallTextContrast));
        g.setFont (StyleSheet::withProductFace (juce::Font (15.0f, juce::Font::italic), *this));
        g.drawText (in ? "Input" : (r ? "Response" : ""), juce::Rectangle<float> (14.0f, h - 19.0f, 68.0f, 15.0f), juce::Justification::centredLeft, false);
    }

    // Headings follow their component: a hidden one gets none, so paint needs no view logic of its
    // own here. With pair set, the heading spans two equal cells, so the component passed in must
    // be the left one.
    const auto header = [&] (const juce::Component& over, const char* title, bool pair)
    {
        if (! over.isVisible())
            return;
        const auto b = over.getBounds().toFloat();
        drawSectionHeader (g, *this, { b.getX(), b.getY() - (float) headerHeight, b.getWidth() * (pair ? 2.0f : 1.0f), (float) headerHeight }, title);
    };
    header (*modeButtons[compressIndex], "Mode", true);
    header (sourceMenu, "Trigger", false);
    header (*equaliserGraph, "Input Filter", false);
    header (stereoModeButton, "Stereo", false);
    header (peakButton, "Detector", true);

    if (routingButtons[midByMid]->isVisible())
    {
        g.setColour (getPaintColours().text);
        g.setFont (StyleSheet::withProductFace (juce::Font (11.0f), *this));
        for (int row = 0; row < 2; ++row)
        {
            // row * 2 picks the left button of each row, index 0 or 2, and the label goes one
            // button width to its left.
            const auto b = routingButtons[(size_t) (row * 2)]->getBounds().toFloat();
            g.drawText (row == 0 ? "M -> " : "S  -> ", b.translated (-b.getWidth(), 0.0f), juce::Justification::centred, false);
        }
    }
}

//==============================================================================
juce::Component* CompressorProcessor::createUI()
{
    // Each call makes a new panel that keeps a plain pointer to this processor, so the panel must
    // be deleted first.
    return new CompressorUI (this);
}

// Wraps a new panel in an editor window; the options pass on the colour and brightness its look
// starts from.
juce::AudioProcessorEditor* CompressorProcessor::createEditor()
{
    EffectEditorOptions options;
    options.seedBase = juce::Colour (0xff4682b4); // steel blue
    options.brightness = 0.1f;
    return createEffectEditor (*this, createUI(), options);
}
