#include "ui/graphs/GridLabels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace grid_labels_tests
{
namespace
{
// A window holding a canvas that holds the graph, with a panel laid over the graph's
// bottom-left corner and another component behind the canvas.
struct Window
{
    Window()
    {
        behind.setBounds (0, 0, 400, 300);
        window.addAndMakeVisible (behind);
        canvas.setBounds (10, 20, 380, 260);
        window.addAndMakeVisible (canvas);
        graph.setBounds (5, 5, 370, 250);
        canvas.addAndMakeVisible (graph);
        button.setBounds (4, 4, 16, 16);
        graph.addAndMakeVisible (button);
        panel.setBounds (12, 200, 120, 70);
        window.addAndMakeVisible (panel);
        window.setSize (400, 300);
    }

    juce::Component window, behind, canvas, graph, button, panel;
};

TEST (GridLabels, LabelsKeepClearOfWhatFloatsInFrontOfTheGraphAtAnyDepth)
{
    const struct
    {
        const char* what;
        bool panelShown;
        bool panelInFront;
        std::vector<juce::Rectangle<float>> expected;
    } cases[] {
        // The panel's window bounds in the graph's own coordinates: less the canvas and graph offsets.
        { "a panel in front", true, true, { { 4, 4, 16, 16 }, { -3, 175, 120, 70 } } },
        { "a hidden panel", false, true, { { 4, 4, 16, 16 } } },
        { "a panel behind the canvas", true, false, { { 4, 4, 16, 16 } } },
    };

    for (const auto& c : cases)
    {
        Window w;
        w.panel.setVisible (c.panelShown);

        if (! c.panelInFront)
            w.panel.toBehind (&w.canvas);

        EXPECT_EQ (grid_labels::coveringAreas (w.graph), c.expected) << c.what;
    }
}

TEST (GridLabels, ALevelLabelUnderAFloatingPanelIsLeftOutAndTheOthersStay)
{
    Window w;
    const grid_labels::Lines levels { { 60.0f, "12" }, { 210.0f, "-18" } };
    const auto labels = grid_labels::alongLeft (levels, w.graph.getLocalBounds().toFloat(), juce::Font (12.0f), grid_labels::coveringAreas (w.graph));

    ASSERT_EQ (labels.size(), 1u);
    EXPECT_EQ (labels[0].text, "12");
}
} // namespace

} // namespace grid_labels_tests
