#include "BandLimitedStepSet.h"

#include "BandLimitedTableBuilder.h"

BandLimitedStepSet::BandLimitedStepSet()
{
    for (int i = 0; i < numSteps; ++i)
    {
        BandLimitedTableBuilder builder;
        builder.oversampling = 4.0f;
        // The finest entry lies below setCutoff's lower bound of 0.001; it is set directly so
        // that the set keeps its halving series (and its 92000-value longest step).
        builder.setCutoff (cutoffs[(size_t) i]);

        if (builder.cutoff != cutoffs[(size_t) i])
        {
            builder.cutoff = cutoffs[(size_t) i];
            builder.resample();
        }

        const int length = builder.output.getNumSamples();

        if (length < 1)
            continue;

        auto& step = steps[(size_t) i];
        const auto* source = builder.output.getReadPointer (0);
        step.table.assign (source, source + length);

        // Fade the last tenth so the residual ends without a jump.
        const int fadeStart = (int) ((float) length * 0.9f);

        for (int k = fadeStart; k < length; ++k)
            step.table[(size_t) k] *= 1.0f - (float) (k - fadeStart) / (float) (length - fadeStart);

        step.length = length;
    }
}

const BandLimitedStepSet& BandLimitedStepSet::getInstance()
{
    static const BandLimitedStepSet instance;
    return instance;
}

const BandLimitedStep* BandLimitedStepSet::getStep (int index) const noexcept
{
    if (index < 0 || index >= numSteps)
        return nullptr;

    return &steps[(size_t) index];
}
