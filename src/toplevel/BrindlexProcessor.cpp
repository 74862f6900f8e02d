#include "BrindlexProcessor.h"

#include "base/IdentifierText.h"
#include "base/Ids.h"
#include "processor/HostValues.h"
#include "processor/LoaderJobs.h"
#include "hosting/EffectsHost.h"
#include "base/UiHooks.h"

#include <cmath>
#include <utility>

namespace
{
/** A parameter with the pad's percent settings ("Fade Speeed", "X", "Y", the Controls). */
MidiParam& configurePercent (MidiParam& p)
{
    p.setUnits ("%");
    p.setCurrentRange (0.0f, 100.0f);
    p.setDefaultValue (0.5f, true);
    p.setValueInternal (p.getDefaultValue(), false); // a new processor starts at its defaults
    return p;
}

std::unique_ptr<MidiParam> makeParam (const juce::String& name)
{
    return std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 1.0f));
}
} // namespace

BrindlexProcessor::BrindlexProcessor()
    : InternalPlugin (stereoInOut())
{
    historyQueue = new LockFreeQueue();
    historyPhase = 0;
    uniqueId = effectTypeId;

    addParam (std::make_unique<MidiParam> (getMixParam()));

    configurePercent (addParam (makeParam ("Fade Speeed")));

    auto& makeup = addParam (makeParam ("Makeup Gain"));
    makeup.setParamName ("Makeup");
    makeup.setUnits ("dB");
    makeup.setRange (-24.0f, 24.0f);
    makeup.setCurrentRange (-24.0f, 24.0f);
    makeup.setSkewForCentre (0.0);
    makeup.setUnnormalisedValue (0.0f);
    makeup.setDefaultValue (0.0f, false);

    // Locked so that a loaded session keeps the processor's own sequencers.
    auto addFixedSequencer = [this] (MidiParam& target)
    {
        if (auto mod = getOrCreateModulator (AutoMod::stepSequencerType, &target))
            mod->locked = true;
    };

    auto& engage = addParam (makeParam ("Engage"));
    engage.getValueObject()->setColour (juce::Colour (0xff9acd32), true);
    engage.settingsMode = 1;
    addFixedSequencer (engage);

    for (auto* name : { "X", "Y" })
    {
        auto& axis = configurePercent (addParam (makeParam (name)));
        axis.settingsMode = 1;
        addFixedSequencer (axis);
    }

    for (int j = 0; j < numControlPoints; ++j)
    {
        auto& control = configurePercent (addParam (makeParam ("Control " + juce::String (j + 1))));
        control.getValueObject()->setColour (juce::Colour (0xff0000ff).withRotatedHue ((float) j * 0.125f).withSaturation (0.7f), true);
        control.isMeta = true;
        controlPoints[(size_t) j] = ControlPoint::makeInitial (j);
    }

    auto& rec = addParam (makeParam ("Rec Auto"));
    rec.getValueObject()->isInteger = true;
    rec.getValueObject()->setColour (juce::Colour (0xff800000), true);
    rec.settingsMode = 1;

    copyBuffer.setSize (2, 512);
    historyQueue->setSize (2000);
    registerParameters();
}

BrindlexProcessor::~BrindlexProcessor()
{
    beginTeardown();
    UiHooks::closeDesktopWindowsOf (this);

    // "Engage" holds the Controls' gestures open; a host must see them end.
    for (auto* p : params)
        p->endGesture();

    if (auto* c = chain())
        c->removeChangeListener (this);
}

//==============================================================================
void BrindlexProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);

    if (auto* c = chain())
        c->setPlayHead (newPlayHead);
}

bool BrindlexProcessor::isBusy()
{
    // A slot's module is busy only while a loader job of its own runs.
    if (! LoaderJobs::anyRunning())
        return false;

    if (InternalPlugin::isBusy())
        return true;

    // The slots' own busy check, reached through the lock-free slot list: this runs on the audio thread too.
    if (auto* c = chain())
        for (int i = 0; i < c->getNumSlots(); ++i)
            if (auto* effect = c->getEffect (i); effect != nullptr && effect->isBusyModule())
                return true;

    return false;
}

