#pragma once

#include "processor/InternalPlugin.h"
#include "parameters/MidiParam.h"
#include "ui/graphs/XY_Graph.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace graph_testing
{
/** A processor with two plain parameters "X" and "Y" for graphs to bind. */
class TwoParamEffect : public InternalPlugin
{
public:
    TwoParamEffect()
        : InternalPlugin (stereoInOut())
    {
        setUsesDefaultPreset (false);
        addParam (std::make_unique<MidiParam> ("X", juce::NormalisableRange<float> (0.0f, 1.0f)));
        addParam (std::make_unique<MidiParam> ("Y", juce::NormalisableRange<float> (0.0f, 1.0f)));
        registerParameters();
    }

    ~TwoParamEffect() override { stopWorkerThreads(); }

    const juce::String getName() const override { return "Two Params"; }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    MidiParam& x() { return *getParam (0); }
    MidiParam& y() { return *getParam (1); }
};

/** A graph that fills its first back image with one colour and counts its renders; with
    drawsOnRender off a render has nothing new and leaves the images alone. */
class FlatGraph : public XY_Graph
{
public:
    using XY_Graph::XY_Graph;

    void renderGraph() override
    {
        ++renders;

        if (drawsOnRender)
            backImages[0].clear (backImages[0].getBounds(), colour);
    }

    void paintOverlay (juce::Graphics&) override { ++overlays; }

    juce::Colour colour { 0xffd04020 };
    bool drawsOnRender = true;
    int renders = 0;
    int overlays = 0;
};

/** One canvas frame painted into an image of the graph's size, as a frame of the refresh clock would. */
inline juce::Image paintFrame (XY_Graph& graph)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, graph.getWidth()), juce::jmax (1, graph.getHeight()), true);
    juce::Graphics g (image);
    graph.getCanvas().paint (g);
    return image;
}

/** A mouse event on the graph at a local position. */
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (source, position, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, position, now, 1, false);
}
} // namespace graph_testing
