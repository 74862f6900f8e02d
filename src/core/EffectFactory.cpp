/*
 * Turns an effect type id into a newly built effect with its parameters registered, or null for an
 * id the switch does not list.
 */
#include "EffectFactory.h"

#include "GainProcessor.h"
#include "dsp/filters/SweepwellProcessor.h"
#include "effects/dynamics/FFTProcessor.h"

std::unique_ptr<InternalPlugin> createInternalPlugin (int effectTypeId)
{
    std::unique_ptr<InternalPlugin> effect;

    // Each built-in effect joins this table as it is built.
    switch (effectTypeId)
    {
        case GainProcessor::effectTypeId: effect = std::make_unique<GainProcessor>(); break;
        case SweepwellProcessor::effectTypeId: effect = std::make_unique<SweepwellProcessor>(); break;
        case FFTProcessor::effectTypeId: effect = std::make_unique<FFTProcessor>(); break;
        default: break;
    }

    // Waits until the object is complete, since registerParameters() takes what the parameter list
    // holds at that moment.
    if (effect != nullptr)
        effect->registerParameters();

    return effect;
}