void BrindlexProcessor::prepareInternal (double sampleRate, int samplesPerBlock)
{
    if (auto* c = chain())
        c->prepareToPlay (sampleRate, samplesPerBlock);

    if (copyBuffer.getNumChannels() != 2 || copyBuffer.getNumSamples() != samplesPerBlock)
        copyBuffer.setSize (2, samplesPerBlock);

    if (! copyBuffer.hasBeenCleared())
        copyBuffer.clear();
}

//==============================================================================
float BrindlexProcessor::getControlPointValue (int j)
{
    if (! juce::isPositiveAndBelow (j, numControlPoints))
        return 0.0f;

    const auto& cp = controlPoints[(size_t) j];
    const float x = getParam (xIndex)->getModulatedValueNormalised();
    const float y = 1.0f - getParam (yIndex)->getModulatedValueNormalised(); // grows downwards like the screen

    const float length = std::hypot (cp.end_x - cp.start_x, cp.end_y - cp.start_y);
    const float distance = std::hypot (x - cp.start_x, y - cp.start_y);
    float t;

    if (length <= 0.0f)
    {
        // A point without extent is fully on only at its own position, give or take
        // the rounding of the pad's coordinates (Y is flipped, X and Y pass through their ranges).
        t = distance <= coincidenceTolerance ? 1.0f : 0.0f;
    }
    else if (cp.radial)
    {
        t = 1.0f - distance / length;
    }
    else
    {
        const float a1 = std::atan2 (x - cp.start_x, cp.start_y - y);
        const float a2 = std::atan2 (cp.end_x - cp.start_x, cp.start_y - cp.end_y);
        float a = std::abs (a1 - a2);

        if (a >= juce::MathConstants<float>::pi)
            a = juce::MathConstants<float>::twoPi - a;

        a = juce::jlimit (-juce::MathConstants<float>::halfPi, juce::MathConstants<float>::halfPi, a);
        t = 1.0f - distance * std::cos (a) / length;
    }

    // A point set to something that is not a number morphs nothing rather than spreading it.
    t = std::isfinite (t) ? juce::jlimit (0.0f, 1.0f, t) : 0.0f;

    if (cp.invert)
        t = 1.0f - t;

    auto& control = *getParam (firstControlIndex + j);
    const auto& current = control.getCurrentRange();
    const float lo = control.convertTo0to1 (current.start);
    const float hi = control.convertTo0to1 (current.end);
    return lo + t * (hi - lo);
}

int BrindlexProcessor::getControlPointParamIndex (int p) const
{
    const juce::ScopedLock sl (controlPointLock);
    return isValidControlIndex (p) ? controlPoints[(size_t) (p - firstControlIndex)].paramIndex.get() : -1;
}

int BrindlexProcessor::getControlPointPlugIndex (int p) const
{
    const juce::ScopedLock sl (controlPointLock);
    return isValidControlIndex (p) ? controlPoints[(size_t) (p - firstControlIndex)].plugIndex.get() : -1;
}

juce::String BrindlexProcessor::getControlPointParamName (int p) const
{
    const juce::ScopedLock sl (controlPointLock);
    return isValidControlIndex (p) ? controlPoints[(size_t) (p - firstControlIndex)].paramName : juce::String();
}

void BrindlexProcessor::setControlPointPlugIndex (int p, int slot)
{
    const juce::ScopedLock sl (controlPointLock);

    if (slot != -1 && isValidControlIndex (p))
        controlPoints[(size_t) (p - firstControlIndex)].plugIndex = slot;
}

