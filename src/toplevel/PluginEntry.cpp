#include "BrindlexProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto processor = std::make_unique<BrindlexProcessor>();
    // The processor a host or the standalone program runs is the top-level one: it owns the slot chain.
    processor->setEffectsHostMode (true);
    // Bound now, the Controls show their slot parameters to the host from the start, instead of
    // changing under it when the chain's first change message arrives.
    processor->rebindControls();

    // The standalone program runs the internal transport. With a play head in place the
    // framework's player never installs its own, which lives only for one callback.
    if (processor->wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        processor->setPlayHead (&processor->sharedState().playHead);

    processor->registerParameters();
    return processor.release();
}
