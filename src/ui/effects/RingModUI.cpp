/*
 * Builds the ring modulator's panel and keeps it in step with the processor in both directions. A
 * click on a section button writes that section's enable parameter. Change messages from the
 * carrier, the wave selector and the processor meet in changeListenerCallback, which stores a
 * newly chosen waveform and then has update copy the processor's state back onto the controls.
 * Knobs are addressed by fixed numbers, and sections() ties each button to its parameter and its
 * knobs.
 */
#include "RingModUI.h"

#include "EffectEditor.h"
#include "effects/spectral/RingModProcessor.h"
#include "modulation/WaveGenerator.h"
#include "ui/graphs/WaveGeneratorGraph.h"

namespace
{
constexpr int mixIndex = 1, freqIndex = 2;
constexpr int flangerEnable = 7, chorusEnable = 11, stereoEnable = 15;
constexpr int firstKeptKnob = 8;
constexpr int hiddenKnobs[] { 18, 19 };
constexpr int barSize = 13;

struct SectionLook
{
    juce::Colour button, text;
};

const SectionLook flangerLook { juce::Colour (0xff8b0000), juce::Colour (0xffff0000) };
const SectionLook chorusLook { juce::Colour (0xff006400), juce::Colour (0xff008000) };
const SectionLook stereoLook { juce::Colour (0xff00008b), juce::Colour (0xff0000ff) };

/** The knobs the panel places; the others exist but never show. */
constexpr int ringPlacedKnobs[] { 1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17 };

// False for 7, 11 and 15, which the section buttons switch, and for the hidden 18 and 19.
bool isPlaced (int k)
{
    return std::find (std::begin (ringPlacedKnobs), std::end (ringPlacedKnobs), k) != std::end (ringPlacedKnobs);
}
} // namespace

// The processor must not be null: the initialiser list already reaches through it for the
// carrier's generator.
RingModUI::RingModUI (RingModProcessor* processorToShow)
    : processor (processorToShow)
    , waveGraph (std::make_unique<WaveGeneratorGraph> (processorToShow->getCarrier().getSharedGenerator()))
    , circleScope (processorToShow)
    , modGraph (processorToShow, freqIndex, mixIndex)
{
    getProperties().set ("miniview", true);

    waveGraph->setValueQueue (processor->getCarrier().getValueQueue());
    waveGraph->bindParameters (processor->getParam (freqIndex), processor->getParam (mixIndex));
    waveGraph->updateWaveSelector();

    addAndMakeVisible (*waveGraph);
    addAndMakeVisible (circleScope);
    addAndMakeVisible (modGraph);

    const std::pair<juce::TextButton*, SectionLook> buttons[] { { &flangerButton, flangerLook }, { &chorusButton, chorusLook }, { &stereoButton, stereoLook } };

    for (const auto& [button, look] : buttons)
    {
        button->setClickingTogglesState (true);
        button->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        // The background is the same in both states, so the on state is told by its own text
        // colour, a lightened form of the section's.
        button->setColour (juce::TextButton::buttonColourId, look.button);
        button->setColour (juce::TextButton::buttonOnColourId, look.button);
        button->setColour (juce::TextButton::textColourOnId, look.text.withLightness (0.75f));
        button->setTitle (button->getButtonText());
        addAndMakeVisible (*button);
        button->addListener (this);
    }

    knobs.build (*this, *processor);

    // The section knobs start at 8. Those below it are laid out as thin strips and low rows, and
    // do not get this flag.
    for (int k = firstKeptKnob; k < knobs.size(); ++k)
        if (auto* knob = knobs.knob (k))
            knob->forceKnobShape = true;

    const std::pair<int, const char*> names[] { { 8, "Mix" }, { 9, "Freq" }, { 10, "Feedback" }, { 12, "Mix" }, { 13, "Freq" },
                                                { 14, "Depth" }, { 16, "Mix" }, { 17, "Width" }, { 18, "Min" }, { 19, "Max" } };

    for (const auto& [k, name] : names)
        if (auto* knob = knobs.knob (k))
            setNameIfChanged (*knob, name);

    for (const int k : hiddenKnobs)
        if (auto* knob = knobs.knob (k))
            knob->setVisible (false);

    processor->getCarrier().addChangeListener (this);
    waveGraph->getWaveSelector().addChangeListener (this);
    processor->addChangeListener (this);

    update();
    setSize (defaultWidth, defaultHeight);
}

RingModUI::~RingModUI()
{
    // The members still exist while this body runs, so the selector can be reached through the
    // graph. The processor and its carrier are not owned here and would otherwise keep a pointer
    // to a deleted panel.
    processor->removeChangeListener (this);
    waveGraph->getWaveSelector().removeChangeListener (this);
    processor->getCarrier().removeChangeListener (this);

    for (auto* button : { &flangerButton, &chorusButton, &stereoButton })
        button->removeListener (this);
}

// The two knob lists differ only for stereo: a click switches 16 and 17, while update also covers
// the hidden 18 and 19. The result refers to the panel's buttons and must not outlive it.
std::array<RingModUI::Section, 3> RingModUI::sections()
{
    return { Section { flangerButton, flangerEnable, { 8, 9, 10 }, { 8, 9, 10 } },
             Section { chorusButton, chorusEnable, { 12, 13, 14 }, { 12, 13, 14 } },
             Section { stereoButton, stereoEnable, { 16, 17 }, { 16, 17, 18, 19 } } };
}

