/*
 * Picks the modulator class for a type code and hands the new object to a smart pointer, so a kind
 * can be created here only if it has a case in the switch.
 */
#include "ModulatorFactory.h"

#include "ADSRMod.h"
#include "CurveMod.h"
#include "EnvFollMod.h"
#include "SeqMod.h"
#include "WaveGenMod.h"

AutoMod::Ptr ModulatorFactory::create (int typeCode)
{
    switch (typeCode)
    {
        case AutoMod::plainType:
            return new AutoMod();

        case AutoMod::lfoType:
            return new WaveGenMod();

        case AutoMod::envelopeFollowerType:
            return new EnvFollMod();

        case AutoMod::adsrType:
            return new ADSRMod();

        case AutoMod::stepSequencerType:
            return new SeqMod();

        case AutoMod::curveType:
            return new CurveMod();

        default:
            // Unknown codes end here, so callers must test the result before using it.
            return nullptr;
    }
}
