#include "AudioVisualUI.h"

#include "effects/spectral/AudioVisualAP.h"

namespace
{
constexpr int scopeId = 1, spectrumId = 2, historyId = 3;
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
    viewSelector.setBounds (w / 2 - 30, 4, 60, 17);
    spectrumView.setDisplaySize (w, h);
    spectrogram->setBounds (getLocalBounds());
    scope.setBounds (getLocalBounds());
}

juce::Component* AudioVisualAP::createUI()
{
    return new AudioVisualUI (this);
}
