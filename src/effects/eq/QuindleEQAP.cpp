/*
 * Runs audio through a series of switchable filter bands, then a smoothed output gain and a
 * limiter, and computes the curves an editor draws for them. The constructor fixes the parameter
 * order that the rest reads by index: mix, post gain, then four knobs per band. Each block pushes
 * the knob values into the active bands before any of them filters. A change of mode, topology or
 * saved state ends in a relabelling, because the meaning and range of a band's knobs follow its
 * filter. Curves are rebuilt only on request, steered by each band's dirty flag, and a version
 * number tells callers when to redraw.
 */
#include "QuindleEQAP.h"

#include "base/SharedConstants.h"

#include <array>
#include <cmath>

namespace
{
// Zero, negative and NaN magnitudes fail the comparison and land on the -100 dB floor, so the
// logarithm never sees them. A magnitude of 0.5 gives about -6.02.
double magnitudeDb (double m) noexcept { return m > 0.0 ? juce::jmax (-100.0, 20.0 * std::log10 (m)) : -100.0; }

/** A default in units, placed on the knob's own travel (the Mel mapping of a frequency
    knob, the skew of the others), so that a host's reset lands on that value. The
    parameter hands hosts its kept default through the skew: it keeps the unskewed one. */
void setDefaultInUnits (MidiParam& p, float value)
{
    // The value is clamped first, so a default outside the current range lands on its nearest end.
    const auto travel = p.convertTo0to1 (juce::jlimit (p.getFullRange().start, p.getFullRange().end, value));
    const auto skew = p.getFullRange().skew;
    // Raising to 1/skew undoes the skew: a travel of 0.5 with skew 0.5 is stored as 0.25. A travel
    // of 0, or a skew of 1, is stored as it is.
    p.setDefaultValue (skew != 1.0f && travel > 0.0f ? std::pow (travel, 1.0f / skew) : travel, true);
}

// Saving and loading both build their property names here from the zero-based band index
// ("enabled0"), while the knob names count from 1. Changing the form would orphan saved state.
juce::String bandKey (const char* name, int band) { return juce::String (name) + juce::String (band); }
} // namespace

QuindleEQAP::QuindleEQAP()
    : InternalPlugin (stereoInOut())
{
    getEnabledSwitch().setUnnormalisedValue (1.0f);
    uniqueId = effectTypeId;

    // The order of these addParam calls is a contract: mix is 0, post gain is 1, and knob k of
    // band b is 2 + 4b + k, so the last band's slope is 41. A parameter inserted in between would
    // shift every index used below.
    auto& mix = addParam (std::make_unique<MidiParam> (getMixParam()));
    mix.setDefaultValue (1.0f, true);
    mix.setValueInternal (1.0f, false);

    auto& post = addParam (std::make_unique<MidiParam> ("Post Gain", juce::NormalisableRange<float> (-12.0f, 12.0f)));
    setDefaultInUnits (post, 0.0f);
    post.setUnnormalisedValue (0.0f);

    for (int i = 0; i < numBands; ++i)
    {
        auto* band = bands.add (new CreativeFilter());

        if (i < 4)
        {
            band->bandSet = true;
            band->bandEnabled = true;
        }

        const auto n = juce::String (i + 1);

        auto& freq = addParam (std::make_unique<MidiParam> ("Freq " + n, SharedConstants::melFrequencyRange()));
        freq.setUnits ("Hz");
        // The first four bands are spread over the knob's travel at 0.2, 0.4, 0.6 and 0.8; the
        // others wait in the middle.
        freq.setValueInternal (i < 4 ? 0.2f * (float) (i + 1) : 0.5f, false);

        auto& res = addParam (std::make_unique<MidiParam> ("Res " + n, juce::NormalisableRange<float> (0.1f, 10.0f)));
        setDefaultInUnits (res, 0.70710677f);
        res.setUnnormalisedValue (2.0f);

        auto& drive = addParam (std::make_unique<MidiParam> ("Drive " + n, juce::NormalisableRange<float> (0.0f, 1.0f)));
        setDefaultInUnits (drive, 0.5f);
        drive.setUnnormalisedValue (0.5f);

        auto& slope = addParam (std::make_unique<MidiParam> ("Slope " + n, juce::NormalisableRange<float> (12.0f, 96.0f)));
        slope.setUnits ("dB/Oct");
        setDefaultInUnits (slope, 12.0f);
        slope.setUnnormalisedValue (12.0f);

        band->setFilterMode (FilterMode::peak);
        band->setTopology (defaultFilterTopology);

        // The knobs take their labels and ranges from the band's mode now, as a load gives
        // them, so a saved value means the same after a reload; the start values keep their units.
        std::array<float, 4> start {};

        // Read in units before the relabelling swaps the ranges. The same normalised position
        // could mean another value afterwards.
        for (int k = 0; k < 4; ++k)
            start[(size_t) k] = getBandParam (i, k).convertFrom0to1 (getBandParam (i, k).getValue());

        relabelBandControls (i);

        for (int k = 0; k < 4; ++k)
            getBandParam (i, k).setUnnormalisedValue (start[(size_t) k]);
    }

    registerParameters();
}