void BrindlexProcessor::setControlPointParamIndex (int p, int index)
{
    if (index == -1 || ! isValidControlIndex (p))
        return;

    auto& cp = controlPoints[(size_t) (p - firstControlIndex)];
    // What the Control held, and whether it held a slot parameter's value or its own.
    const bool droveParameter = drivesSlotParameter (p);
    const float before = getParam (p)->getValue();
    int slot;

    {
        const juce::ScopedLock sl (controlPointLock);
        cp.paramIndex = index;
        slot = cp.plugIndex;
    }

    auto* c = chain();

    if (c == nullptr || ! juce::isPositiveAndBelow (slot, c->getNumSlots()))
        return;

    auto* effect = c->getEffect (slot);
    auto* target = effect != nullptr ? effect->getParam (index) : nullptr;

    // The slot's effect has no such parameter: the Control drives nothing and keeps its own
    // value (a left-over proxy of the slot would lend it a value of its own).
    if (effect != nullptr && effect->hasInstance() && effect->getParamValueObject (index) == nullptr)
    {
        {
            // The name of what it drove before must not bind it to that parameter on the next load.
            const juce::ScopedLock sl (controlPointLock);
            cp.paramName = {};
        }

        keepOwnValue (p);
        return;
    }

    if (target == nullptr)
        return;

    auto& control = *getParam (p);

    {
        const juce::ScopedLock sl (controlPointLock);
        cp.paramName = target->getName (1024);
        controlLinked[(size_t) (p - firstControlIndex)] = true;

        if (control.getValueObject() == target->getValueObject())
        {
            controlDrives[(size_t) (p - firstControlIndex)] = effect->getParamValueObject (index) != nullptr;
            return;
        }

        // The colour belongs to the Control, not to the value object it leaves or joins.
        const auto colour = control.getValueObject()->getColour();
        control.getValueObject()->setColour (juce::Colour (0x00ffffff), true);
        control.linkTo (target, true);
        control.getValueObject()->setColour (colour, true);
        controlDrives[(size_t) (p - firstControlIndex)] = effect->getParamValueObject (index) != nullptr;
    }

    // An empty slot's placeholder has no default of its own: a Control whose effect left takes
    // its middle; one that drove nothing before keeps its own value (a loaded session's).
    if (effect->getParamValueObject (index) == nullptr)
    {
        control.setDefaultValue (0.5f, true);

        if (droveParameter || isRestoringState())
            setUnboundControlValue (p);
        else
            control.setValueInternal (before, true);
    }

    updateHostDisplay (ChangeDetails().withParameterInfoChanged (true));
}

