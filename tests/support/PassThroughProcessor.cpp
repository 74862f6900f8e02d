#include "support/PassThroughProcessor.h"

PassThroughProcessor::PassThroughProcessor()
    : InternalPlugin (stereoInOut())
{
    // "Enabled" learns as "intPlugEnabled"; the host sees its display name.
    addParam (std::make_unique<MidiParam> (mixParam));
    addParam (std::make_unique<MidiParam> ("Enabled", enabledParam));

    for (auto* source : { &liveParam, &outputStrip.getVolume(), &outputStrip.getPan(), &outputStrip.getMute() })
        addParam (std::make_unique<MidiParam> (*source));

    registerParameters();
}
