#include "CreativeFilter.h"

#include "StateVariableCascade.h"
#include "dsp/FlushDenormalsScope.h"

namespace
{
bool allZero (const float* x, int n) noexcept
{
    int loud = 0;

    for (int i = 0; i < n; ++i)
        loud += x[i] != 0.0f;

    return loud == 0;
}

/** The models as the cascades they are when silence into them may skip running them: both
    clear (exactly zero state, so zeros come out and leave them clear) and every sample
    exactly zero. Nulls otherwise, for sound, for a model that holds some, or for one that
    cannot tell. */
std::pair<StateVariableCascade*, StateVariableCascade*> clearForSilence (FilterTopology& left, FilterTopology* right,
                                                                          const float* leftSamples, const float* rightSamples,
                                                                          int numSamples) noexcept
{
    auto* l = dynamic_cast<StateVariableCascade*> (&left);
    auto* r = right != nullptr ? dynamic_cast<StateVariableCascade*> (right) : nullptr;

    if (l == nullptr || ! l->isClear() || (right != nullptr && (r == nullptr || ! r->isClear())))
        return {};

    if (! allZero (leftSamples, numSamples) || (rightSamples != nullptr && ! allZero (rightSamples, numSamples)))
        return {};

    return { l, r };
}

/** Hands a model the knob changes of a silence as takeKnobsQuietly() calls would, making
    a call only where it rebuilds the structure: the calls between only store the knobs and
    count, so each stretch of them is taken at once. */
class QuietKnobCalls
{
public:
    QuietKnobCalls (StateVariableCascade* m, float r, float d, float o) noexcept
        : model (m), budget (m != nullptr ? m->quietKnobCallsBeforeRebuild (r, d, o) : 0)
    {
    }

    void take (float c, float r, float d, float o) noexcept
    {
        if (model == nullptr)
            return;

        if (budget > 0)
        {
            --budget;
            ++pending;
            pendingCutoff = c;
            return;
        }

        flush (r);
        model->takeKnobsQuietly (c, r, d, o);
        budget = model->quietKnobCallsBeforeRebuild (r, d, o);
    }

    void flush (float r) noexcept
    {
        if (pending > 0)
            model->takeKnobsQuietlyRepeated (pending, pendingCutoff, r);

        pending = 0;
    }

private:
    StateVariableCascade* model;
    int budget;
    int pending = 0;
    float pendingCutoff = 0.0f;
};

/** True when of the holder's smoothed knobs only the first (the cutoff) may still move: each
    of the others is settled on the value its models have. */
bool othersAtRest (std::initializer_list<std::pair<const juce::SmoothedValue<float>*, float>> others) noexcept
{
    for (const auto& [knob, latched] : others)
        if (knob->isSmoothing() || knob->getCurrentValue() != latched)
            return false;

    return true;
}

/** Steps a cutoff ramp while the other knobs rest, up to numSamples steps or the step after
    which the models hold the ramp's end: what advanceSmoothers() and latchKnobs() would do
    then, on the one smoother that moves. latch (k, cutoff, set) hears each step's latched
    cutoff and whether it changed. Returns the steps taken. */
template <typename Latch>
int stepCutoffAlone (juce::SmoothedValue<float>& cutoff, float& lastCutoff, int numSamples, Latch&& latch) noexcept
{
    // Copies the loop keeps in registers: the ramp is a chain of additions.
    auto ramp = cutoff;
    auto latchedCutoff = lastCutoff;
    int k = 0;

    for (; k < numSamples; ++k)
    {
        if (! ramp.isSmoothing() && ramp.getCurrentValue() == latchedCutoff)
            break;

        const auto c = ramp.getNextValue();
        const bool set = std::abs (c - latchedCutoff) > 1.0f || (! ramp.isSmoothing() && c != latchedCutoff);

        if (set)
            latchedCutoff = c;

        latch (k, latchedCutoff, set);
    }

    cutoff = ramp;
    lastCutoff = latchedCutoff;
    return k;
}
} // namespace

CreativeFilter::CreativeFilter()
{
    ownedModels.reserve (8);
    ownedModels.push_back (makeModels (defaultFilterTopology));
    models = ownedModels.back().get();
    publishedModels.store (models, std::memory_order_release);
}

CreativeFilter::~CreativeFilter() = default;

