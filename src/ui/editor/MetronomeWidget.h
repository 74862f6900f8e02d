#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include "ui/editor/MetronomeDisplay.h"
#include "ui/foundation/RefreshClock.h"

#include <functional>
#include <memory>
#include <optional>

class MySharedData;

/** The tempo widget: "BPM", a tap-tempo button, the tempo as editable text and the
    beat display, all on the shared transport. Message thread only. */
class MetronomeWidget : public ColorShiftingComponent,
                        private juce::Button::Listener,
                        private juce::Label::Listener
{
public:
    MetronomeWidget();
    ~MetronomeWidget() override;

    static constexpr double minBpm = 20.0, maxBpm = 300.0;
    /** Taps further apart than this start a new measurement. */
    static constexpr double tapTimeoutMs = 2000.0;

    /** The milliseconds the taps are timed by (the high-resolution counter unless replaced). */
    void setClock (std::function<double()> newClock) { clock = std::move (newClock); }

    juce::Label& getTempoLabel() noexcept { return tempo; }
    juce::TextButton& getTapButton() noexcept { return tap; }
    MetronomeDisplay& getDisplay() noexcept { return display; }
    bool isTapPending() const noexcept { return tapTime.has_value(); }

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    /** Shows the transport's tempo unless it is being typed, and lets a tap that waited too long go. */
    void follow();
    void buttonClicked (juce::Button*) override;
    void labelTextChanged (juce::Label*) override;

    void endTap();
    void showTempo();

    juce::Label tempo { "tempo", "120" };
    juce::TextButton tap { "Tap" };
    MetronomeDisplay display;
    std::shared_ptr<MySharedData> shared;
    double shownTempo = 120.0;
    std::optional<double> tapTime; // none: no tap pending
    std::function<double()> clock;
    RefreshAttachment refresh { *this, [this] { follow(); }, 50 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetronomeWidget)
};
