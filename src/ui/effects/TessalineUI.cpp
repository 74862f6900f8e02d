/*
 * Puts together the dynamics panel: a curve graph over a history graph, the band strip, meters and
 * switches, and two boxes that can be dragged about. User actions go straight to the processor,
 * whose change messages lead back to refreshControls, which reads the state into the controls
 * without notifying, so that nothing is written back. A bank chosen in the morph box takes a
 * second route: the box announces it and the panel passes it to the curve graph. The processor's
 * functions that create the panel and its editor are at the end.
 */
#include "TessalineUI.h"

#include "EffectEditor.h"
#include "effects/dynamics/TessalineAP.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/PanelPainting.h"

namespace
{
// The audition switch's own speaker colours.
const juce::Colour auditionOffFill (0xff808080), auditionOnFill (0xffffd700), auditionOnOutline (0xffdaa520);
// The boxes start side by side, 8 pixels apart: morph from x = 226 to 346 and controls from 354 to
// 554, both from y = 371 to 446.
constexpr int boxBottom = 446, morphBoxRight = 346, controlsBoxLeft = 354, headerHeight = 12;
constexpr int controlsWidth = 200, morphWidth = 120, boxHeight = 75;

juce::Path speakerOutline()
{
    juce::Path p;
    p.startNewSubPath (2.5f, 3.0f);
    p.lineTo (0.0f, 3.0f);
    p.lineTo (0.0f, 7.0f);
    p.lineTo (2.5f, 7.0f);
    p.lineTo (6.0f, 10.0f);
    p.lineTo (6.0f, 0.0f);
    p.closeSubPath();
    // The icon's box is 10 x 10.
    p.startNewSubPath (10.0f, 10.0f);
    // The single point at (10, 10) draws nothing, but it widens the path's bounds from 6 x 10 to
    // 10 x 10, so that fitting the icon leaves room to the right of the speaker.
    return p;
}

// Gives null when the component uses another look and feel, so callers have to test the result.
StyleSheet* sheetOf (juce::Component& c) { return dynamic_cast<StyleSheet*> (&c.getLookAndFeel()); }
} // namespace

//==============================================================================
TessalineUI::FloatingBox::FloatingBox (juce::String boxTitle, int width, int height)
    : title (std::move (boxTitle))
{
    setAlwaysOnTop (true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    constrainer.setMinimumOnscreenAmounts (keptInside, keptInside, keptInside, keptInside);
    // This runs resized() while only the base class exists, so an override in a derived box is not
    // reached; the derived constructors call their own resized() at the end.
    setSize (width, height);
    setTitle (title);
}

void TessalineUI::FloatingBox::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const auto area = getLocalBounds().toFloat();
    g.setColour (getPaintColours().background.withAlpha (0.75f));
    g.fillAll();
    drawGlowBackground (g, *this);
    // Over the box's own fill, which would otherwise veil it.
    drawSectionLabel (g, *this, area.withHeight (juce::jmin (area.getHeight(), 17.0f)), title, false);
}

void TessalineUI::FloatingBox::mouseDown (const juce::MouseEvent& e)
{
    // Raises the box over the other one without taking the keyboard focus.
    toFront (false);
    dragger.startDraggingComponent (this, e);
}

void TessalineUI::FloatingBox::mouseDrag (const juce::MouseEvent& e)
{
    // Part of the box stays inside the panel, so it can always be taken back.
    dragger.dragComponent (this, e, &constrainer);
}

//==============================================================================
TessalineUI::ControlContainer::ControlContainer (TessalineAP* processorToEdit)
    : FloatingBox ("Controls", controlsWidth, boxHeight)
{
    const int indices[] = { TessalineAP::driveIndex, TessalineAP::attackIndex, TessalineAP::releaseIndex, TessalineAP::smoothIndex };

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const int index = indices[i];
        // Without a processor, or with an index beyond its parameters, the knob is still made but
        // has no parameter, so the layout stays the same.
        auto* p = processorToEdit != nullptr && index < processorToEdit->getNumParams() ? processorToEdit->getParam (index) : nullptr;
        knobs[i] = std::make_unique<QM_Slider> (p);
        knobs[i]->style = 7;

        if (p != nullptr)
            knobs[i]->setTitle (p->getParamName());

        addAndMakeVisible (*knobs[i]);
    }

    // Needed because the base constructor set the size before the knobs existed; without this call
    // they would have no bounds until the next resize.
    resized();
}

