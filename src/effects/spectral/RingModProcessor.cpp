/*
 * Multiplies the input by an internal oscillator and passes the product through up to three
 * optional stages. The constructor exposes the members' parameters as proxies, and their order of
 * registration fixes the indices used elsewhere. prepareInternal() has to run first: it readies
 * the members and sizes workBuffer, the longest piece processInternal() hands to processChunk().
 * Each piece renders the carrier, forms the product and runs the enabled stages in turn. In a
 * session the flanger and the chorus have a child tree each, while the carrier and the stereoizer
 * use the main one.
 */
#include "RingModProcessor.h"

#include "processor/MemberSessions.h"
#include "effects/time/StartDefaults.h"

#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
// The members' parameter indices the proxies reach.
enum { flangerMix = 0, flangerDepth = 1, flangerFeedback = 2, flangerFreq = 3, flangerSpread = 7 };
enum { chorusMix = 0, chorusFreq = 1, chorusDepth = 3, chorusStereo = 4 };

constexpr int beatQuantisation = 3;

/** out = 2 in carrier, with anything not finite as 0 (out may be in). */
void ringProduct (float* out, const float* in, const float* carrier, int n) noexcept
{
    int i = 0;

#if defined(__SSE2__)
    // The same products four at a time; |y| <= the largest float is false for infinities and NaN.
    const __m128 two = _mm_set1_ps (2.0f), largest = _mm_set1_ps (std::numeric_limits<float>::max());
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

    // Stops when fewer than four samples are left: with n = 10 this does 0 to 7 and the loop below
    // does 8 and 9. Each group is loaded before it is stored, so out may be in.
    for (; i + 4 <= n; i += 4)
    {
        const __m128 y = _mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (in + i), _mm_loadu_ps (carrier + i)), two);
        // The comparison gives all ones or all zeros per lane, so the AND keeps a finite product
        // and turns any other into 0, as the scalar loop does.
        _mm_storeu_ps (out + i, _mm_and_ps (y, _mm_cmple_ps (_mm_and_ps (y, magnitude), largest)));
    }
#endif

    for (; i < n; ++i)
    {
        const float y = in[i] * carrier[i] * 2.0f;
        out[i] = std::isfinite (y) ? y : 0.0f;
    }
}
} // namespace

// loadExtraState() finds the children by these texts; if one changes, a saved session's child is
// missed and the whole tree is used instead.
const juce::Identifier RingModProcessor::flangerStateId { "Flanger" };
const juce::Identifier RingModProcessor::chorusStateId { "Chorus" };

