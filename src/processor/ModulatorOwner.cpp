/*
 * Routes the lists' creation callback through the virtual makeModulator, letting a subclass change
 * what a type code makes.
 */
#include "ModulatorOwner.h"

#include "modulation/ModulatorFactory.h"

ModulatorOwner::ModulatorOwner (juce::ChangeBroadcaster& changed)
    : modulatorLists ([this] (int typeCode) { return makeModulator (typeCode); }, changed)
{
}

AutoMod::Ptr ModulatorOwner::makeModulator (int typeCode)
{
    return ModulatorFactory::create (typeCode);
}