std::unique_ptr<CreativeFilter::ModelPair> CreativeFilter::makeModels (int index) const
{
    auto pair = std::make_unique<ModelPair>();
    pair->topologyIndex = index;

    for (size_t channel = 0; channel < pair->models.size(); ++channel)
    {
        auto model = createTopology (index);
        model->setChannelPosition ((float) channel);
        model->prepare (preparedSpec);
        model->reset();
        pair->cascades[channel] = dynamic_cast<StateVariableCascade*> (model.get());
        pair->models[channel] = std::move (model);
    }

    return pair;
}

void CreativeFilter::releaseFinishedModels()
{
    std::erase_if (ownedModels, [] (const auto& pair)
                   { return pair->released.load (std::memory_order_acquire); });
}

void CreativeFilter::releaseFromAudioThread (ModelPair* pair) noexcept
{
    // Freed later by a non-audio thread; see releaseFinishedModels().
    pair->released.store (true, std::memory_order_release);
}

//==============================================================================
void CreativeFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    const juce::ScopedLock sl (modelLock);

    preparedSpec = spec;
    sampleRate = spec.sampleRate;

    // The audio thread is not running while we are prepared: end any fade at once.
    if (previousModels != nullptr)
    {
        releaseFromAudioThread (previousModels);
        previousModels = nullptr;
    }

    fadeGain = 1.0f;
    previousTopologyIndex = topologyIndex.load();
    releaseFinishedModels();

    for (auto& pair : ownedModels)
        for (auto& model : pair->models)
            model->prepare (spec);

    scratch.setSize (2, juce::jlimit (64, 4096, (int) spec.maximumBlockSize));
    scratch.clear();

    fadeStep = fadeSeconds > 0.0f && sampleRate > 0.0 ? (float) (1.0 / (fadeSeconds * sampleRate)) : 1.0f;

    cutoff.reset (sampleRate, 0.005);
    resonance.reset (sampleRate, 0.005);
    drive.reset (sampleRate, 0.05);
    order.reset (sampleRate, 0.05);
    cutoff.setCurrentAndTargetValue (cutoffTarget.load());
    resonance.setCurrentAndTargetValue (resonanceTarget.load());
    drive.setCurrentAndTargetValue (driveTarget.load());
    order.setCurrentAndTargetValue (orderTarget.load());

    appliedMode = filterMode.load();
    models->left().setFilterMode (appliedMode);
    models->right().setFilterMode (appliedMode);
    pushParameters (true, true);
    rightModelStale = false;
}

void CreativeFilter::reset() noexcept
{
    models->left().reset();
    models->right().reset();
}

//==============================================================================
void CreativeFilter::setCutoff (float frequencyHz) noexcept
{
    cutoffTarget.store (juce::jlimit (20.0f, 20000.0f, frequencyHz), std::memory_order_relaxed);
}

void CreativeFilter::setResonance (float newResonance) noexcept
{
    resonanceTarget.store (newResonance, std::memory_order_relaxed);
}

void CreativeFilter::setDrive (float newDrive) noexcept
{
    driveTarget.store (newDrive, std::memory_order_relaxed);
}

void CreativeFilter::setOrder (float newOrder) noexcept
{
    orderTarget.store (newOrder, std::memory_order_relaxed);
    curveDirty = true;
}

void CreativeFilter::setCutoffStepInterval (int samples) noexcept
{
    cutoffStepInterval.store (juce::jmax (1, samples), std::memory_order_relaxed);
}

void CreativeFilter::setFilterMode (int mode) noexcept
{
    filterMode.store (mode, std::memory_order_relaxed);
}

void CreativeFilter::setTopology (int index)
{
    if (index >= numFilterTopologies)
        return;

    const juce::ScopedLock sl (modelLock);

    if (index == pendingTopologyIndex.load())
        return;

    releaseFinishedModels();

    ownedModels.push_back (makeModels (index));
    auto* next = ownedModels.back().get();
    pendingTopologyIndex.store (index);

    // A request the audio thread has not taken yet is simply replaced.
    if (auto* replaced = pendingModels.exchange (next, std::memory_order_acq_rel))
    {
        replaced->released.store (true, std::memory_order_release);
        releaseFinishedModels();
    }
}

//==============================================================================
TopologyParameterInfo CreativeFilter::getParameterInfo (int knob) const
{
    const juce::ScopedLock sl (modelLock);

    auto* pair = pendingModels.load (std::memory_order_acquire);

    if (pair == nullptr)
        pair = publishedModels.load (std::memory_order_acquire);

    if (pair == nullptr)
        return {};

    return pair->left().getParameterInfoForMode (knob, filterMode.load (std::memory_order_relaxed));
}