RingModProcessor::RingModProcessor()
    : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;
    getEnabledParam().setUnnormalisedValue (1.0f);

    displayQueue = new LockFreeQueue();
    displayQueue->setSize (1000);
    displayQueue->setSize (512);

    auto& generator = carrier.getGenerator();
    generator.waveType = 0;
    generator.stereo = false;
    generator.refreshWavetable();

    auto& carrierFreq = *carrier.getParam (WaveGenProcessor::freqIndex);
    juce::NormalisableRange<float> beats (1.0f / 256.0f, 2.0f);
    beats.setSkewForCentre (0.25f);
    carrierFreq.setRangeForMode (ParameterValueObject::beatModeIndex, beats, 0, false);
    carrierFreq.setBeatQuantisation (beatQuantisation);
    carrier.getParam (WaveGenProcessor::toneDepthIndex)->setValueInternal (0.0f);

    // Registered under the masters' learn ids and shown under their names.
    for (auto* master : { &getEnabledParam(), &getMixParam(), carrier.getParam (WaveGenProcessor::freqIndex),
                          carrier.getParam (WaveGenProcessor::warpIndex), carrier.getParam (WaveGenProcessor::phaseIndex),
                          carrier.getParam (WaveGenProcessor::toneIndex), carrier.getParam (WaveGenProcessor::toneDepthIndex) })
        addParam (std::make_unique<MidiParam> (*master));

    // These follow the seven proxies above, which take indices 0 to 6, so Flanger Enable is 7,
    // Flanger F 9 and Chorus F 13. The literal indices 9 and 13 used in this class rest on that
    // order; an entry inserted earlier would make them reach another parameter.
    const std::pair<const char*, MidiParam*> named[] {
        { "Flanger Enable", &flanger.getEnabledParam() },
        { "Flanger Mix", flanger.getParam (flangerMix) },
        { "Flanger F", flanger.getParam (flangerFreq) },
        { "Flanger Feedback", flanger.getParam (flangerFeedback) },
        { "Chorus Enable", &chorus.getEnabledParam() },
        { "Chorus Mix", chorus.getParam (chorusMix) },
        { "Chorus F", chorus.getParam (chorusFreq) },
        { "Chorus Depth", chorus.getParam (chorusDepth) },
        { "Stereo Enable", &stereoizer.getEnabledParam() },
        { "Stereo Mix", stereoizer.getParam (StereoizerProcessor::mixIndex) },
        { "Stereo Width", stereoizer.getParam (StereoizerProcessor::widthIndex) },
        { "Stereo Min", stereoizer.getParam (StereoizerProcessor::minFreqIndex) },
        { "Stereo Max", stereoizer.getParam (StereoizerProcessor::maxFreqIndex) },
    };

    for (const auto& [name, master] : named)
        addParam (std::make_unique<MidiParam> (name, *master)).setParamName (name);

    // Now counted in measures: its value in units follows the new mode at once.
    getParam (9)->setBeatQuantisation (beatQuantisation);
    getParam (9)->applyModulationSum (0.0f);

    // These values have to be in the masters before adoptStartValuesAsDefaults() runs, since it
    // takes what it finds as the reset state.
    flanger.getParam (flangerMix)->setValueInternal (1.0f);
    flanger.getParam (flangerFeedback)->setValueInternal (0.2f);
    flanger.getParam (flangerDepth)->setValueInternal (0.03f);
    flanger.getParam (flangerSpread)->setValueInternal (1.0f);
    flanger.setSlotModule (true);
    stereoizer.getParam (StereoizerProcessor::mixIndex)->setValueInternal (1.0f);
    stereoizer.getParam (StereoizerProcessor::widthIndex)->setValueInternal (0.5f);
    chorus.getParam (chorusStereo)->setUnnormalisedValue (1.0f);
    chorus.getParam (chorusDepth)->setValueInternal (0.66f);

    for (InternalPlugin* member : { (InternalPlugin*) &flanger, (InternalPlugin*) &chorus, (InternalPlugin*) &stereoizer })
    {
        member->setMixedByOwner (true); // runStage mixes each stage's dry and wet
        member->setUsesDefaultPreset (false);
        member->getEnabledParam().setUnnormalisedValue (0.0f);
    }

    // A reset gives the ring modulator as it starts: stages off, the carrier without tone.
    adoptStartValuesAsDefaults (*this);
    registerParameters();
}

RingModProcessor::~RingModProcessor()
{
    stopWorkerThreads();
}

bool RingModProcessor::isBusy()
{
    return InternalPlugin::isBusy() || flanger.isBusy() || chorus.isBusy() || stereoizer.isBusy() || carrier.isBusy();
}

void RingModProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);

    for (InternalPlugin* member : { (InternalPlugin*) &carrier, (InternalPlugin*) &stereoizer, (InternalPlugin*) &flanger, (InternalPlugin*) &chorus })
        member->setPlayHead (newPlayHead);
}

//==============================================================================
void RingModProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    // At least 1, because this becomes workBuffer's length and so the stride of the loop in
    // processInternal(), which does nothing at length 0.
    maxBlock = juce::jmax (1, maxBlock);
    setPlayConfigDetails (2, 2, sampleRate, maxBlock);

    auto prepareMember = [&] (InternalPlugin& member)
    {
        member.setPlayConfigDetails (2, 2, sampleRate, maxBlock);
        member.prepareToPlay (sampleRate, maxBlock);
    };

    prepareMember (stereoizer);
    // Blocks longer than this are worked in pieces, so nothing grows on the audio thread.
    workBuffer.setSize (2, maxBlock);
    workBuffer.clear();
    prepareMember (carrier);
    prepareMember (flanger);
    prepareMember (chorus);
    memberMidi.ensureSize (256);
    displayCounter = 0;
}

void RingModProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int total = buffer.getNumSamples();
    const int capacity = workBuffer.getNumSamples();

    if (buffer.getNumChannels() < 1 || total <= 0 || capacity <= 0)
        return;

    // With a capacity of 512, a block of 1200 samples runs as 512, 512 and 176, so the members get
    // no more samples at once than they were prepared for.
    for (int start = 0; start < total; start += capacity)
        processChunk (buffer, start, juce::jmin (capacity, total - start), memberMidi);
}

