#include "PassThroughProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto processor = std::make_unique<PassThroughProcessor>();
    // The processor a host or the standalone program runs is the top-level one.
    processor->effectsHostMode = true;
    processor->registerParameters();
    return processor.release();
}
