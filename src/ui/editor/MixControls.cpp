/*
 * Keeps one tempo in step between the BPM knob's own parameter, the shared play head and the large
 * number painted on the page. A turn of the knob reaches the play head through
 * changeListenerCallback and a pair of taps writes to it directly, while followTransport carries
 * the play head's tempo back to the knob as long as Sync is on. ownBpm separates the two
 * directions: it is set before the page writes to the knob, so the notification that follows is
 * recognised and dropped.
 */
#include "MixControls.h"

#include "parameters/CustomPlayHead.h"
#include "parameters/MySharedData.h"
#include "toplevel/BrindlexProcessor.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
/** Within this of each other two tempos count as the same: the knob holds whole numbers. */
constexpr float sameTempo = 0.5f;

// Brings a transport tempo into the knob's range before the two are compared. A transport at 300
// counts as 240 here, so it does not differ from a knob standing at its upper end.
float knobTempo (double bpm) noexcept { return juce::jlimit (MixControls::minBpm, MixControls::maxBpm, (float) bpm); }
} // namespace

MixControls::MixControls (BrindlexProcessor* processorToUse)
    : processor (processorToUse)
    , sharedData (getSharedData())
{
    auto param = [this] (int i) { return processor->getParam (i); };

    // The tempo knob edits a parameter owned by this page, the other knobs edit the processor's.
    // bpmParam is declared before bpmKnob and so is destroyed after it.
    bpmKnob = std::make_unique<QM_Slider> (&bpmParam);
    makeupKnob = std::make_unique<QM_Slider> (param (BrindlexProcessor::makeupIndex));
    fadeKnob = std::make_unique<QM_Slider> (param (BrindlexProcessor::fadeSpeedIndex));
    setNameIfChanged (*fadeKnob, "Fade");
    mixKnob = std::make_unique<QM_Slider> (param (BrindlexProcessor::mixIndex));
    engageButton = std::make_unique<QM_Button> (param (BrindlexProcessor::engageIndex));
    engageButton->setSwitchMode (true);
    xKnob = std::make_unique<QM_Slider> (param (BrindlexProcessor::xIndex));
    yKnob = std::make_unique<QM_Slider> (param (BrindlexProcessor::yIndex));
    outMeter = std::make_unique<AudioLevelIndicator> (processor->getOutputStrip(), "Out");

    tapButton.getProperties().set ("square", true);
    syncButton.getProperties().set ("square", true);
    syncButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffdaa520));
    tapButton.setTitle ("Tap tempo");
    syncButton.setTitle ("Follow the host's tempo");

    // The casts give the braced list a single element type; with the mixed pointer types it could
    // not be deduced.
    for (juce::Component* c : { (juce::Component*) mixKnob.get(), (juce::Component*) fadeKnob.get(), (juce::Component*) makeupKnob.get(),
                                (juce::Component*) outMeter.get(), (juce::Component*) bpmKnob.get(), (juce::Component*) &tapButton,
                                (juce::Component*) &syncButton, (juce::Component*) xKnob.get(), (juce::Component*) yKnob.get(),
                                (juce::Component*) engageButton.get() })
        addAndMakeVisible (c);

    bpmParam.setCurrentRange (minBpm, maxBpm);
    bpmParam.getValueObject()->isInteger = true;
    // The range is set before the value because the parameter starts out as 0 to 1 and this value
    // is in BPM. Recording it in ownBpm first makes a notification about it count as the page's
    // own.
    ownBpm = knobTempo (getTransportBpm());
    bpmParam.setUnnormalisedValue (ownBpm);
    bpmParam.addChangeListener (this);

    tapButton.onClick = [this] { tap (juce::Time::getMillisecondCounterHiRes()); };

    syncButton.setToggleState (processor->getFollowHostTransport(), juce::dontSendNotification);

    // In the standalone form the button gets neither toggling nor a handler, and resized()
    // disables it.
    if (! isStandaloneForm())
    {
        syncButton.setClickingTogglesState (true);
        syncButton.onClick = [this] { syncClicked(); };
        updateEnablement();
    }
}