juce::String CreativeFilter::getParameterName (int knob) const
{
    return getParameterInfo (knob).name;
}

float CreativeFilter::getMagnitudeForFrequency (float frequency, float rate) const
{
    const juce::ScopedLock sl (modelLock);
    return getDisplayModel().getMagnitudeForFrequency (frequency, rate);
}

FilterTopology& CreativeFilter::getDisplayModel() const
{
    // What the filter is heading for: a curve drawn right after a change is already right.
    const auto index = pendingTopologyIndex.load (std::memory_order_relaxed);
    const auto mode = filterMode.load (std::memory_order_relaxed);
    const std::array<float, FilterTopology::numKnobs> knobs { cutoffTarget.load (std::memory_order_relaxed),
                                                              resonanceTarget.load (std::memory_order_relaxed),
                                                              driveTarget.load (std::memory_order_relaxed),
                                                              orderTarget.load (std::memory_order_relaxed) };

    auto rebuilt = false;

    if (displayModel == nullptr || index != displayTopology || preparedSpec.sampleRate != displayRate)
    {
        displayModel = createTopology (index);
        displayModel->prepare (preparedSpec);
        displayTopology = index;
        displayRate = preparedSpec.sampleRate;
        rebuilt = true;
    }

    if (rebuilt || mode != displayMode)
        displayModel->setFilterMode (mode);

    if (rebuilt || mode != displayMode || knobs != displayKnobs)
        displayModel->setParameters (knobs[0], knobs[1], knobs[2], knobs[3]);

    displayMode = mode;
    displayKnobs = knobs;
    return *displayModel;
}

bool CreativeFilter::holdsNoSound() const noexcept
{
    if (models == nullptr || previousModels != nullptr)
        return false;

    const auto* l = dynamic_cast<const StateVariableCascade*> (&models->left());
    const auto* r = dynamic_cast<const StateVariableCascade*> (&models->right());
    return l != nullptr && r != nullptr && l->isClear() && r->isClear();
}

bool CreativeFilter::isSmoothing() const noexcept
{
    return ! smoothersSettled()
           || cutoff.getTargetValue() != cutoffTarget.load (std::memory_order_relaxed)
           || resonance.getTargetValue() != resonanceTarget.load (std::memory_order_relaxed)
           || drive.getTargetValue() != driveTarget.load (std::memory_order_relaxed)
           || order.getTargetValue() != orderTarget.load (std::memory_order_relaxed);
}

//==============================================================================
void CreativeFilter::takePendingTopology() noexcept
{
    if (pendingModels.load (std::memory_order_relaxed) == nullptr)
        return;

    if (auto* next = pendingModels.exchange (nullptr, std::memory_order_acq_rel))
        switchTopology (next);
}

void CreativeFilter::switchTopology (ModelPair* next) noexcept
{
    // A pair still fading out is dropped at once; the new fade starts from the current pair.
    if (previousModels != nullptr)
        releaseFromAudioThread (previousModels);

    previousModels = models;
    previousTopologyIndex = topologyIndex.load (std::memory_order_relaxed);

    for (auto& model : next->models)
    {
        model->setFilterMode (appliedMode);
        model->setParameters (cutoff.getCurrentValue(), resonance.getCurrentValue(), drive.getCurrentValue(), order.getCurrentValue());
    }

    models = next;
    topologyIndex.store (next->topologyIndex, std::memory_order_relaxed);
    publishedModels.store (next, std::memory_order_release);

    rightModelStale = false;
    fadeGain = 0.0f;
}

void CreativeFilter::pickUpControls() noexcept
{
    cutoff.setTargetValue (cutoffTarget.load (std::memory_order_relaxed));
    resonance.setTargetValue (resonanceTarget.load (std::memory_order_relaxed));
    drive.setTargetValue (driveTarget.load (std::memory_order_relaxed));
    order.setTargetValue (orderTarget.load (std::memory_order_relaxed));

    const auto mode = filterMode.load (std::memory_order_relaxed);

    if (mode != appliedMode)
    {
        appliedMode = mode;
        models->left().setFilterMode (mode);
        models->right().setFilterMode (mode);

        // Some models rebuild their stages for a new mode only on a parameter update.
        pushParameters (true, true);
        rightModelStale = false;
    }
}

void CreativeFilter::latchKnobs() noexcept
{
    lastCutoff = cutoff.getCurrentValue();
    lastResonance = resonance.getCurrentValue();
    lastDrive = drive.getCurrentValue();
    lastOrder = order.getCurrentValue();
}

