#pragma once

#include "FFTGraphView.h"
#include "KnobArray.h"
#include "ui/foundation/ColorShiftingComponent.h"

class GraphicEQProcessor;

/** The graphic equaliser panel: one translucent column per band over the output's
    spectrum, in a framed panel. Pressing or dragging anywhere over it (columns
    included) sets the band under the mouse to the mouse's height, so a drag draws
    the curve. Columns follow the equaliser's band count. */
class GraphicEQUI : public ColorShiftingComponent
{
public:
    explicit GraphicEQUI (GraphicEQProcessor* processorToShow);
    ~GraphicEQUI() override;

    /** The band under x on a panel of width w with n bands (clamped to the bands). */
    static int bandAt (float x, int w, int n) noexcept;
    /** The normalised gain for y on a panel of height h. */
    static float gainAt (float y, int h) noexcept;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override { editBandAt (e.position); }
    void mouseDrag (const juce::MouseEvent& e) override { editBandAt (e.position); }

    int getNumBands() const noexcept { return juce::jmax (0, knobs.size() - 2); }
    const KnobArray& getKnobs() const noexcept { return knobs; }
    FFTGraphView& getSpectrum() noexcept { return spectrum; }

    static constexpr int inset = 4;

private:
    /** Takes the presses and drags of every column (and whatever lies inside one). */
    struct BandEditor : public juce::MouseListener
    {
        explicit BandEditor (GraphicEQUI& o)
            : owner (o)
        {
        }
        void mouseDown (const juce::MouseEvent& e) override { owner.editBandAt (e.getEventRelativeTo (&owner).position); }
        void mouseDrag (const juce::MouseEvent& e) override { owner.editBandAt (e.getEventRelativeTo (&owner).position); }
        GraphicEQUI& owner;
    };

    void editBandAt (juce::Point<float> p);

    GraphicEQProcessor* processor;
    FFTGraphView spectrum;
    KnobArray knobs;
    BandEditor bandEditor { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphicEQUI)
};
