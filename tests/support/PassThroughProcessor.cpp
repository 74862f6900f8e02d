#include "support/PassThroughProcessor.h"

PassThroughProcessor::PassThroughProcessor()
    : InternalPlugin (stereoInOut())
{
    // "Enabled" learns as "intPlugEnabled"; the host sees its display name.
    addParam (std::make_unique<MidiParam> (getMixParam()));
    addParam (std::make_unique<MidiParam> ("Enabled", getEnabledParam()));

    for (auto* source : { &getLiveParam(), &getOutputStrip().getVolume(), &getOutputStrip().getPan(), &getOutputStrip().getMute() })
        addParam (std::make_unique<MidiParam> (*source));

    registerParameters();
}