void CreativeFilter::pushParameters (bool toLeft, bool toRight) noexcept
{
    latchKnobs();

    if (toLeft)
        models->left().setParameters (lastCutoff, lastResonance, lastDrive, lastOrder);

    if (toRight)
        models->right().setParameters (lastCutoff, lastResonance, lastDrive, lastOrder);
}

bool CreativeFilter::smoothersSettled() const noexcept
{
    return ! (cutoff.isSmoothing() || resonance.isSmoothing() || drive.isSmoothing() || order.isSmoothing());
}

bool CreativeFilter::controlsAtRest() const noexcept
{
    return smoothersSettled() && cutoff.getCurrentValue() == lastCutoff && resonance.getCurrentValue() == lastResonance
           && drive.getCurrentValue() == lastDrive && order.getCurrentValue() == lastOrder;
}

void CreativeFilter::stepCutoffOverStretch (int numSamples) noexcept
{
    // Sample k of the stretch would take the ramp's value after k + 1 steps.
    const int toMiddle = (numSamples + 1) / 2;
    cutoff.skip (toMiddle);
    auto held = cutoff.getCurrentValue();
    cutoff.skip (numSamples - toMiddle);

    // A ramp that ends in the stretch lands on its target, so that the models rest there.
    if (! cutoff.isSmoothing())
        held = cutoff.getCurrentValue();

    if (! (std::abs (held - lastCutoff) > 1.0f || (! cutoff.isSmoothing() && held != lastCutoff)))
        return;

    lastCutoff = held;

    for (size_t side = 0; side < 2; ++side)
    {
        // Only the cutoff moves here: a cascade need not work out the rest again.
        if (auto* cascade = models->cascades[side])
            cascade->setParametersMovingCutoff (lastCutoff, lastResonance, lastDrive, lastOrder);
        else
            models->models[side]->setParameters (lastCutoff, lastResonance, lastDrive, lastOrder);
    }
}

bool CreativeFilter::advanceSmoothers() noexcept
{
    const auto c = cutoff.getNextValue();
    const auto r = resonance.getNextValue();
    const auto d = drive.getNextValue();
    const auto o = order.getNextValue();

    if (std::abs (c - lastCutoff) > 1.0f || std::abs (r - lastResonance) > 0.01f
        || std::abs (d - lastDrive) > 0.01f || std::abs (o - lastOrder) > 0.01f)
        return true;

    // Once every ramp has ended, land exactly on the targets, however small the last step.
    return smoothersSettled() && (c != lastCutoff || r != lastResonance || d != lastDrive || o != lastOrder);
}

bool CreativeFilter::stepKnobsOverSilence (int numSamples, StateVariableCascade& left, StateVariableCascade* right) noexcept
{
    bool latched = false;

    // Only the cutoff moving (a sweep, the usual case): the models take the changes a stretch at a time.
    if (othersAtRest ({ { &resonance, lastResonance }, { &drive, lastDrive }, { &order, lastOrder } }))
    {
        QuietKnobCalls toLeft (&left, lastResonance, lastDrive, lastOrder), toRight (right, lastResonance, lastDrive, lastOrder);

        stepCutoffAlone (cutoff, lastCutoff, numSamples, [&] (int, float c, bool set)
        {
            if (! set)
                return;

            latched = true;
            toLeft.take (c, lastResonance, lastDrive, lastOrder);
            toRight.take (c, lastResonance, lastDrive, lastOrder);
        });

        toLeft.flush (lastResonance);
        toRight.flush (lastResonance);
        return latched;
    }

    for (int k = 0; k < numSamples && ! controlsAtRest(); ++k)
    {
        if (advanceSmoothers())
        {
            latchKnobs();
            latched = true;
            left.takeKnobsQuietly (lastCutoff, lastResonance, lastDrive, lastOrder);

            if (right != nullptr)
                right->takeKnobsQuietly (lastCutoff, lastResonance, lastDrive, lastOrder);
        }
    }

    return latched;
}

//==============================================================================
void CreativeFilter::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto& block = context.getOutputBlock();
    const auto numChannels = block.getNumChannels();
    const auto numSamples = (int) block.getNumSamples();

    if (numChannels == 0 || numSamples == 0)
        return;

    if (numChannels == 1)
    {
        processMono (block.getChannelPointer (0), numSamples);
        return;
    }

    const FlushDenormalsScope noDenormals;
    takePendingTopology();
    pickUpControls();

    processStereoBlock (block.getChannelPointer (0), block.getChannelPointer (1), numSamples);
}