MixControls::~MixControls()
{
    bpmParam.removeChangeListener (this);
}

bool MixControls::isStandaloneForm() const
{
    // A processor made inside a plug-in says "undefined" itself: the form the program was loaded as decides too.
    auto standaloneOrUndefined = [] (juce::AudioProcessor::WrapperType t)
    { return t == juce::AudioProcessor::wrapperType_Standalone || t == juce::AudioProcessor::wrapperType_Undefined; };

    // Either answer can rule the standalone form out: an undefined wrapperType together with a
    // program loaded as VST3 gives false.
    return standaloneOrUndefined (processor->wrapperType) && standaloneOrUndefined (juce::PluginHostType::getPluginLoadedAs());
}

double MixControls::getTransportBpm() const
{
    const auto position = sharedData->playHead.getPosition();
    return position.hasValue() ? getBpmOrDefault (*position) : 120.0;
}

double MixControls::tapTempo (double deltaMs) noexcept
{
    // Negated so that NaN takes this branch along with zero and negative intervals, which keeps
    // all of them out of the division.
    if (! (deltaMs > 0.0))
        return maxTapBpm;

    // 500 ms gives 120; 100 ms would give 600 and is held at 300; 5000 ms would give 12 and is
    // raised to 20.
    return juce::jlimit (minTapBpm, maxTapBpm, 60000.0 / deltaMs);
}

void MixControls::tap (double nowMs)
{
    // Zero means that no first tap is waiting. The second tap sets it back to zero, so a third one
    // starts a new pair instead of measuring from the second.
    if (lastTapTime == 0.0)
    {
        lastTapTime = nowMs;
        tapButton.setColour (StyleSheet::controlColourId, juce::Colour (0xff0000ff));
        tapButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff008000));
        tapButton.repaint();
        return;
    }

    sharedData->playHead.setBpm ((float) tapTempo (nowMs - lastTapTime));
    lastTapTime = 0.0;
    tapButton.setColour (StyleSheet::controlColourId, juce::Colour (0xff808080));
    tapButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff808080));
    tapButton.repaint();
    repaint();
}

void MixControls::updateEnablement()
{
    const bool free = ! syncButton.getToggleState();
    tapButton.setEnabled (free);
    bpmKnob->setEnabled (free);
    bpmParam.setActive (free);
}

void MixControls::syncClicked()
{
    const bool s = syncButton.getToggleState();
    processor->setFollowHostTransport (s);

    // Puts the host's tempo on the knob at once rather than at the next tick of followTransport().
    if (s)
        showTransportTempo();

    updateEnablement();
}

void MixControls::showTransportTempo()
{
    // Must come before the parameter is written: changeListenerCallback() compares against ownBpm
    // and would otherwise take this update for a turn of the knob.
    ownBpm = knobTempo (getTransportBpm());
    bpmParam.setValueInternal (bpmParam.convertTo0to1 (ownBpm), false);
}

void MixControls::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &bpmParam)
        return;

    const float v = bpmParam.getModulatedValue();

    // The page's own updates (following the host, Sync) come back here later: they are no change.
    if (std::abs (v - ownBpm) <= sameTempo)
        return;

    const bool differs = std::abs (knobTempo (getTransportBpm()) - v) > sameTempo;
    const bool byUser = bpmParam.isChanging() || bpmKnob->isMouseButtonDown (true);

    // Turning the knob by hand ends following the host. The flag is cleared before the test below,
    // which then lets the new tempo through; a change from elsewhere while following ends in a
    // repaint.
    if (differs && byUser)
        processor->setFollowHostTransport (false);

    if (isStandaloneForm() || ! processor->getFollowHostTransport())
    {
        if (differs)
        {
            // With the transport at 120 and the knob turned to 130, both ownBpm and the play head
            // become 130, and a repeated notification for 130 stops at the first comparison.
            ownBpm = v;
            sharedData->playHead.setBpm (v);

            if (syncButton.getToggleState())
            {
                // Silent, since syncClicked() is called by hand below to clear the processor's
                // flag and enable Tap and the knob again.
                syncButton.setToggleState (false, juce::dontSendNotification);

                if (! isStandaloneForm())
                    syncClicked();
            }
        }
    }

    repaint();
}