//==============================================================================
void BrindlexProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (sharedState().deviceSetup.sampleRate == 0)
        return;

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    if (copyBuffer.getNumChannels() != channels || copyBuffer.getNumSamples() != n)
        copyBuffer.setSize (channels, n, false, false, true);

    if (buffer.hasBeenCleared())
        copyBuffer.clear();
    else
        for (int ch = 0; ch < channels; ++ch)
            copyBuffer.copyFrom (ch, 0, buffer, ch, 0, n);

    if (! buffer.hasBeenCleared())
        buffer.clear();

    auto* c = chain();
    const float engage = getParam (engageIndex)->getModulatedValue();

    if (engage != 0.0f)
    {
        if (c != nullptr)
        {
            for (int i = 0; i < c->getNumSlots(); ++i)
            {
                auto* effect = c->getEffect (i);

                if (effect != nullptr && effect->getLiveParam().getModulatedValue() != 0.0f
                    && ! effect->getEnabledParam().isChanging())
                    effect->getEnabledParam().setUnnormalisedValue (engage);
            }
        }

        for (int j = 0; j < numControlPoints; ++j)
        {
            if (! controlPoints[(size_t) j].enabled)
                continue;

            const float t = getControlPointValue (j);
            auto& control = *getParam (firstControlIndex + j);

            if (! control.isChanging()) // the user or the host is moving it
                control.setValueInternal (t, true);
        }
    }

    float mix = 1.0f;

    if (c != nullptr)
    {
        auto& fxEnable = c->getEnableParam();
        auto& fxMix = c->getMixParam();

        if (fxEnable.isActiveOrChanging() && fxMix.isActiveOrChanging() && fxEnable.getModulatedValue() > 0.0f
            && fxMix.getModulatedValue() > 0.0f && c->getNumSlots() > 0)
            if (auto* first = c->getEffect (0))
                mix = first->getCurrentMix();
    }

    const float m = getParam (makeupIndex)->getModulatedValue();
    const float g = m > -100.0f ? std::pow (10.0f, m * 0.05f) : 0.0f;

    if (! copyBuffer.hasBeenCleared())
        copyBuffer.applyGain ((g - 1.0f) * mix + 1.0f);

    // Written through write pointers so the block no longer counts as clear.
    juce::FloatVectorOperations::copy (buffer.getWritePointer (0), copyBuffer.getReadPointer (0), n);

    if (channels > 1)
        juce::FloatVectorOperations::copy (buffer.getWritePointer (1), copyBuffer.getReadPointer (1), n);

    const bool stereo = copyBuffer.getNumChannels() > 1;
    const float* left = copyBuffer.getReadPointer (0);
    const float* right = stereo ? copyBuffer.getReadPointer (1) : nullptr;
    const int count = (n - historyPhase) / 50;

    for (int k = 0; k < count; ++k)
    {
        const int pos = historyPhase + k * 50;
        const float v = stereo ? 0.5f * (left[pos] + right[pos]) : left[pos];

        if (historyQueue->getFreeSpace() >= 2)
            historyQueue->pushSingle (v);
    }

    historyPhase = (historyPhase + n) % 50;
}

//==============================================================================
void BrindlexProcessor::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    if (isBusyOrSaving())
        return;

    InternalPlugin::parameterGestureChanged (parameterIndex, gestureIsStarting);

    if (parameterIndex != xIndex && parameterIndex != yIndex)
        return;

    for (int j = 0; j < numControlPoints; ++j)
    {
        if (gestureIsStarting)
            getControl (j).beginGesture();
        else
            getControl (j).endGesture();
    }
}

void BrindlexProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    // A restore brings every slot's switch back as it was saved: a host re-sending its
    // values meanwhile (Engage among them) switches none, whether the job has begun or not.
    if (isBusyOrSaving() || isRestoringState())
        return;

    InternalPlugin::parameterValueChanged (parameterIndex, newValue);

    if (parameterIndex == engageIndex)
    {
        auto* c = chain();

        if (c == nullptr)
            return;

        for (int i = 0; i < c->getNumSlots(); ++i)
        {
            auto* effect = c->getEffect (i);

            if (effect == nullptr || effect->getLiveParam().getModulatedValue() == 0.0f)
                continue;

            auto& enabled = effect->getEnabledParam();

            if (newValue == 1.0f)
                enabled.beginGesture();

            enabled.setUnnormalisedValue (newValue);

            for (int j = 0; j < numControlPoints; ++j)
            {
                if (! controlPoints[(size_t) j].enabled)
                    continue;

                if (newValue == 1.0f)
                    getControl (j).beginGesture();
                else
                    getControl (j).endGesture();
            }

            if (newValue == 0.0f)
                enabled.endGesture();
        }
    }
    else if (parameterIndex == xIndex || parameterIndex == yIndex)
    {
        // While the pad is dragged the Controls follow inside their gestures, so the host records them.
        for (int j = 0; j < numControlPoints; ++j)
            if (controlPoints[(size_t) j].enabled && getControl (j).isChanging())
                getControl (j).setValueInternal (getControlPointValue (j), true);
    }
    else if (parameterIndex == fadeSpeedIndex)
    {
        applyFadeSpeed();
    }
}

