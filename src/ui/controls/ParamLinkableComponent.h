#pragma once

#include <juce_core/juce_core.h>

class ObjectWithParamArray;

/** What a parameter control knows about where its parameter may be linked: the
    processor or slot that owns candidate parameters (not owned; set by the panel
    that places the control) and the link's name. */
struct ParamLinkableComponent
{
    ObjectWithParamArray* paramOwner = nullptr;
    juce::String linkName { "noname" };
};
