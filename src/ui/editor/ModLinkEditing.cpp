/*
 * Finds, adds, re-arms and removes a modulator's links, and decides which parameters its processor
 * may link. Parameters are matched by value object, after a parameter with a master has been
 * replaced by that master, so the lookup and the permission check agree on what counts as the same
 * target.
 */
#include "ui/editor/ModLinkEditing.h"

#include "processor/InternalPlugin.h"
#include "ui/controls/QM_Slider.h"

int findModLink (const juce::Array<ModLink>& links, const ParameterValueObject* valueObject)
{
    if (valueObject == nullptr)
        return -1;

    for (int i = 0; i < links.size(); ++i)
        if (auto* target = links.getReference (i).target.get(); target != nullptr && target->getValueObject() == valueObject)
            return i;

    return -1;
}

void toggleModLink (MidiParam* parameter, AutoMod::Ptr modulator)
{
    if (parameter == nullptr || modulator == nullptr)
        return;

    auto* target = parameter->getMaster() != nullptr ? parameter->getMaster() : parameter;
    // This index holds until the link list changes, so each path below makes at most one change
    // with it.
    const int k = findModLink (modulator->getLinks(), target->getValueObject());

    if (keepsLinkMode (juce::ModifierKeys::currentModifiers))
    {
        if (k < 0)
            modulator->addLink (target, 1.0f);
        else if (const float depth = modulator->getLinks()[k].depth; depth != 0.0f || std::isnan (depth))
            modulator->removeLink (k);
        else
            modulator->setLinkDepth (k, 1.0f);

        return;
    }

    if (k < 0)
        modulator->addLink (target, 1.0f);
    else
        modulator->setLinkDepth (k, 1.0f);
}

namespace
{
bool hasParameter (InternalPlugin& processor, const ParameterValueObject* vo)
{
    for (int i = 0; i < processor.getNumParams(); ++i)
        if (processor.getParamValueObject (i) == vo)
            return true;

    // The knobs of meta modulators carry parameters of their own, which are searched separately
    // from the processor's numbered ones.
    for (auto* m : processor.getMetaModulators())
        if (auto* knob = dynamic_cast<MetaMod*> (m); knob != nullptr && knob->metaParam.getValueObject() == vo)
            return true;

    return false;
}

bool isNestedIn (const InternalPlugin& inner, const InternalPlugin& outer)
{
    // Starts at the parent, so a processor does not count as nested in itself.
    for (auto* p = inner.getParent(); p != nullptr; p = p->getParent())
        if (p == &outer)
            return true;

    return false;
}
} // namespace

bool isLinkableFrom (InternalPlugin& source, const MidiParam& parameter)
{
    const auto* target = parameter.getMaster() != nullptr ? parameter.getMaster() : &parameter;
    const auto* vo = target->getValueObject();

    if (vo == nullptr)
        return false;

    if (hasParameter (source, vo))
        return true;

    auto shared = getSharedData();
    // Held for the whole search, so the list cannot change under the loop by code that takes the
    // same lock. It is released before shared lets go of the data that owns it.
    const juce::ScopedLock sl (shared->liveProcessorsLock);

    for (auto* p : shared->liveProcessors)
        if (p != &source && isNestedIn (*p, source) && hasParameter (*p, vo))
            return true;

    return false;
}

QM_Slider* findPressedSlider (juce::Component* pressed)
{
    if (pressed == nullptr)
        return nullptr;

    if (auto* slider = dynamic_cast<QM_Slider*> (pressed))
        return slider;

    return pressed->findParentComponentOfClass<QM_Slider>();
}