juce::Rectangle<int> MixControls::tempoBox() const
{
    // With the bounds from resized() this is x 110, y 245, 90 wide and 50 high, ending at 295
    // where the Tap and Sync buttons begin.
    return { tapButton.getX(), bpmKnob->getY() + 10, 2 * tapButton.getWidth(), bpmKnob->getHeight() - 30 };
}

void MixControls::followTransport()
{
    if (syncButton.getToggleState() && std::abs (knobTempo (getTransportBpm()) - bpmParam.getModulatedValue()) > sameTempo)
        showTransportTempo();

    // Compares texts, not numbers: going from 120.01 to 120.04 leaves "120.0" and costs no
    // repaint. paint() stores shownTempo, so the request is repeated until the new text has been
    // drawn.
    if (tempoText (getTransportBpm()) != shownTempo)
        repaint (tempoBox());
}

void MixControls::resized()
{
    if (isStandaloneForm())
        syncButton.setEnabled (false);

    mixKnob->setBounds (50, 20, 80, 80);
    fadeKnob->setBounds (30, 105, 60, 60);
    makeupKnob->setBounds (90, 105, 60, 60);
    outMeter->setBounds (getWidth() - 60, 25, 50, 155);
    bpmKnob->setBounds (20, 235, 80, 80);
    tapButton.setBounds (110, bpmKnob->getBottom() - 20, 45, 20);
    syncButton.setBounds (155, bpmKnob->getBottom() - 20, 45, 20);

    const int y = getHeight() - 90;
    xKnob->forceKnobShape = true;
    yKnob->forceKnobShape = true;
    xKnob->setBounds (10, y, 70, 60);
    yKnob->setBounds (65, y, 70, 60);
    engageButton->setBounds (140, y + 15, 60, 40);
}

juce::String MixControls::tempoText (double bpm)
{
    // A tapped tempo has many decimals; one is all a reader needs, and it keeps the text whole in its box.
    return juce::String (bpm, 1);
}

void MixControls::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const auto box = tempoBox();
    g.setColour (getPaintColours().shadow);
    g.fillRect (box);

    shownTempo = tempoText (getTransportBpm());
    g.setColour (getPaintColours().secondaryText);
    g.setFont (StyleSheet::withProductFace (juce::Font (50.0f), *this));
    g.drawFittedText (shownTempo, box, juce::Justification::centred, 1);

    const auto w = (float) getWidth();
    g.setGradientFill (juce::ColourGradient::horizontal (getPaintColours().accentMix50.withAlpha (0.5f), 15.0f,
                                                         getPaintColours().accent.withAlpha (0.05f), w));
    g.setFont (StyleSheet::withProductFace (juce::Font (14.0f, juce::Font::italic), *this));

    const std::pair<const char*, int> labels[] = { { "Mix", mixKnob->getY() - 2 },
                                                   { "BPM", bpmKnob->getY() - 12 },
                                                   { "Controls", xKnob->getY() - 4 } };

    for (const auto& [text, y] : labels)
        g.drawHorizontalLine (y, 15.0f, w - 15.0f);

    // The rules fade out; their titles are text and read as text does.
    g.setColour (getPaintColours().text);

    // The text box starts 14 above the rule and is 15 high, so each title sits directly on its
    // line.
    for (const auto& [text, y] : labels)
        g.drawText (text, juce::Rectangle<float> (15.0f, (float) y - 14.0f, w - 15.0f, 15.0f), juce::Justification::centredLeft, true);
}
