/*
 * Draws a load meter whose paint both reads a new load and moves the smoothed figure on, so how
 * fast the figure falls depends on how often it is painted.
 */
#include "ui/editor/CPU_Monitor.h"

#include "processor/InternalPlugin.h"
#include "ui/foundation/StyleSheet.h"

#include <cmath>

CPU_Monitor::CPU_Monitor (InternalPlugin& processor) : CPU_Monitor ([p = &processor] { return p->getBlockProcedure().getCpuLoad(); })
{
}

CPU_Monitor::CPU_Monitor (std::function<float()> loadSource) : readLoad (std::move (loadSource)) {}

void CPU_Monitor::paint (juce::Graphics& g)
{
    g.fillAll (getPaintColours().shadow);

    // A load that is not a number counts as none; an infinite one as all.
    auto load = readLoad != nullptr ? readLoad() : 0.0f;
    // jlimit would let a NaN through, and once in shownLoad it would stay there.
    load = std::isnan (load) ? 0.0f : juce::jlimit (0.0f, 1.0f, load);

    // After a peak of 0.8, a load of 0 shows 0.76 at the next paint and 0.722 after that.
    shownLoad = load > shownLoad ? load : shownLoad * 0.95f + load * 0.05f;
    shownLoad = juce::jlimit (0.0f, 1.0f, shownLoad);

    auto colour = juce::Colours::green;

    if (shownLoad > 0.5f)
        colour = colour.interpolatedWith (juce::Colours::red, juce::jlimit (0.0f, 1.0f, (load - 0.5f) * 2.0f));

    // The load also sets the opacity, so an idle meter shows no bar.
    g.setColour (colour.withAlpha (shownLoad));
    g.fillRect (0.0f, 0.0f, (float) getWidth() * shownLoad, (float) getHeight());

    g.setColour (colour.withBrightness (1.0f - shownLoad).withBrightness (0.95f));
    g.setFont (juce::Font (juce::jmin (12.0f, (float) getHeight() * 0.8f)));
    g.drawText (juce::String ((int) (shownLoad * 100.0f)) + "%", getLocalBounds(), juce::Justification::centred, false);
}
