#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include "modulation/EnvFollMod.h"
#include "ui/controls/QM_Slider.h"
#include "ui/editor/AutoModUI.h"
#include "ui/foundation/SyncRepaintComponent.h"

/** The envelope follower's editor: a scrolling history of its mapped input and its
    output, a two-thumb control of the level range it maps (with the input level
    behind it) and its knobs. Message thread. */
class EnvFollModUI : public AutoModUI
{
public:
    /** The follower's mapped input and output scrolling 2 px per frame through an image. */
    class HistGraph : public SyncRepaintComponent
    {
    public:
        explicit HistGraph (EnvFollMod& follower);

        const juce::Image& getImage() const noexcept { return image; }

        void paint (juce::Graphics&) override;
        void resized() override;

    private:
        juce::Image image { juce::Image::RGB, 100, 50, true };
        EnvFollMod& envFoll;
        float lastOutput = 0.0f, lastInput = 0.0f;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HistGraph)
    };

    /** The follower's range in dB (-60..0) as two lines over the input level; only a
        drag on it writes the range. */
    class RangeTrigger : public KeepsPaintColours<juce::Slider>
    {
    public:
        explicit RangeTrigger (EnvFollMod& follower);

        /** The range stored for dragged thumbs at lo and hi dB: thumbs that meet keep 1 dB apart. */
        static juce::Range<float> rangeFor (float lo, float hi) noexcept;
        /** The bar's share of the height for a linear level: 0 at or below -60 dB, 1 at 0 dB. */
        static float levelProportion (float level) noexcept;

        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        /** Told at once of every change (the framework reports a two-value drag to
            onValueChange only later, after the release has come for the last step). */
        void valueChanged() override;

    private:
        void followLevel();

        EnvFollMod& envFoll;
        bool pressed = false;
        float shownLevel = 0.0f;
        RefreshAttachment refresh;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RangeTrigger)
    };

    explicit EnvFollModUI (EnvFollMod* follower);

    HistGraph& getHistory() noexcept { return history; }
    RangeTrigger& getRange() noexcept { return range; }
    QM_Slider& getKnob (int index) noexcept { return *knobs[(size_t) index]; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    EnvFollMod* envFoll;
    QM_Slider attack, release, attackSlope, releaseSlope, hold;
    HistGraph history;
    RangeTrigger range;
    std::array<QM_Slider*, 5> knobs { &attack, &release, &attackSlope, &releaseSlope, &hold };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollModUI)
};