QuindleEQAP::~QuindleEQAP()
{
    // Members are destroyed only after this body, so the threads are stopped while the bands and
    // analysers still exist.
    stopWorkerThreads();
}

CreativeFilter* QuindleEQAP::getBand (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, numBands) ? bands[index] : nullptr;
}

float QuindleEQAP::postGainTarget() const noexcept
{
    auto* post = getPublishedParams()[1];
    const float db = post != nullptr ? post->getModulatedValue() : 0.0f;
    // 6.0206 dB is one doubling: 0 dB gives 1, 12 dB about 3.98 and -12 dB about 0.25. At -100 dB
    // or below the gain is exactly 0.
    return db > -100.0f ? std::exp2 (db / 6.0206f) : 0.0f;
}

void QuindleEQAP::startPostGainAtTarget() noexcept
{
    // The next block ramps from lastPostGain, which begins at 0. Moving it to the target makes
    // that ramp flat.
    lastPostGain = postGainTarget();
}

void QuindleEQAP::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);

    for (auto* a : { &inputAnalyser, &outputAnalyser, &diffAnalyser })
        a->setPlayHead (newPlayHead);
}

//==============================================================================
void QuindleEQAP::prepareInternal (double sampleRate, int maxBlock)
{
    // The rate kept here also serves the response curves, so these use 44100 Hz until the first
    // prepare.
    processSpec = { sampleRate, (juce::uint32) juce::jmax (1, maxBlock), 2 };

    for (auto* a : { &inputAnalyser, &outputAnalyser, &diffAnalyser })
        a->prepareToPlay (sampleRate, maxBlock);

    // Room for the largest block, so the copy never grows on the audio thread.
    inputCopy.setSize (2, (int) processSpec.maximumBlockSize, false, false, true);

    for (auto* band : bands)
        band->prepare (processSpec);
}

