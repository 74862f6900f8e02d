/*
 * Sets the shared transport's tempo from two taps or from typed text, and shows what the transport
 * then reports. Both ways clamp to minBpm..maxBpm, write to the play head and call showTempo(),
 * which reads the value back. follow() runs on the refresh timer to pick up tempo changes made
 * elsewhere and to drop a tap that got no partner. tapTime is the only tap state: it is set
 * between a first and a second tap and empty otherwise.
 */
#include "ui/editor/MetronomeWidget.h"

#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"

#include <cmath>
#include <cstdlib>

MetronomeWidget::MetronomeWidget() : shared (getSharedData()), clock ([] { return juce::Time::getMillisecondCounterHiRes(); })
{
    tempo.setTitle ("Tempo");
    // One click starts editing, and losing the focus keeps the typed text instead of discarding
    // it.
    tempo.setEditable (true, false, false);
    tempo.setFont (juce::Font (13.0f));
    tempo.setJustificationType (juce::Justification::centred);
    tempo.setBorderSize ({ 0, 1, 0, 1 });
    tempo.addListener (this);
    addAndMakeVisible (tempo);

    tap.setTitle ("Tap tempo");
    tap.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    tap.setColour (juce::TextButton::textColourOffId, findColour (StyleSheet::textColourId));
    tap.addListener (this);
    addAndMakeVisible (tap);

    addAndMakeVisible (display);
    showTempo();
}

MetronomeWidget::~MetronomeWidget()
{
    tap.removeListener (this);
    tempo.removeListener (this);
}

void MetronomeWidget::resized()
{
    // Fixed widths from the left: the button takes x 25 to 55 and the tempo 55 to 95. The display
    // gets what remains less 3 px, which is 102 px in a widget 200 wide.
    tap.setBounds (25, 2, 30, getHeight() - 4);
    tempo.setBounds (tap.getRight(), 3, 40, getHeight() - 6);
    display.setBounds (tempo.getRight(), 4, getWidth() - 3 - tempo.getRight(), getHeight() - 8);
}

void MetronomeWidget::paint (juce::Graphics& g)
{
    g.setColour (getPaintColours().background);
    g.fillRect (getLocalBounds());
    g.setColour (getPaintColours().panel);
    g.drawRect (getLocalBounds(), 1);

    g.setFont (juce::Font (11.0f, juce::Font::italic));
    g.setColour (getPaintColours().text);
    g.drawText ("BPM", 3, 0, 25, getHeight(), juce::Justification::centredLeft, false);
}

void MetronomeWidget::endTap()
{
    tapTime.reset();
    tap.setToggleState (false, juce::dontSendNotification);
    tap.setColour (juce::TextButton::buttonOnColourId, findColour (StyleSheet::panelColourId));
    tap.setColour (juce::TextButton::textColourOffId, findColour (StyleSheet::textColourId));
}

void MetronomeWidget::buttonClicked (juce::Button*)
{
    const auto now = clock();

    // A tap long after the first starts over, whether or not a refresh has seen it yet.
    if (tapTime.has_value() && now - *tapTime <= tapTimeoutMs)
    {
        const auto interval = now - *tapTime;
        // 500 ms gives 120 bpm, while 100 ms would give 600 and is held at 300. Two taps at the
        // same instant take the maximum rather than divide by zero.
        const auto bpm = interval > 0.0 ? juce::jlimit (minBpm, maxBpm, 60000.0 / interval) : maxBpm;
        shared->playHead.setBpm ((float) bpm);
        // The second tap closes the measurement, so a third one starts a new pair.
        endTap();
        showTempo();
        return;
    }

    tapTime = now;
    tap.setColour (juce::TextButton::buttonOnColourId, juce::Colours::gold);
    tap.setColour (juce::TextButton::textColourOffId, juce::Colours::black);
    // On while a tap is pending, so that the gold shows (a button draws its on colour only then).
    tap.setColour (juce::TextButton::textColourOnId, juce::Colours::black);
    tap.setToggleState (true, juce::dontSendNotification);
}

void MetronomeWidget::labelTextChanged (juce::Label*)
{
    const auto text = tempo.getText().trim().toStdString();
    char* end = nullptr;
    // Reads the leading number and ignores what follows it: "128 bpm" gives 128.
    const auto value = std::strtod (text.c_str(), &end);

    // Text without a number, or one that is not finite, changes nothing.
    if (end == text.c_str() || ! std::isfinite (value))
    {
        tempo.setText (juce::String ((int) shownTempo), juce::dontSendNotification);
        return;
    }

    shared->playHead.setBpm ((float) juce::jlimit (minBpm, maxBpm, value));
    showTempo();
}

void MetronomeWidget::showTempo()
{
    const auto position = shared->playHead.getPosition();
    const auto bpm = position.hasValue() ? position->getBpm() : juce::Optional<double>();

    if (bpm.hasValue())
    {
        // The text is compared as well, because typing "120 x" at 120 bpm leaves the tempo as it
        // was but the label wrong. The display drops the fraction, so 127.9 shows as 127.
        if (*bpm != shownTempo || tempo.getText() != juce::String ((int) *bpm))
        {
            shownTempo = *bpm;
            tempo.setText (juce::String ((int) shownTempo), juce::dontSendNotification);
        }
    }
    else
    {
        shownTempo = 120.0;
        tempo.setText ("120", juce::dontSendNotification);
    }
}

void MetronomeWidget::follow()
{
    // Writing to the label now would disturb what the user is typing.
    if (! tempo.isBeingEdited())
        showTempo();

    if (tapTime.has_value() && clock() - *tapTime > tapTimeoutMs)
        endTap();
}
