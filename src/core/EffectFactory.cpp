#include "EffectFactory.h"

#include "GainProcessor.h"
#include "effects/dynamics/CompressorProcessor.h"
#include "effects/dynamics/FFTProcessor.h"
#include "effects/dynamics/QuindleEQAP.h"

std::unique_ptr<InternalPlugin> createInternalPlugin (int effectTypeId)
{
    std::unique_ptr<InternalPlugin> effect;

    // Each built-in effect joins this table as it is built.
    switch (effectTypeId)
    {
        case GainProcessor::effectTypeId: effect = std::make_unique<GainProcessor>(); break;
        case FFTProcessor::effectTypeId: effect = std::make_unique<FFTProcessor>(); break;
        case QuindleEQAP::effectTypeId: effect = std::make_unique<QuindleEQAP>(); break;
        case CompressorProcessor::effectTypeId: effect = std::make_unique<CompressorProcessor>(); break;
        default: break;
    }

    if (effect != nullptr)
        effect->registerParameters();

    return effect;
}
