#pragma once

#include "processor/InternalPlugin.h"

/** A fresh effect plays at its defaults: each parameter's default becomes the value
    it starts with. The value object keeps defaults on the unskewed scale and the
    host reads them skewed, so the start value is unskewed before it is stored. */
inline void adoptStartValuesAsDefaults (InternalPlugin& p)
{
    for (int i = 0; i < p.getNumParams(); ++i)
        if (auto* param = p.getParam (i))
        {
            const float skew = param->getNormalisableRange().skew;
            const float value = juce::jlimit (0.0f, 1.0f, param->getValue());
            param->setDefaultValue (skew != 1.0f && value > 0.0f ? std::pow (value, 1.0f / skew) : value, true);
        }
}
