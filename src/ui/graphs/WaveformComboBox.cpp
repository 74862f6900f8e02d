/*
 * Keeps a chooser's icons in step with its generator's shaping. A 50 ms timer compares three
 * shaping values with the last ones seen; a difference, or a change message from the manager,
 * leads to iconsNeedUpdate(), which renders at once at zero level and otherwise asks the worker.
 * Either way the shapes land in wavePaths and handleAsyncUpdate(), called directly, rebuilds the
 * items.
 */
#include "WaveformComboBox.h"

#include "modulation/WaveGenerator.h"
#include "ui/foundation/StyleSheet.h"
#include "dsp/WavetableManager.h"

WaveformComboBox::WaveformComboBox (const juce::String& name)
    : QM_IconComboBox (name)
    , manager (WavetableManager::getInstance())
{
    worker = std::make_unique<WaveIconWorker> (*this, [this] (const WaveIcons& shapes)
                                               {
        wavePaths = shapes;
        handleAsyncUpdate(); });

    manager->addChangeListener (this);
    startTimer (50);
}

WaveformComboBox::~WaveformComboBox()
{
    // Joined first, so no new result is posted while the rest is torn down.
    worker.reset();
    stopTimer();
    cancelPendingUpdate();
    manager->removeChangeListener (this);
}

void WaveformComboBox::setWaveGenerator (std::shared_ptr<WaveGenerator> newGenerator)
{
    if (newGenerator == generator)
        return;

    generator = std::move (newGenerator);
    buildIcons();
}

void WaveformComboBox::buildIcons()
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    wavePaths = computeWaveIcons (generator.get(), getWidth(), getHeight());
    handleAsyncUpdate();
}

void WaveformComboBox::resized()
{
    // At 100 x 60 the height becomes 50, which is not above 100 / 2, so the nested call goes on to
    // the layout.
    if (getHeight() > getWidth() / 2)
    {
        setSize (getWidth(), (int) ((float) getWidth() * 0.5f));
        return; // laid out again by the resize
    }

    if (getNumItems() == 0)
    {
        buildIcons();

        for (int algorithm = 0; algorithm <= 5; ++algorithm)
            manager->requestTable (algorithm);
    }

    repaint();
}

void WaveformComboBox::timerCallback()
{
    if (generator == nullptr)
        return;

    const auto depth = generator->blepOvertoneDepth.load();
    const auto skew = generator->skew.load();
    const auto offset = generator->toneOffset.load();

    if (depth == lastOvertoneDepth && skew == lastSkew && offset == lastToneOffset)
        return;

    // Must be worked out before lastToneOffset is overwritten below.
    const bool toneChanged = offset != lastToneOffset;
    lastOvertoneDepth = depth;
    lastSkew = skew;
    lastToneOffset = offset;

    if (toneChanged)
    {
        // Twelve steps of offset double the ratio: 12 gives 2, -12 gives 0.5.
        generator->toneRatio = std::pow (2.0f, offset / 12.0f);
        generator->refreshWavetable();
    }

    iconsNeedUpdate();
}

void WaveformComboBox::iconsNeedUpdate()
{
    if (generator == nullptr)
        return;

    if (generator->isZeroLevel())
    {
        buildIcons();
        return;
    }

    // A change seen while the worker runs counts as seen.
    if (computing.exchange (true))
        return;

    // A delivery clears the flag; without a size no request is made, so it is cleared here or
    // later changes would be turned away.
    if (getWidth() > 0 && getHeight() > 0)
        worker->request (generator, getWidth(), getHeight());
    else
        computing = false;
}

void WaveformComboBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (getNumItems() > 0)
        iconsNeedUpdate();
}

void WaveformComboBox::handleAsyncUpdate()
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    computing = false;
    clearItems();
    const auto grey = juce::Colour (0xffd3d3d3);

    // Item ids are the waveform type plus one: type 0 gets 1, type 4 gets 5, and noise follows as
    // 6.
    for (int i = 0; i < (int) wavePaths.size(); ++i)
    {
        juce::DrawablePath icon;
        icon.setPath (wavePaths[(size_t) i]);
        icon.setStrokeFill (grey.withAlpha (0.75f));
        icon.setStrokeThickness (2.0f);
        icon.setFill (grey.withAlpha (0.0f));
        addItem (icon, i + 1, {});
    }

    juce::DrawablePath noise;

    // Under another look-and-feel the path stays empty, but the item is still added.
    if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        noise.setPath (sheet->noiseIcon.getPath());

    noise.setStrokeFill (grey);
    noise.setStrokeThickness (1.5f);
    noise.setFill (grey.withAlpha (0.0f));
    addItem (noise, 6, {});

    ++numRebuilds;
    repaint();
}