void TessalineUI::ControlContainer::resized()
{
    // At a width of 200 each knob gets a 50 pixel slot and is 42 wide, starting at x = 4, 54, 104
    // and 154.
    const int x = getWidth() / 4;

    for (size_t i = 0; i < knobs.size(); ++i)
        if (knobs[i] != nullptr)
            knobs[i]->setBounds (4 + (int) i * x, 20, x - 8, getHeight() - 24);
}

//==============================================================================
TessalineUI::MorphContainer::MorphContainer (TessalineAP* processorToEdit)
    : FloatingBox ("Morph", morphWidth, boxHeight), processor (processorToEdit)
{
    auto* p = processor != nullptr && processor->getNumParams() > TessalineAP::morphIndex ? processor->getParam (TessalineAP::morphIndex) : nullptr;
    knob = std::make_unique<QM_Slider> (p);
    knob->style = 7;
    knob->setTitle ("Morph");

    for (auto* b : { &aButton, &bButton })
    {
        // A click must not toggle these by itself: chooseBank sets both, so that one is lit and
        // the other is not, even when the lit one is clicked again.
        b->setClickingTogglesState (false);
        addAndMakeVisible (*b);
    }

    aButton.setTitle ("Bank A");
    bButton.setTitle ("Bank B");
    aButton.onClick = [this] { chooseBank (false); };
    bButton.onClick = [this] { chooseBank (true); };

    if (auto* sheet = sheetOf (*this))
        morphSwitch.setImages (&sheet->powerIcon, nullptr, nullptr, nullptr, &sheet->powerOnIcon);

    morphSwitch.setClickingTogglesState (true);
    morphSwitch.setTitle ("Morph on");
    morphSwitch.onClick = [this]
    {
        // The button has already toggled when onClick runs, so this is the new state.
        const bool on = morphSwitch.getToggleState();

        if (processor != nullptr)
        {
            processor->setStateProperty ("morphEnabled", on);

            if (auto* morph = processor->getParam (TessalineAP::morphIndex))
                morph->setActive (on);
        }

        updateEnablement (on);
    };

    addAndMakeVisible (*knob);
    addAndMakeVisible (morphSwitch);
    refresh();
    resized();
}

// Copies the processor's state into the buttons. Nothing is notified, since a notification would
// run the click handlers and write the state back. Without a processor it shows bank A with the
// morph off.
void TessalineUI::MorphContainer::refresh()
{
    const bool bankB = processor != nullptr && (bool) processor->getStateProperty ("bankB", false);
    const bool on = processor != nullptr && (bool) processor->getStateProperty ("morphEnabled", false);
    aButton.setToggleState (! bankB, juce::dontSendNotification);
    bButton.setToggleState (bankB, juce::dontSendNotification);
    morphSwitch.setToggleState (on, juce::dontSendNotification);
    updateEnablement (on);
}

// The switch itself is left out, since it must stay usable to turn the morph on again.
void TessalineUI::MorphContainer::updateEnablement (bool morphOn)
{
    aButton.setEnabled (morphOn);
    bButton.setEnabled (morphOn);
    knob->setEnabled (morphOn);
}

void TessalineUI::MorphContainer::chooseBank (bool bankB)
{
    aButton.setToggleState (! bankB, juce::dontSendNotification);
    bButton.setToggleState (bankB, juce::dontSendNotification);

    if (processor != nullptr)
        processor->setBankB (bankB);

    // Change messages are delivered later from the message loop, so by the time the panel reacts
    // the buttons and the processor have both been given the new bank.
    sendChangeMessage();
}

void TessalineUI::MorphContainer::resized()
{
    const int w = getWidth(), h = getHeight();
    // At 120 wide the knob spans x = 35 to 85, with button A from 6 to 26 and button B from 89 to
    // 109.
    morphSwitch.setBounds (2, 2, 18, 18);
    knob->setBounds (w / 2 - 25, 20, 50, h - 28);
    aButton.setBounds (knob->getX() - 29, h / 2, 20, 20);
    bButton.setBounds (knob->getRight() + 4, h / 2, 20, 20);
}

