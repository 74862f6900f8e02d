#pragma once

#include "processor/InternalPlugin.h"

/** Builds the built-in effect of an effect type id, with its parameters
    registered; null for an id without an effect. The caller owns the result. */
std::unique_ptr<InternalPlugin> createInternalPlugin (int effectTypeId);