void QuindleEQAP::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    inputAnalyser.analyseBlock (buffer);

    // The copy takes the exact shape of this block, as the difference analyser gets both together.
    // A smaller block reuses the memory reserved in prepare.
    if (inputCopy.getNumChannels() != channels || inputCopy.getNumSamples() != n)
        inputCopy.setSize (channels, n, false, false, true);

    if (buffer.hasBeenCleared())
    {
        inputCopy.clear();
    }
    else
    {
        for (int ch = 0; ch < channels; ++ch)
            inputCopy.copyFrom (ch, 0, buffer, ch, 0, n);
    }

    const auto& knobs = getPublishedParams();
    // Bands on both channels of a stereo block go through in series together (see
    // CreativeFilter::processInSeries); a band on one channel ends such a run.
    std::array<CreativeFilter*, numBands> stereoRun {};
    int runLength = 0;
    auto flushRun = [&]
    {
        // With no band waiting the buffer must stay untouched: asking for a write pointer drops
        // its cleared flag, which the gain step below still tests. The second channel is also only
        // there when a stereo band was queued.
        if (runLength > 0)
            CreativeFilter::processInSeries (stereoRun.data(), runLength, buffer.getWritePointer (0), buffer.getWritePointer (1), n,
                                            bandsMayRound);

        runLength = 0;
    };

    // 5 + 4b is the band's last knob, so a band runs only if all four of its knobs are in the
    // list.
    for (int b = 0; b < numBands && 5 + 4 * b < knobs.size(); ++b)
    {
        auto& band = *bands.getUnchecked (b);

        if (! band.bandSet.load (std::memory_order_relaxed) || ! band.bandEnabled.load (std::memory_order_relaxed))
            continue;

        band.setCutoff (knobs[2 + 4 * b]->getModulatedValue());
        band.setResonance (knobs[3 + 4 * b]->getModulatedValue());
        band.setDrive (knobs[4 + 4 * b]->getModulatedValue());
        band.setOrder (knobs[5 + 4 * b]->getModulatedValue());

        // A gliding filter has a new curve after each block, so it stays marked until the glide
        // ends.
        if (band.isSmoothing())
            band.curveDirty = true;

        const bool left = band.useLeft.load (std::memory_order_relaxed);
        const bool right = band.useRight.load (std::memory_order_relaxed);

        // Stereo bands are only queued here. Their settings are already in place, and the audio
        // passes through them at the next flush.
        if (left && right && channels > 1)
        {
            stereoRun[(size_t) runLength++] = &band;
        }
        else if (left && right)
        {
            // Reached only with fewer than two channels. That holds for the whole block, so no
            // stereo band can be waiting and no flush is needed.
            juce::dsp::AudioBlock<float> block (buffer);
            band.process (juce::dsp::ProcessContextReplacing<float> (block));
        }
        else
        {
            // Queued bands come earlier in the series and must run first. With bands 0, 1 and 3 in
            // stereo and band 2 on the left, the order is 0 and 1 together, then 2, then 3 at the
            // final flush.
            flushRun();

            if (left && channels > 0)
                band.processMono (buffer.getWritePointer (0), n);

            if (right && channels > 1)
                band.processMono (buffer.getWritePointer (1), n);
        }
    }

    flushRun();

    // Both analysers tap the signal before the post gain and the limiter, so they show the bands
    // alone.
    outputAnalyser.analyseBlock (buffer);
    diffAnalyser.pushInputAndOutput (inputCopy, buffer);

    const float target = postGainTarget();

    // A buffer still marked as cleared is silent and needs no gain.
    if (! buffer.hasBeenCleared())
        for (int ch = 0; ch < channels; ++ch)
            buffer.applyGainRamp (ch, 0, n, lastPostGain, target);

    // Kept even when the ramp was skipped, so the next block starts from the current setting and
    // not an old one.
    lastPostGain = target;
    limiter.process (buffer);
}

//==============================================================================
void QuindleEQAP::saveExtraState (juce::ValueTree tree)
{
    for (int i = 0; i < numBands; ++i)
    {
        const auto& band = *bands[i];
        tree.setProperty (bandKey ("enabled", i), band.bandEnabled.load(), nullptr);
        tree.setProperty (bandKey ("set", i), band.bandSet.load(), nullptr);
        tree.setProperty (bandKey ("filterType", i), band.getFilterMode(), nullptr);
        // The requested topology, which is the current one once the band has taken it.
        tree.setProperty (bandKey ("topology", i), band.getPendingTopologyIndex(), nullptr);
        tree.setProperty (bandKey ("use_L", i), band.useLeft.load(), nullptr);
        tree.setProperty (bandKey ("use_R", i), band.useRight.load(), nullptr);
    }

    limiter.saveState (tree);
}

