/*
 * Holds the built-in effects as one compile-time table and builds them by type id. A row ties an
 * id and a display name to a family, a few options and a function that constructs the effect.
 * createInternalPlugin finds the row, runs that function and then registers the parameters, while
 * builtInEffects hands out the same rows for reading. An effect becomes reachable through its row,
 * so its header must be included here and its id must differ from those of the other rows.
 */
#include "EffectFactory.h"

#include "base/BuiltInEffects.h"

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

namespace
{
// Gives the rows constructors of one common signature, whatever the effect's class. It fits
// effects that can be built without arguments; GraphicEQProcessor takes a number, so its row uses
// a captureless lambda instead.
template <typename Effect>
std::unique_ptr<InternalPlugin> make()
{
    // The pointer converts to the base type on return, so callers own the effect without knowing
    // its class.
    return std::make_unique<Effect>();
}

using F = EffectFamily;

// The one list of built-in effects: a new effect is a row here (see README, Adding an effect).
constexpr BuiltInEffect table[] {
    { EnvFollowerProcessor::effectTypeId, "Envelope Follower", F::rhythm, false, make<EnvFollowerProcessor> },
    { SweepwellProcessor::effectTypeId, "Sweepwell", F::filter, true, make<SweepwellProcessor> },
    { MBandCompressorProcessor::effectTypeId, "Multiband Compressor", F::dynamics, false, make<MBandCompressorProcessor> },
    { DelayProcessor::effectTypeId, "Delay", F::time, true, make<DelayProcessor> },
    { MultiBandEQProcessor::effectTypeId, "Multi Band EQ", F::eq, true, make<MultiBandEQProcessor> },
    { QuindleEQAP::effectTypeId, "Quindle EQ", F::eq, true, make<QuindleEQAP> },
    { FlangerProcessor::effectTypeId, "Flanger", F::time, true, make<FlangerProcessor> },
    { ReverbProcessor::effectTypeId, "Reverb", F::space, true, make<ReverbProcessor> },
    { GlitchProcessor::effectTypeId, "Glitch Machine", F::rhythm, true, make<GlitchProcessor> },
    { FFTProcessor::effectTypeId, "FFT Processor", F::analysis, false, make<FFTProcessor>, EffectPanel::none },
    { ChorusProcessor::effectTypeId, "Chorus", F::time, true, make<ChorusProcessor> },
    { BitCrusherProcessor::effectTypeId, "BitCrusher", F::drive, true, make<BitCrusherProcessor> },
    { OverdriveProcessor::effectTypeId, "Fuzzwhorl", F::drive, true, make<OverdriveProcessor> },
    { TessalineAP::effectTypeId, "Tessaline", F::dynamics, false, make<TessalineAP> },
    { AudioVisualAP::effectTypeId, "AudioVisual", F::spectral, false, make<AudioVisualAP> },
    { Vocoder::effectTypeId, "Vocoder", F::spectral, false, make<Vocoder> },
    { GaterProcessor::effectTypeId, "Chance Gate", F::rhythm, false, make<GaterProcessor> },
    { RingModProcessor::effectTypeId, "RingMod", F::spectral, true, make<RingModProcessor> },
    { TremoloProcessor::effectTypeId, "Tremolo", F::time, true, make<TremoloProcessor> },
    { VibratoProcessor::effectTypeId, "Vibrato", F::time, true, make<VibratoProcessor> },
    { MirelockProcessor::effectTypeId, "Mirelock", F::space, true, make<MirelockProcessor> },
    { CompressorProcessor::effectTypeId, "Compressor", F::dynamics, true, make<CompressorProcessor> },
    { ZestoraProcessor::effectTypeId, "Zestora", F::drive, true, make<ZestoraProcessor> },
    { GraphicEQProcessor::effectTypeId, "Graphic Equalizer", F::eq, true,
      [] () -> std::unique_ptr<InternalPlugin> { return std::make_unique<GraphicEQProcessor> (31); } },
    { GainProcessor::effectTypeId, "Gain", F::utility, true, make<GainProcessor> },
    { StutterProcessor::effectTypeId, "Stutter", F::rhythm, true, make<StutterProcessor> },
    { StereoizerProcessor::effectTypeId, "Stereoizer", F::spectral, true, make<StereoizerProcessor> },
};
} // namespace

// The span views static storage, so it stays valid for the whole run and needs no copy. Its order
// is the order of the rows.
std::span<const BuiltInEffect> builtInEffects() noexcept
{
    // The array's length goes into the span by itself, so a new row needs no count adjusted.
    return table;
}

std::unique_ptr<InternalPlugin> createInternalPlugin (int effectTypeId)
{
    const auto* entry = findBuiltInEffect (effectTypeId);

    // An unknown id gives an empty pointer, not an exception, so callers have to test the result.
    if (entry == nullptr)
        return {};

    auto effect = entry->make();
    // Runs once the effect is fully constructed. FFTProcessor already calls this in its own
    // constructor, so for that effect it is a second call and has to tolerate being repeated.
    effect->registerParameters();
    return effect;
}