void BrindlexProcessor::applyFadeSpeed()
{
    auto* c = chain();

    if (c == nullptr)
        return;

    const double v = getParam (fadeSpeedIndex)->getValue();
    const double measure = sharedState().samplesPerMeasure();
    const int length = (int) ((1.0 - 0.9 * v) * (measure * 0.5));

    for (int i = 0; i < c->getNumSlots(); ++i)
        if (auto* effect = c->getEffect (i))
            effect->setRampLength (length);
}

void BrindlexProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    InternalPlugin::changeListenerCallback (source);

    if (auto* c = chain(); c != nullptr && source == c)
    {
        rebindControls();
        // A slot's new effect, a loaded one too, ramps at the speed the processor holds.
        applyFadeSpeed();
    }
}

void BrindlexProcessor::rebindControls()
{
    auto* c = chain();

    if (c == nullptr)
        return;

    for (int p = firstControlIndex; p < firstControlIndex + numControlPoints; ++p)
    {
        ControlPoint cp;
        juce::Colour colour;

        {
            const juce::ScopedLock sl (controlPointLock);
            cp = controlPoints[(size_t) (p - firstControlIndex)];
            colour = getParam (p)->getValueObject()->getColour();
        }

        if (! juce::isPositiveAndBelow (cp.plugIndex, c->getNumSlots()))
        {
            // Its slot was removed: the Control stops moving a parameter that is gone, and binds
            // again by its stored name when a slot of that index comes back.
            unlinkControl (p);
            continue;
        }

        int index = cp.paramIndex;

        if (cp.paramName.isNotEmpty())
        {
            const auto wanted = identifierOrInvalid (makeIdentifierText (cp.paramName)).toString();

            if (auto* effect = c->getEffect (cp.plugIndex))
            {
                for (int k = 0; k < effect->getNumParams(); ++k)
                {
                    if (auto* param = effect->getParam (k); param != nullptr && param->getChildName().toString() == wanted)
                    {
                        index = k;
                        break;
                    }
                }
            }
        }

        setControlPointParamIndex (p, index);

        const juce::ScopedLock sl (controlPointLock);
        getParam (p)->getValueObject()->setColour (colour, true);
    }
}

bool BrindlexProcessor::drivesSlotParameter (int p)
{
    ControlPoint cp;
    bool linked;

    {
        const juce::ScopedLock sl (controlPointLock);
        cp = controlPoints[(size_t) (p - firstControlIndex)];
        linked = controlLinked[(size_t) (p - firstControlIndex)];
    }

    auto* c = chain();

    if (! linked || c == nullptr || ! juce::isPositiveAndBelow (cp.plugIndex.get(), c->getNumSlots()))
        return false;

    auto* effect = c->getEffect (cp.plugIndex);
    auto* target = effect != nullptr ? effect->getParamValueObject (cp.paramIndex) : nullptr;
    return target != nullptr && target == getParam (p)->getValueObject();
}

void BrindlexProcessor::setUnboundControlValue (int p)
{
    auto& control = *getParam (p);

    if (! isRestoringState())
    {
        control.setValueInternal (control.getDefaultValue(), true);
        return;
    }

    const MidiParam::ScopedHostNotificationDeferral deferred;
    control.setValueInternal (getHostValues().handedOverValueFor (p, false).value_or (control.getDefaultValue()), true);
}

bool BrindlexProcessor::hasRestoreFinished()
{
    if (! InternalPlugin::hasRestoreFinished())
        return false;

    auto* c = chain();

    if (c == nullptr)
        return true;

    // Each slot has made what it was asked for, and its module has loaded its session.
    for (int i = 0; i < c->getNumSlots(); ++i)
    {
        const auto slot = c->getSlot (i);

        if (slot == nullptr)
            continue;

        if (slot->isChangePending())
            return false;

        if (auto* module = slot->getEffect()->getNativeModule(); module != nullptr && (module->isLoadInProgress() || module->isBusy()))
            return false;
    }

    return true;
}