void QuindleEQAP::loadExtraState (juce::ValueTree tree)
{
    for (int i = 0; i < numBands; ++i)
    {
        auto& band = *bands[i];
        // A band missing from the state comes back unplaced and switched off, but routed to both
        // channels.
        band.bandEnabled = (bool) tree.getProperty (bandKey ("enabled", i), false);
        band.bandSet = (bool) tree.getProperty (bandKey ("set", i), false);
        band.useLeft = (bool) tree.getProperty (bandKey ("use_L", i), true);
        band.useRight = (bool) tree.getProperty (bandKey ("use_R", i), true);

        int topology = tree.getProperty (bandKey ("topology", i), defaultFilterTopology);

        if (! juce::isPositiveAndBelow (topology, numFilterTopologies))
            topology = defaultFilterTopology;

        int mode = tree.getProperty (bandKey ("filterType", i), (int) FilterMode::peak);

        // An unknown or unused mode falls back to peak before the band sees it.
        if (mode == FilterMode::unused || ! juce::isPositiveAndNotGreaterThan (mode, (int) FilterMode::shelfPeakShelf))
            mode = FilterMode::peak;

        // Topology and mode must be set before the relabelling, which asks the band for the
        // matching ranges.
        band.setTopology (topology);
        band.setFilterMode (mode);
        band.curveDirty = true;
        relabelBandControls (i);

        // The base read the band's values before its mode was known: read again, in units,
        // against the ranges they were saved in.
        for (int k = 0; k < 4; ++k)
        {
            auto& p = getBandParam (i, k);
            // NaN marks a value that was not saved, which 0 could not do, since 0 may be a real
            // setting. Such a knob keeps what it has.
            const auto stored = (double) tree.getChildWithName (p.getChildName()).getProperty ("value", std::nan (""));

            if (std::isfinite (stored))
                p.setUnnormalisedValue ((float) juce::jlimit ((double) p.getFullRange().start, (double) p.getFullRange().end, stored));
        }
    }

    limiter.loadState (tree);
}

//==============================================================================
const QuindleEQAP::BandResponse* QuindleEQAP::getBandResponse (int band) const noexcept
{
    return juce::isPositiveAndBelow (band, numBands) ? &responses[(size_t) band] : nullptr;
}

void QuindleEQAP::relabelBandControls (int b)
{
    auto* band = getBand (b);

    if (band == nullptr)
        return;

    for (int k = 0; k < 4; ++k)
    {
        const auto info = band->getParameterInfo (k);

        // A knob without a name in this mode keeps its former label, range and default.
        if (info.name.isEmpty())
            continue;

        auto& p = getBandParam (b, k);
        p.setParamName (info.name);
        p.setUnits (info.unit);
        p.setRange (info.min, info.max);

        // A centre that lies inside the range sets the skew; anything else travels linearly.
        if (info.centre >= 0.0f && info.centre > info.min && info.centre < info.max)
            p.setSkewForCentre (info.centre);
        else
            p.setSkew (1.0);

        // Comes last, because the default is placed through the range and skew just set.
        setDefaultInUnits (p, info.defaultValue);
    }

    sendChangeMessage();
}

void QuindleEQAP::setBandTopology (int b, int topology)
{
    if (auto* band = getBand (b))
    {
        band->setTopology (topology);
        relabelBandControls (b);
    }
}

void QuindleEQAP::setBandFilterMode (int b, int mode)
{
    if (auto* band = getBand (b))
    {
        band->setFilterMode (mode);
        relabelBandControls (b);
    }
}

void QuindleEQAP::selectBand (int b)
{
    // Selecting the same band again sends no message. An index of -1 passes, finds no band to
    // place and clears the selection.
    if (b == selectedBand || b < -1 || b >= numBands)
        return;

    if (auto* band = getBand (b); band != nullptr && ! band->bandSet.load())
    {
        band->setCutoff (1000.0f);
        band->bandEnabled = true;
        band->bandSet = true;
    }

    selectedBand = b;
    sendChangeMessage();
}