// Expects the stage's input in work and leaves the mixed output there for the next stage. The MIDI
// buffer is shared, so it is emptied first in case another member left events in it.
void RingModProcessor::runStage (InternalPlugin& stage, juce::AudioBuffer<float>& work, juce::MidiBuffer& midi)
{
    midi.clear();
    stage.processBlock (work, midi);
    stage.applyDryWetMix (work);
}

void RingModProcessor::processChunk (juce::AudioBuffer<float>& buffer, int start, int n, juce::MidiBuffer& midi)
{
    // At most two channels are worked; further channels of the block keep their content.
    const int k = juce::jmin (2, buffer.getNumChannels());

    // The carrier renders into its own output, read in place.
    auto carrierView = carrier.outputView (n);
    midi.clear();
    carrier.processNestedBlock (carrierView, midi);

    InternalPlugin* const stages[] = { &flanger, &chorus, &stereoizer };
    bool stageOn[3] {};

    // Each switch is read once per piece. The answer decides where the product goes, which stages
    // run and whether work is copied back, and these have to agree even if a switch changes
    // meanwhile.
    for (int i = 0; i < 3; ++i)
        stageOn[i] = stages[i]->getEnabledParam().getValue() != 0.0f;

    const bool anyStage = stageOn[0] || stageOn[1] || stageOn[2];

    // Without stages the product goes straight into the block; with them, into two work
    // channels (a mono block feeds both, and only channel 0 goes back).
    juce::AudioBuffer<float> work (workBuffer.getArrayOfWritePointers(), 2, n);
    const int productChannels = anyStage ? 2 : k;

    for (int ch = 0; ch < productChannels; ++ch)
    {
        // Bad input stops here: nothing non-finite reaches the stages' delay lines and frames.
        float* out = anyStage ? work.getWritePointer (ch) : buffer.getWritePointer (ch, start);
        // For a mono block with a stage on, channel 1 is limited to k - 1 = 0, so both work
        // channels get the same input, each times its own carrier channel. Without stages, input
        // and output are the same memory, which ringProduct() allows.
        ringProduct (out, buffer.getReadPointer (juce::jmin (ch, k - 1), start), carrierView.getReadPointer (ch), n);
    }

    for (int i = 0; i < 3; ++i)
        if (stageOn[i])
            runStage (*stages[i], work, midi);

    // One display value per 5 ms; the step is at least one sample at any rate.
    const int step = juce::jmax (1, (int) (0.005 * getSampleRate()));
    const int h = displayCounter;
    const float* w = anyStage ? work.getReadPointer (0) : buffer.getReadPointer (0, start);
    const float* c = carrierView.getReadPointer (0);

    for (int j = 0; j < juce::jmax (0, n - h) / step; ++j)
        displayQueue->pushSingle (0.25f * w[h + j * step] + 0.75f * c[h + j * step]);

    displayCounter = (h + n) % step;

    if (anyStage)
        for (int ch = 0; ch < k; ++ch)
            buffer.copyFrom (ch, start, work, ch, 0, n);
}

//==============================================================================
void RingModProcessor::loadExtraState (juce::ValueTree tree)
{
    member_sessions::apply (tree, { &carrier });
    // Set again after the carrier's session is applied, so a stored stereo setting cannot stay on.
    carrier.getGenerator().stereo = false;

    // Each oscillator from its own child; a session with one shared child gives it to both.
    auto ownChildOr = [&tree] (const juce::Identifier& id)
    {
        auto child = tree.getChildWithName (id);
        return child.isValid() ? child : tree;
    };

    flanger.loadExtraState (ownChildOr (flangerStateId));
    chorus.loadExtraState (ownChildOr (chorusStateId));
    stereoizer.loadExtraState (tree);

    // Flanger F and Chorus F get their whole range back once the members are loaded, so a narrowed
    // current range does not outlast the load.
    for (auto* freq : { getParam (9), getParam (13) })
    {
        const auto& full = freq->getFullRange();
        freq->setCurrentRange (full.start, full.end);
    }

    sendChangeMessage();
}

// The flanger and the chorus each have an oscillator of their own, so they write into separate
// children; in one shared tree the second could overwrite the first's entries. A child that
// already exists is reused.
void RingModProcessor::saveExtraState (juce::ValueTree tree)
{
    carrier.writeSessionInto (tree);
    flanger.saveExtraState (tree.getOrCreateChildWithName (flangerStateId, nullptr));
    chorus.saveExtraState (tree.getOrCreateChildWithName (chorusStateId, nullptr));
    stereoizer.saveExtraState (tree);
}