void CreativeFilter::processStereoBlock (float* left, float* right, int numSamples) noexcept
{
    if (previousModels != nullptr)
    {
        crossfade (left, right, numSamples);
        return;
    }

    if (rightModelStale)
    {
        models->right().setParameters (lastCutoff, lastResonance, lastDrive, lastOrder);
        rightModelStale = false;
    }

    processStereo (left, right, numSamples);
}

void CreativeFilter::processInSeries (CreativeFilter* const* filters, int count, float* left, float* right, int numSamples,
                                      bool mayRound) noexcept
{
    if (numSamples <= 0)
        return;

    const FlushDenormalsScope noDenormals;
    constexpr int maxTogether = 16;
    std::array<FilterTopology*, maxTogether> leftModels {}, rightModels {};

    for (int i = 0; i < count;)
    {
        // A run of filters that can take turns on pieces; each takes its block's
        // set-up before the run starts, as it would right before its own block.
        int together = 0;

        for (; i < count && together < maxTogether; ++i)
        {
            auto& f = *filters[i];
            f.takePendingTopology();
            f.pickUpControls();

            if (f.previousModels != nullptr || ! f.controlsAtRest())
                break;

            if (f.rightModelStale)
            {
                f.models->right().setParameters (f.lastCutoff, f.lastResonance, f.lastDrive, f.lastOrder);
                f.rightModelStale = false;
            }

            leftModels[(size_t) together] = &f.models->left();
            rightModels[(size_t) together] = &f.models->right();
            ++together;
        }

        if (together == 1)
        {
            leftModels[0]->processStereo (*rightModels[0], left, right, numSamples);
        }
        else if (together > 1
                 && ! StateVariableCascade::processSingleStagesInSeries (leftModels.data(), rightModels.data(), together, left, right,
                                                                         numSamples, mayRound))
        {
            // Short pieces per filter in turn: a few filters' pieces fit the processor's
            // window of instructions in flight together, so their recursions overlap.
            constexpr int piece = 4;

            for (int start = 0; start < numSamples; start += piece)
            {
                const int length = juce::jmin (piece, numSamples - start);

                for (int k = 0; k < together; ++k)
                    leftModels[(size_t) k]->processStereo (*rightModels[(size_t) k], left + start, right + start, length);
            }
        }

        // The filter that ended the run (set up already) runs its block alone.
        if (i < count && together < maxTogether)
            filters[i++]->processStereoBlock (left, right, numSamples);
    }
}

void CreativeFilter::processStereo (float* left, float* right, int numSamples) noexcept
{
    auto& leftModel = models->left();
    auto& rightModel = models->right();

    // Silence into clear models stays silence: the knobs take the values they would take
    // sample by sample, and the models' time moves on, without running them.
    if (const auto clear = clearForSilence (leftModel, &rightModel, left, right, numSamples); clear.first != nullptr)
    {
        stepKnobsOverSilence (numSamples, *clear.first, clear.second);
        clear.first->finishQuietKnobs();
        clear.second->finishQuietKnobs();
        clear.first->passSilence (numSamples);
        clear.second->passSilence (numSamples);
        return;
    }

    int i = 0;
    const int stepInterval = cutoffStepInterval.load (std::memory_order_relaxed);

    // While the knobs move, the models get runs of samples with the values pushParameters()
    // would set before each, so that they can work out a run's coefficients together.
    while (i < numSamples && ! controlsAtRest())
    {
        if (stepInterval > 1 && othersAtRest ({ { &resonance, lastResonance }, { &drive, lastDrive }, { &order, lastOrder } }))
        {
            // A sweep at the owner's coarser step: still models between the steps.
            int length = juce::jmin (stepInterval, numSamples - i);
            stepCutoffOverStretch (length);

            // The stretch where the ramp ended runs on with the rest of the block: the same
            // still coefficients, so one call does what two would.
            if (controlsAtRest())
                length = numSamples - i;

            leftModel.processStereo (rightModel, left + i, right + i, length);
            i += length;
            continue;
        }

        constexpr int maxRun = 64;
        std::array<float, maxRun> cutoffs, resonances, drives, orders;
        std::array<bool, maxRun> set;
        int length = 0;

        if (othersAtRest ({ { &resonance, lastResonance }, { &drive, lastDrive }, { &order, lastOrder } }))
        {
            // A sweep: the other knobs stay as they are for the whole run.
            resonances.fill (lastResonance);
            drives.fill (lastDrive);
            orders.fill (lastOrder);
            length = stepCutoffAlone (cutoff, lastCutoff, juce::jmin (maxRun, numSamples - i), [&] (int k, float c, bool s)
            {
                cutoffs[(size_t) k] = c;
                set[(size_t) k] = s;
            });
        }
        else
        {
            for (; length < maxRun && i + length < numSamples && ! controlsAtRest(); ++length)
            {
                const auto k = (size_t) length;
                set[k] = advanceSmoothers();

                if (set[k])
                    latchKnobs();

                cutoffs[k] = lastCutoff;
                resonances[k] = lastResonance;
                drives[k] = lastDrive;
                orders[k] = lastOrder;
            }
        }

        leftModel.processStereoRun (rightModel, { cutoffs.data(), resonances.data(), drives.data(), orders.data(), set.data() },
                                    left + i, right + i, length);
        i += length;
    }

    // Knobs at rest: nothing to check per sample.
    if (i < numSamples)
        leftModel.processStereo (rightModel, left + i, right + i, numSamples - i);
}