//==============================================================================
TessalineUI::TessalineUI (TessalineAP* processorToEdit)
    : processor (processorToEdit),
      curveGraph (processorToEdit),
      historyGraph (processorToEdit),
      inputMeter (processorToEdit->getInputStrip(), "In"),
      outputMeter (processorToEdit->getOutputStrip(), "Out"),
      makeup (processorToEdit->getParam (TessalineAP::autoMakeupIndex)),
      limiter (&processorToEdit->getLimiter()),
      controls (processorToEdit),
      morph (processorToEdit),
      band (processorToEdit)
{
    getProperties().set ("miniview", true);

    addAndMakeVisible (band);
    knobs.build (*this, *processor);

    // Only Mix has a place of its own; the other controls live in the boxes and the graphs.
    for (int k = 0; k < knobs.size(); ++k)
        knobs.knob (k)->setVisible (k == TessalineAP::mixIndex);

    addAndMakeVisible (inputMeter);
    inputMeter.setParam (processor->getParam (TessalineAP::preGainIndex), false);
    addAndMakeVisible (outputMeter);
    outputMeter.setParam (processor->getParam (TessalineAP::postGainIndex), false);
    addAndMakeVisible (limiter);

    for (int k : { (int) TessalineAP::attackIndex, (int) TessalineAP::releaseIndex, (int) TessalineAP::mixIndex })
        if (auto* knob = knobs.knob (k))
            knob->forceKnobShape = true;

    makeup.setSquare (3);
    makeup.setTooltip ("Auto Makeup \nAutomatically adjust output gain");
    addAndMakeVisible (makeup);

    const auto outline = speakerOutline();
    auditionOff.setPath (outline);
    auditionOff.setStrokeThickness (1.5f);
    auditionOff.setFill (auditionOffFill);
    auditionOff.setStrokeFill (juce::Colours::transparentBlack);
    auditionOn.setPath (outline);
    auditionOn.setStrokeThickness (1.5f);
    auditionOn.setFill (auditionOnFill);
    auditionOn.setStrokeFill (auditionOnOutline);
    audition.setImages (&auditionOff, nullptr, nullptr, nullptr, &auditionOn);
    audition.getProperties().set ("square", true);
    // Set before onClick is assigned and without notifying, so opening the panel does not write to
    // the processor.
    audition.setToggleState (processor->getBandOnly(), juce::dontSendNotification);
    audition.setClickingTogglesState (true);
    audition.setTooltip ("Mute unselected audio");
    audition.setTitle ("Audition band");
    audition.onClick = [this] { processor->setBandOnly (audition.getToggleState()); };
    addAndMakeVisible (audition);

    addAndMakeVisible (curveGraph);
    addAndMakeVisible (historyGraph);
    addAndMakeVisible (controls);
    addAndMakeVisible (morph);

    processor->addChangeListener (this);
    morph.addChangeListener (this);
    // The panel has no size yet, so the layout inside this call returns early; setSize at the end
    // of the constructor does the first real one.
    refreshControls();

    // The boxes get their positions only here. The panel's resized() merely raises them, so a box
    // stays where the user dragged it.
    morph.setTopLeftPosition (morphBoxRight - morph.getWidth(), boxBottom - morph.getHeight());
    controls.setTopLeftPosition (controlsBoxLeft, boxBottom - controls.getHeight());
    setSize (defaultWidth, defaultHeight);
}

TessalineUI::~TessalineUI()
{
    // The processor is used here without a check, so it must outlive the panel.
    processor->removeChangeListener (this);
    morph.removeChangeListener (this);
}

//==============================================================================
void TessalineUI::refreshControls()
{
    // The output gain can be set by hand only while auto makeup is off, that is, while its value
    // is exactly 0. The meter may have no slider, hence the test.
    if (auto* slider = outputMeter.getSlider())
        slider->setEnabled (processor->getParam (TessalineAP::autoMakeupIndex)->getValue() == 0.0f);

    historyGraph.setVisible (true);
    curveGraph.setVisible (true);
    audition.setToggleState (processor->getBandOnly(), juce::dontSendNotification);

    // Shows the state only: the bank buttons name the bank "bankB" holds, which is the
    // one that plays while the morph is off, and the curve graph edits that bank.
    morph.refresh();

    // A negative shown bank is left as it is; otherwise the graph follows the bank that the box
    // has just read from the state.
    if (curveGraph.getShownBank() >= 0)
        curveGraph.setBank (morph.getBank());

    resized();
    repaint();
}

void TessalineUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &morph)
    {
        // A message from the morph box concerns the bank alone, so the full refresh is skipped,
        // and the graph is only set when its bank really differs.
        if (morph.getBank() != curveGraph.getShownBank())
            curveGraph.setBank (morph.getBank());

        return;
    }

    refreshControls();
}

//==============================================================================
void TessalineUI::resized()
{
    const int w = getWidth(), h = getHeight();

    // Below this size the children keep their old bounds. The call made during construction, at
    // size zero, ends here too.
    if (w < 150 || h < 100)
        return;

    if (w >= fullWidth && h >= fullHeight)
    {
        const int c = w - columnWidth;
        band.setBounds (0, 0, c - 4, 30);
        band.toFront (false);
        audition.setBounds (c + 20, 5, 20, 20);
        historyGraph.setBounds (0, 38, c - 4, h - 34);
        // Undoes the raising done by the small layout, so that the strip, the meters and the knob
        // show again after the panel grows.
        historyGraph.toBack();

        const int y = historyGraph.getY() + 4;
        inputMeter.setBounds (c, y, 30, h / 2 - 20);
        outputMeter.setBounds (c + 30, y, 30, h / 2 - 20);
        makeup.setBounds (c + 30, outputMeter.getBottom() + 4, 30, 15);
        knobs.place (TessalineAP::mixIndex, { c, makeup.getBottom() + 4, 60, 50 });

        // The mix knob's height of 50 with a gap of 4 on either side; the limiter takes what is
        // left of the column.
        const int t = makeup.getBottom() + 4 + 50 + 4;
        limiter.setBounds (c, t, w - c, h - t);

        // The curve graph covers the part of the history graph between 0 and -60, so levels in
        // both sit at the same height. The history graph needs its new bounds before it is asked.
        const auto top = historyGraph.levelToY (0.0f), bottom = historyGraph.levelToY (-60.0f);
        curveGraph.setBounds (historyGraph.getX() + 20, historyGraph.getY() + (int) top, 2 * historyGraph.getWidth() / 3,
                              (int) (bottom - top));
    }
    else
    {
        // Starts 17 pixels left of the panel, where that part is clipped, and still ends at the
        // right edge: -17 + w + 17 = w.
        historyGraph.setBounds (-17, 0, w + 17, h);
        historyGraph.toFront (false);
        const int y0 = (int) historyGraph.levelToY (0.0f);
        curveGraph.setBounds (0, y0, w, h - y0);
        curveGraph.setVisible (true);
        // The order of these calls sets the stacking: the history graph covers the strip, meters
        // and knob, the curve graph goes over it, and the boxes are raised last.
        curveGraph.toFront (false);
    }

    // The floating boxes stay above the graphs.
    controls.toFront (false);
    morph.toFront (false);
}

void TessalineUI::paint (juce::Graphics& g)
{
    if (getWidth() < 300 || getHeight() < 300)
        return;

    updateShiftedColours();
    g.setColour (getPaintColours().panel);
    // With the strip ending at y = 30 the line falls at 34, inside the gap before the history
    // graph at 38.
    g.fillRect (0, band.getBottom() + 4, getWidth(), 1);
}

void TessalineUI::paintOverChildren (juce::Graphics& g)
{
    // Over the history graph, whose level area the header names.
    if (getWidth() >= 300 && getHeight() >= 300 && curveGraph.isVisible())
        drawSectionHeader (g, *this, juce::Rectangle<int> (curveGraph.getX(), curveGraph.getY() - headerHeight, curveGraph.getWidth(), headerHeight).toFloat(),
                           "Response");
}

//==============================================================================
juce::Component* TessalineAP::createUI()
{
    // Each call makes a new panel, and ownership passes to the caller with the plain pointer.
    return new TessalineUI (this);
}

juce::AudioProcessorEditor* TessalineAP::createEditor()
{
    EffectEditorOptions options;
    // The editor's colours start from the processor's own seed colour.
    options.seedBase = getSeedColour();
    return createEffectEditor (*this, createUI(), options);
}
