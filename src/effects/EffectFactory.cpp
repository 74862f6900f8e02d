#include "EffectFactory.h"

#include "effects/utility/GainProcessor.h"
#include "effects/dynamics/CompressorProcessor.h"
#include "effects/filter/SweepwellProcessor.h"
#include "effects/analysis/FFTProcessor.h"
#include "effects/dynamics/MBandCompressorProcessor.h"
#include "effects/eq/QuindleEQAP.h"
#include "effects/dynamics/TessalineAP.h"
#include "effects/drive/BitCrusherProcessor.h"
#include "effects/drive/OverdriveProcessor.h"
#include "effects/drive/ZestoraProcessor.h"
#include "effects/rhythm/EnvFollowerProcessor.h"
#include "effects/rhythm/GaterProcessor.h"
#include "effects/rhythm/GlitchProcessor.h"
#include "effects/rhythm/StutterProcessor.h"
#include "effects/space/MirelockProcessor.h"
#include "effects/space/ReverbProcessor.h"
#include "effects/spectral/AudioVisualAP.h"
#include "effects/spectral/RingModProcessor.h"
#include "effects/spectral/StereoizerProcessor.h"
#include "effects/spectral/Vocoder.h"
#include "effects/time/DelayProcessor.h"
#include "effects/eq/GraphicEQProcessor.h"
#include "effects/eq/MultiBandEQProcessor.h"
#include "effects/time/FlangerProcessor.h"
#include "effects/time/TremoloProcessor.h"
#include "effects/time/VibratoProcessor.h"

std::unique_ptr<InternalPlugin> createInternalPlugin (int effectTypeId)
{
    std::unique_ptr<InternalPlugin> effect;

    // Each built-in effect joins this table as it is built.
    switch (effectTypeId)
    {
        case GainProcessor::effectTypeId: effect = std::make_unique<GainProcessor>(); break;
        case SweepwellProcessor::effectTypeId: effect = std::make_unique<SweepwellProcessor>(); break;
        case FFTProcessor::effectTypeId: effect = std::make_unique<FFTProcessor>(); break;
        case QuindleEQAP::effectTypeId: effect = std::make_unique<QuindleEQAP>(); break;
        case CompressorProcessor::effectTypeId: effect = std::make_unique<CompressorProcessor>(); break;
        case DelayProcessor::effectTypeId: effect = std::make_unique<DelayProcessor>(); break;
        case ReverbProcessor::effectTypeId: effect = std::make_unique<ReverbProcessor>(); break;
        case FlangerProcessor::effectTypeId: effect = std::make_unique<FlangerProcessor>(); break;
        case ChorusProcessor::effectTypeId: effect = std::make_unique<ChorusProcessor>(); break;
        case TremoloProcessor::effectTypeId: effect = std::make_unique<TremoloProcessor>(); break;
        case VibratoProcessor::effectTypeId: effect = std::make_unique<VibratoProcessor>(); break;
        case StereoizerProcessor::effectTypeId: effect = std::make_unique<StereoizerProcessor>(); break;
        case RingModProcessor::effectTypeId: effect = std::make_unique<RingModProcessor>(); break;
        case Vocoder::effectTypeId: effect = std::make_unique<Vocoder>(); break;
        case AudioVisualAP::effectTypeId: effect = std::make_unique<AudioVisualAP>(); break;
        case EnvFollowerProcessor::effectTypeId: effect = std::make_unique<EnvFollowerProcessor>(); break;
        case GlitchProcessor::effectTypeId: effect = std::make_unique<GlitchProcessor>(); break;
        case GaterProcessor::effectTypeId: effect = std::make_unique<GaterProcessor>(); break;
        case StutterProcessor::effectTypeId: effect = std::make_unique<StutterProcessor>(); break;
        case MultiBandEQProcessor::effectTypeId: effect = std::make_unique<MultiBandEQProcessor>(); break;
        case GraphicEQProcessor::effectTypeId: effect = std::make_unique<GraphicEQProcessor> (31); break;
        case MBandCompressorProcessor::effectTypeId: effect = std::make_unique<MBandCompressorProcessor>(); break;
        case MirelockProcessor::effectTypeId: effect = std::make_unique<MirelockProcessor>(); break;
        case TessalineAP::effectTypeId: effect = std::make_unique<TessalineAP>(); break;
        case OverdriveProcessor::effectTypeId: effect = std::make_unique<OverdriveProcessor>(); break;
        case ZestoraProcessor::effectTypeId: effect = std::make_unique<ZestoraProcessor>(); break;
        case BitCrusherProcessor::effectTypeId: effect = std::make_unique<BitCrusherProcessor>(); break;
        default: break;
    }

    if (effect != nullptr)
        effect->registerParameters();

    return effect;
}