bool BrindlexProcessor::describeLinkTarget (const ParameterValueObject* vo, juce::ValueTree& entry)
{
    if (InternalPlugin::describeLinkTarget (vo, entry))
        return true;

    auto* c = chain();

    for (int s = 0; c != nullptr && s < c->getNumSlots(); ++s)
    {
        auto* effect = c->getEffect (s);
        auto* module = effect != nullptr ? effect->getNativeModule() : nullptr;

        if (module == nullptr || ! module->describeOwnLinkTarget (vo, entry))
            continue;

        entry.setProperty (Ids::slot, s, nullptr);

        if (auto* param = entry.hasProperty (Ids::paramIndex) ? module->getParam (ModulatorLists::storedParamIndex (entry)) : nullptr)
            entry.setProperty (Ids::paramId, param->getChildName().toString(), nullptr);

        return true;
    }

    return false;
}

ModulatorLists::FoundTarget BrindlexProcessor::findLinkTarget (const juce::ValueTree& entry)
{
    if (! entry.hasProperty (Ids::slot))
        return InternalPlugin::findLinkTarget (entry);

    // Until the chain a load builds has settled, a slot may still hold the effect it replaces.
    if (! hasRestoreFinished())
        return ModulatorLists::FoundTarget::later();

    auto* c = chain();
    const int s = entry.getProperty (Ids::slot);
    auto* effect = c != nullptr && juce::isPositiveAndBelow (s, c->getNumSlots()) ? c->getEffect (s) : nullptr;
    auto* module = effect != nullptr ? effect->getNativeModule() : nullptr;

    if (module == nullptr)
        return {};

    auto* target = module->findOwnLinkTarget (entry);

    // Another effect in the slot (or another version of it): the parameter of that name, if any.
    if (const auto id = entry.getProperty (Ids::paramId).toString(); id.isNotEmpty() && (target == nullptr || target->getChildName().toString() != id))
    {
        target = nullptr;

        for (int k = 0; k < module->getNumParams() && target == nullptr; ++k)
            if (auto* param = module->getParam (k); param != nullptr && param->getChildName().toString() == id)
                target = param;
    }

    return ModulatorLists::FoundTarget::of (target);
}

void BrindlexProcessor::settleMetaParameters()
{
    // Bound as the restored points say, to the parameters the slots now hold.
    rebindControls();

    // A Control that drives a slot parameter reads where the load left it, which is where it
    // was saved: nothing is written through it. One that drives nothing keeps its own value.
    for (int p = firstControlIndex; p < firstControlIndex + numControlPoints; ++p)
        if (! drivesSlotParameter (p))
            if (const auto kept = getHostValues().handedOverValueFor (p, false))
                getParam (p)->setValueInternal (*kept, true);
}

void BrindlexProcessor::keepOwnValue (int p)
{
    auto& control = *getParam (p);
    const float value = control.getValue();

    {
        const juce::ScopedLock sl (controlPointLock);

        if (! controlLinked[(size_t) (p - firstControlIndex)])
            return;
    }

    unlinkControl (p);

    // During a restore unlinking gave it what the state holds; otherwise it keeps what it read.
    if (! isRestoringState())
        control.setValueInternal (value, true);
}

void BrindlexProcessor::unlinkControl (int p)
{
    auto& control = *getParam (p);
    const float before = control.getValue();
    bool drove = false;

    {
        const juce::ScopedLock sl (controlPointLock);
        auto& linked = controlLinked[(size_t) (p - firstControlIndex)];

        if (! linked)
            return;

        linked = false;
        drove = std::exchange (controlDrives[(size_t) (p - firstControlIndex)], false);
        const auto colour = control.getValueObject()->getColour();
        control.setValueObject (new ParameterValueObject());
        control.setParamName (control.getName (1024));
        configurePercent (control);
        control.setActive (true);
        control.getValueObject()->setColour (colour, true);
    }

    // One that shared only an empty slot's placeholder drove nothing: it keeps its own value.
    if (isRestoringState())
        setUnboundControlValue (p);
    else if (! drove)
        control.setValueInternal (before, true);

    updateHostDisplay (ChangeDetails().withParameterInfoChanged (true));
}

