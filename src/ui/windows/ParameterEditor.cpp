/*
 * Ties a parameter's range and MIDI mappings to controls. Dragging the slider writes the
 * parameter's current range; the learn button takes the monitor's selected message and adds it as
 * a mapping, which the list then shows. These paths look the parameter up through a weak reference
 * and leave it out once it is gone, while a timer watches for that and hides the editor.
 */
#include "ParameterEditor.h"

#include "ui/foundation/StyleSheet.h"

ParameterEditor::ParameterEditor (MidiParam* p) : param (p), mapList (p)
{
    monitor.startRepainting (100);

    // The handles are proportions of the full range, as the change handler reads
    // them; a range in units would mean something else for, say, 20..20000 Hz.
    addAndMakeVisible (rangeSlider);
    rangeSlider.setSliderStyle (juce::Slider::TwoValueHorizontal);
    rangeSlider.setTextBoxStyle (juce::Slider::NoTextBox, true, 10, 10);
    rangeSlider.setRange (0.0, 1.0);

    if (p != nullptr)
    {
        const auto& full = p->getFullRange();
        const auto& current = p->getCurrentRange();
        // In a linear full range of 0..200, a current range of 50..100 puts the handles at 0.25
        // and 0.5.
        rangeSlider.setMinAndMaxValues (full.convertTo0to1 (current.start), full.convertTo0to1 (current.end), juce::dontSendNotification);
    }

    rangeSlider.onValueChange = [this]
    {
        // A change with no mouse button down, such as one made by code, moves the handles but
        // leaves the parameter alone.
        if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
            applyRangeFromSlider();
    };

    addAndMakeVisible (learnButton);
    addAndMakeVisible (monitor);
    addAndMakeVisible (mapList);
    learnButton.onClick = [this] { learnSelectedMessage(); };

    setSize (420, 400);
    startTimer (100);
}

ParameterEditor::~ParameterEditor()
{
    stopTimer();
}

void ParameterEditor::resized()
{
    rangeSlider.setBounds (10, 10, 100, 20);
    learnButton.setBounds (10, 100, 60, 20);
    // The height of 200 holds the monitor's ten rows of 20 px.
    monitor.setBounds (4, 120, getWidth() / 2 - 8, 200);
    mapList.setBounds (getWidth() / 2, 120, getWidth() / 2 - 8, 200);
}

void ParameterEditor::applyRangeFromSlider()
{
    auto* p = param.get();

    if (p == nullptr)
        return;

    const auto lo = juce::jlimit (0.0f, 0.99f, (float) rangeSlider.getMinValue());
    auto hi = juce::jlimit (0.1f, 1.0f, (float) rangeSlider.getMaxValue());

    // Both handles at 0.5 become 0.5 and 0.51; both at 1 come out of the limits as 0.99 and 1, so
    // hi never passes the top of the range.
    if (lo >= hi)
        hi = lo + 0.01f;

    const auto a = p->convertFrom0to1 (lo);
    const auto b = p->convertFrom0to1 (hi);

    // Two close proportions can convert to the same value, in a stepped range for instance; an
    // empty range is not applied.
    if (b > a)
        p->setCurrentRange (a, b);

    repaint();
}

void ParameterEditor::learnSelectedMessage()
{
    auto* p = param.get();
    const auto& m = monitor.selectedMessage;

    if (p == nullptr || ! (m.isController() || m.isNoteOnOrOff()))
        return;

    p->addMidiMapping (MidiMapping (m, juce::String()));
    mapList.repaint();
}

void ParameterEditor::timerCallback()
{
    // The window goes with its parameter: a hidden panel closes its window.
    if (param.get() == nullptr && isVisible())
    {
        stopTimer();
        setVisible (false);
    }
}

//==============================================================================
void ParameterEditor::MidiMapUI::paint (juce::Graphics& g)
{
    g.fillAll (getPaintColours().shadow);

    auto* p = param.get();

    if (p == nullptr)
        return;

    int y = 2;

    for (auto* mapping : p->getMidiMappings())
    {
        g.setColour (mapping->fine ? juce::Colours::green : juce::Colours::white);
        g.drawText (mapping->message.getDescription(), 4, y, getWidth() - 8, 20, juce::Justification::centredLeft, true);
        y += rowHeight;
    }
}

void ParameterEditor::MidiMapUI::mouseDown (const juce::MouseEvent& e)
{
    auto* p = param.get();

    if (p == nullptr)
        return;

    const int row = (int) e.position.y / rowHeight;
    const auto& mappings = p->getMidiMappings();

    if (auto* mapping = mappings[row])
    {
        // A copy, so the key passed on does not depend on the mapping entry that is being changed.
        const auto message = mapping->message;
        p->setMappingFine (message, ! mapping->fine);
    }
}