void CreativeFilter::processMono (float* samples, int numSamples) noexcept
{
    if (samples == nullptr || numSamples <= 0)
        return;

    const FlushDenormalsScope noDenormals;
    takePendingTopology();
    pickUpControls();

    if (previousModels != nullptr)
    {
        crossfade (samples, nullptr, numSamples);
        return;
    }

    auto& model = models->left();

    if (const auto clear = clearForSilence (model, nullptr, samples, nullptr, numSamples); clear.first != nullptr)
    {
        if (stepKnobsOverSilence (numSamples, *clear.first, nullptr))
            rightModelStale = true;

        clear.first->finishQuietKnobs();
        clear.first->passSilence (numSamples);
        return;
    }

    int i = 0;

    for (; i < numSamples && ! controlsAtRest(); ++i)
    {
        if (advanceSmoothers())
        {
            pushParameters (true, false);
            rightModelStale = true;
        }

        const auto y = model.processSample (samples[i]);
        samples[i] = std::isfinite (y) ? y : 0.0f;
    }

    for (; i < numSamples; ++i)
    {
        const auto y = model.processSample (samples[i]);
        samples[i] = std::isfinite (y) ? y : 0.0f;
    }
}

void CreativeFilter::crossfade (float* left, float* right, int numSamples) noexcept
{
    const auto chunkLength = scratch.getNumSamples();
    auto* oldLeft = scratch.getWritePointer (0);
    auto* oldRight = scratch.getWritePointer (1);

    // The scratch is fixed in prepare(); longer calls go through it in chunks.
    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const auto length = juce::jmin (chunkLength, numSamples - start);
        auto* newLeft = left + start;
        auto* newRight = right != nullptr ? right + start : nullptr;

        if (fadeGain >= 1.0f)
        {
            if (newRight != nullptr)
                models->left().processStereo (models->right(), newLeft, newRight, length);
            else
                for (int i = 0; i < length; ++i)
                    newLeft[i] = models->left().processSample (newLeft[i]);

            continue;
        }

        std::copy (newLeft, newLeft + length, oldLeft);

        for (int i = 0; i < length; ++i)
        {
            oldLeft[i] = previousModels->left().processSample (oldLeft[i]);
            newLeft[i] = models->left().processSample (newLeft[i]);
        }

        if (newRight != nullptr)
        {
            std::copy (newRight, newRight + length, oldRight);

            for (int i = 0; i < length; ++i)
            {
                oldRight[i] = previousModels->right().processSample (oldRight[i]);
                newRight[i] = models->right().processSample (newRight[i]);
            }
        }

        for (int i = 0; i < length; ++i)
        {
            // Both channels of a frame share one gain.
            const auto g = juce::jmin (fadeGain, 1.0f);
            newLeft[i] = (1.0f - g) * oldLeft[i] + g * newLeft[i];

            if (newRight != nullptr)
                newRight[i] = (1.0f - g) * oldRight[i] + g * newRight[i];

            fadeGain += fadeStep;
        }
    }

    finishFadeIfDone();
}

void CreativeFilter::finishFadeIfDone() noexcept
{
    if (fadeGain < 1.0f || previousModels == nullptr)
        return;

    fadeGain = 1.0f;
    previousTopologyIndex = topologyIndex.load (std::memory_order_relaxed);
    releaseFromAudioThread (previousModels);
    previousModels = nullptr;
}