void QuindleEQAP::updateResponseCurves (int numPoints)
{
    const int points = juce::jlimit (minCurvePoints, maxCurvePoints, numPoints);
    const auto& axis = SharedConstants::melFrequencyRange();
    const auto rate = (float) processSpec.sampleRate;
    bool changed = false;

    if (curveFrequencies.size() != points)
    {
        curveFrequencies.resize (points);
        changed = true;

        // The first point lies one step above the bottom of the axis and the last exactly at its
        // top: 250 points run from 0.004 to 1.
        for (int j = 0; j < points; ++j)
            curveFrequencies.set (j, axis.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, (float) (j + 1) / (float) points)));
    }

    for (int i = 0; i < bands.size(); ++i)
    {
        auto* band = bands[i];
        auto& response = responses[(size_t) i];
        const bool active = band->bandSet.load() && band->bandEnabled.load();
        // A band switched on or off, or moved to one channel, changes the summed curve
        // even though its own curve stays.
        const auto routing = (juce::uint8) ((active ? 1 : 0) | (band->useLeft.load() ? 2 : 0) | (band->useRight.load() ? 4 : 0));

        // One bit each for active, left and right: an active stereo band is 7, the same band
        // switched off 6, an active left-only band 3.
        if (routing != shownRouting[(size_t) i])
        {
            shownRouting[(size_t) i] = routing;
            changed = true;
        }

        if (response.magnitudes.size() != points)
        {
            response.magnitudes.resize (points);
            response.magnitudes.fill (1.0);

            // The fill has just wiped the curve, so an active band must compute it again even if
            // its filter did not change.
            if (active)
                band->curveDirty = true;
        }

        // An inactive band keeps its dirty flag, so a change made while it was off is computed
        // once it is on.
        if (! active || ! band->curveDirty.load())
            continue;

        changed = true;

        for (int j = 0; j < points; ++j)
            response.magnitudes.set (j, band->getMagnitudeForFrequency ((float) curveFrequencies[j], rate));

        response.extrema.clearQuick();

        for (int j = 1; j < points; ++j)
        {
            // A step from 1.0 to 0.7 is about 3.1 dB and is searched; one to 0.75 is about 2.5 dB
            // and is not.
            if (std::abs (magnitudeDb (response.magnitudes[j]) - magnitudeDb (response.magnitudes[j - 1])) <= 3.0)
                continue;

            // The curve moves fast here: look between the two points for its extremes.
            const auto f0 = (float) curveFrequencies[j - 1], f1 = (float) curveFrequencies[j];
            BandResponse::Extremum e { j, 1.0f, 0.0f, f0, f0 };

            // Ten evenly spaced looks from f0 up to, but not including, f1: between 1000 and 1010
            // Hz they fall on 1000 to 1009.
            for (int s = 0; s < 10; ++s)
            {
                const float f = f0 + (float) s * (f1 - f0) / 10.0f;
                const float m = band->getMagnitudeForFrequency (f, rate);

                if (m < e.minimum) { e.minimum = m; e.minimumFrequency = f; }
                if (m > e.maximum) { e.maximum = m; e.maximumFrequency = f; }
            }

            response.extrema.add (e);
        }

        band->curveDirty = false;
    }

    if (! changed)
        return;

    // The bands run in series, so their linear magnitudes multiply: 2.0 and 0.5 at one point give
    // 1.0. Only active bands on both channels count.
    summedMagnitudes.resize (points);
    summedMagnitudes.fill (1.0);

    for (int i = 0; i < bands.size(); ++i)
        if (auto* band = bands[i]; band->bandSet.load() && band->bandEnabled.load() && band->useLeft.load() && band->useRight.load())
            for (int j = 0; j < points; ++j)
                summedMagnitudes.getReference (j) *= responses[(size_t) i].magnitudes[j];

    ++responseVersion;
}
