/*
 * Switches one panel between three analyser views. The chooser's id drives applySelection(), which
 * shows the scope or the spectrogram as a child component or, for the spectrum, hides both and
 * starts a repaint timer. The spectrum view is no child, so paint() draws it directly and
 * resized() hands it its size.
 */
#include "AudioVisualUI.h"

#include "effects/spectral/AudioVisualAP.h"

#include <cmath>

namespace
{
constexpr int scopeId = 1, spectrumId = 2, historyId = 3;
constexpr int selectorMinWidth = 60, selectorHeight = 17;
} // namespace

AudioVisualUI::AudioVisualUI (AudioVisualAP* processorToShow)
    : processor (processorToShow)
    , spectrumView (&processorToShow->getAnalyser())
    , scope (processorToShow)
    , spectrogram (std::make_unique<Spectrogram> (&processorToShow->getHistory()))
{
    getProperties().set ("miniview", true);

    addAndMakeVisible (scope);
    addAndMakeVisible (*spectrogram);
    addAndMakeVisible (viewSelector);

    viewSelector.addItem ("Input", scopeId);
    viewSelector.addItem ("FFT", spectrumId);
    viewSelector.addItem ("Histogram", historyId);
    viewSelector.setTitle ("View");
    viewSelector.onChange = [this] { applySelection(); };
    viewSelector.setSelectedId (scopeId, juce::sendNotificationAsync);

    // The chooser's own notification is asynchronous and arrives later, so the first view is set
    // up here; the repeat call then changes nothing and just repaints.
    applySelection();
    setSize (defaultWidth, defaultHeight);
}

AudioVisualUI::~AudioVisualUI() = default;

void AudioVisualUI::applySelection()
{
    const int id = viewSelector.getSelectedId();
    scope.setVisible (id == scopeId);
    spectrogram->setVisible (id == historyId);

    // Nothing else repaints the spectrum, which the panel draws itself.
    if (id == spectrumId)
    {
        // Choosing the spectrum again keeps the running timer, whose period is 1000 / 30 = 33 ms
        // in whole milliseconds.
        if (! spectrumRefresh.has_value())
            spectrumRefresh.emplace (*this, [this] { repaint(); }, 1000 / spectrumRepaintHz);
    }
    else
    {
        spectrumRefresh.reset();
    }

    repaint();
}

void AudioVisualUI::paint (juce::Graphics& g)
{
    updateShiftedColours();
    ++numPaints;

    if (viewSelector.getSelectedId() == spectrumId)
        spectrumView.draw (g);
}

void AudioVisualUI::resized()
{
    const int w = getWidth(), h = getHeight();
    const int selectorWidth = juce::jmax (selectorMinWidth, widestViewNameBox());
    viewSelector.setBounds (w / 2 - selectorWidth / 2, 4, selectorWidth, selectorHeight);
    spectrumView.setDisplaySize (w, h);
    spectrogram->setBounds (getLocalBounds());
    scope.setBounds (getLocalBounds());
}

int AudioVisualUI::widestViewNameBox()
{
    // 60 px leave "Histogram" cut to its first letters: the box takes its widest name
    // whole, beside the room the look and feel keeps for the arrow and the label's border.
    constexpr int arrowRoom = 30, labelBorder = 10;
    const auto font = getLookAndFeel().getComboBoxFont (viewSelector);
    float widest = 0.0f;

    for (int i = 0; i < viewSelector.getNumItems(); ++i)
        widest = juce::jmax (widest, font.getStringWidthFloat (viewSelector.getItemText (i)));

    // Rounding up keeps the last glyph whole: a widest name of 61.3 px gives 62 + 30 + 10 + 2 =
    // 104 px.
    return (int) std::ceil (widest) + arrowRoom + labelBorder + 2;
}

juce::Component* AudioVisualAP::createUI()
{
    return new AudioVisualUI (this);
}