//==============================================================================
void BrindlexProcessor::saveExtraState (juce::ValueTree tree)
{
    if (auto* c = chain())
        c->saveState (tree);

    for (int i = 0; i < numControlPoints; ++i)
    {
        ControlPoint cp;
        juce::Colour colour;

        {
            const juce::ScopedLock sl (controlPointLock);
            cp = controlPoints[(size_t) i];
            colour = getControl (i).getValueObject()->getColour();
        }

        auto child = tree.getOrCreateChildWithName ("ControlPoint" + juce::String (i), nullptr);
        child.setProperty ("start_x", (double) cp.start_x, nullptr);
        child.setProperty ("start_y", (double) cp.start_y, nullptr);
        child.setProperty ("end_x", (double) cp.end_x, nullptr);
        child.setProperty ("end_y", (double) cp.end_y, nullptr);
        child.setProperty ("plugIndex", cp.plugIndex.get(), nullptr);
        child.setProperty ("paramIndex", cp.paramIndex.get(), nullptr);
        child.setProperty ("paramName", cp.paramName, nullptr);
        child.setProperty ("radial", cp.radial.get(), nullptr);
        child.setProperty ("enabled", cp.enabled.get(), nullptr);
        child.setProperty ("invert", cp.invert.get(), nullptr);
        child.setProperty ("color", colour.toString(), nullptr);
    }
}

void BrindlexProcessor::loadExtraState (juce::ValueTree tree)
{
    if (auto* c = chain())
        c->loadState (tree);

    // A session is outside input: a coordinate that is not a finite number is treated as missing.
    auto readCoordinate = [] (const juce::ValueTree& child, const char* key, float current)
    {
        const auto v = (double) child.getProperty (key, (double) current);
        return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, (float) v) : current;
    };

    for (int i = 0; i < numControlPoints; ++i)
    {
        // Read into a copy, written back whole: re-binding on the message thread reads the same points.
        auto child = tree.getOrCreateChildWithName ("ControlPoint" + juce::String (i), nullptr);
        const juce::ScopedLock sl (controlPointLock);
        auto cp = controlPoints[(size_t) i];
        cp.start_x = readCoordinate (child, "start_x", cp.start_x);
        cp.start_y = readCoordinate (child, "start_y", cp.start_y);
        cp.end_x = readCoordinate (child, "end_x", cp.end_x);
        cp.end_y = readCoordinate (child, "end_y", cp.end_y);
        cp.plugIndex = (int) child.getProperty ("plugIndex", cp.plugIndex.get());
        cp.paramIndex = (int) child.getProperty ("paramIndex", cp.paramIndex.get());
        cp.paramName = child.getProperty ("paramName", juce::String()).toString();
        cp.radial = (bool) child.getProperty ("radial", cp.radial.get());
        cp.enabled = (bool) child.getProperty ("enabled", cp.enabled.get());
        cp.invert = (bool) child.getProperty ("invert", cp.invert.get());
        controlPoints[(size_t) i] = cp;

        auto* valueObject = getControl (i).getValueObject();
        const auto colour = child.hasProperty ("color") ? juce::Colour::fromString (child.getProperty ("color").toString())
                                                        : valueObject->getColour();
        valueObject->setColour (colour, true);
    }

    auto& engage = *getParam (engageIndex);
    engage.setRange (0.0f, 1.0f);
    engage.setCurrentRange (0.0f, 1.0f);
    engage.getValueObject()->isInteger = true;

    auto& mix = *getParam (mixIndex);
    mix.setRange (0.0f, 100.0f);
    mix.setCurrentRange (0.0f, 100.0f);
}