void RingModUI::enableKnobs (const std::vector<int>& indices, bool enabled)
{
    for (const int k : indices)
        if (auto* knob = knobs.knob (k))
            knob->setEnabled (enabled);
}

void RingModUI::buttonClicked (juce::Button* b)
{
    for (const auto& section : sections())
    {
        if (b != &section.button)
            continue;

        // JUCE flips the toggle before it calls the listeners, so this is already the new state.
        const bool on = b->getToggleState();

        if (auto* enable = processor->getParam (section.enableIndex))
        {
            // The gesture around the write lets a host take the click as one complete edit.
            enable->beginGesture();
            enable->setUnnormalisedValue (on ? 1.0f : 0.0f);
            enable->endGesture();
        }

        enableKnobs (section.knobsSwitched, on);
    }
}

void RingModUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Only the selector's message brings a choice to store. The store must come before update,
    // which would otherwise set the selector back to the generator's old waveform.
    if (source == &waveGraph->getWaveSelector())
        if (auto generator = processor->getCarrier().getSharedGenerator())
            generator->waveType = waveGraph->getWaveSelector().getSelectedItemIndex();

    update();
}

void RingModUI::update()
{
    // The selector is set only when it differs, so a change message it sends in return finds both
    // equal and goes no further.
    if (auto generator = processor->getCarrier().getSharedGenerator();
        generator != nullptr && generator->waveType.load() != waveGraph->getWaveSelector().getSelectedItemIndex())
        waveGraph->getWaveSelector().setSelectedItemIndex (generator->waveType.load());

    for (const auto& section : sections())
    {
        auto* enable = processor->getParam (section.enableIndex);
        const bool on = enable != nullptr && enable->getValue() != 0.0f;
        // Without dontSendNotification this would come back through buttonClicked as an edit of
        // the parameter.
        section.button.setToggleState (on, juce::dontSendNotification);
        enableKnobs (section.knobsMirrored, on);
    }
}

void RingModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    // One short side is enough: 700 x 400 is compact, because 400 is below 420.
    const bool compact = w < defaultWidth || h < defaultHeight;

    for (auto* child : getChildren())
        if (child != &circleScope)
            child->setVisible (! compact);

    if (compact)
    {
        circleScope.setBounds (getLocalBounds());
        circleScope.toFront (false);
        return;
    }

    // The loop above has shown the children again, so the knobs without a place must be hidden
    // once more.
    for (int k = 0; k < knobs.size(); ++k)
        if (auto* knob = knobs.knob (k))
            knob->setVisible (isPlaced (k));

    knobs.place (1, { 0, 0, barSize, h - barSize });
    // At 620 x 420 the pad is 413 wide and ends at 426, which leaves 190 pixels from x 430 on for
    // the right-hand column.
    modGraph.setBounds (barSize, 0, (2 * w) / 3, h - barSize);
    knobs.place (2, { barSize, h - barSize, modGraph.getWidth(), barSize });

    const int r = modGraph.getRight() + 4;
    waveGraph->setBounds (r, 0, w - r, h / 4);
    waveGraph->setAlpha (0.66f);

    const int q = (int) ((float) (w - modGraph.getRight() - 8) * 0.5f);
    const int y1 = waveGraph->getBottom();
    knobs.place (3, { r, y1, q, 20 });
    knobs.place (4, { r + q, y1, q, 20 });
    knobs.place (5, { r, y1 + 22, q, 20 });
    knobs.place (6, { r + q, y1 + 22, q, 20 });

    // At 620 x 420 F is 63, the buttons lie at y 155 to 175, and each of the three knob rows under
    // them is 81 high.
    const int F = (w - r) / 3;
    const int yb = y1 + 22 + 20 + 8;
    flangerButton.setBounds (r, yb, F, 20);
    chorusButton.setBounds (r + F, yb, F, 20);
    stereoButton.setBounds (r + 2 * F, yb, F, 20);

    const int y0 = yb + 20;
    const int M = (h - y0) / 3;
    const std::vector<int> columns[] { { 8, 9, 10 }, { 12, 13, 14 }, { 16, 17 } };

    for (int c = 0; c < 3; ++c)
    {
        int row = 0;

        // The row advances with each knob, so the stereo column, with two, leaves its third cell
        // empty.
        for (const int k : columns[c])
            knobs.place (k, { r + c * F, y0 + row++ * M, F, M });
    }

    circleScope.setBounds (getLocalBounds());
    // Undoes the toFront of the compact layout, which would leave the scope lying over the
    // controls once the panel has grown.
    circleScope.toBack();
}

juce::Component* RingModProcessor::createUI()
{
    return new RingModUI (this);
}

juce::AudioProcessorEditor* RingModProcessor::createEditor()
{
    EffectEditorOptions options;
    options.seedBase = juce::Colour (0xff7fffd4);
    options.brightness = 0.1f;
    options.saturation = 0.1f;
    // Every editor gets a panel of its own; options not set here keep their defaults.
    return createEffectEditor (*this, createUI(), options);
}
