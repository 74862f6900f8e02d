/*
 * Builds new parameters from the base's and the output strip's, in host index order, then
 * registers them.
 */
#include "PassThroughProcessor.h"

PassThroughProcessor::PassThroughProcessor()
    : InternalPlugin (stereoInOut())
{
    for (auto* source : { &mixParam, &enabledParam, &liveParam,
                          &outputStrip.getVolume(), &outputStrip.getPan(), &outputStrip.getMute() })
        addParam (std::make_unique<MidiParam> (*source));

    registerParameters();
}
