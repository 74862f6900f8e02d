#pragma once

#include "AutoMod.h"

#include <vector>

/** The step-sequencer modulator (type 4): loops over a table of values divided into
    "Steps" equal steps, locked to the transport's quarter notes ("Sync" on) or
    free-running by its own sample count at the transport's tempo; "Length" is one
    pass in measures. Each step's start entry holds its value (-1..1); the entries
    between hold the rendered transition to the target chosen by "Dest" and "Amt",
    shaped by "Shape" and "Skew".

    The table is edited on the message thread (drawing, loading, rendering) under
    tableLock and reaches the audio thread as an immutable copy taken once per block.
*/
class SeqMod : public AutoMod, public juce::ChangeListener
{
public:
    static constexpr int defaultTableSize = 128;
    static constexpr int maxTableSize = 4096;

    SeqMod();

    void process (ModState::Ptr state) override;
    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    /** Defined with the editor, in the user interface. */
    juce::Component* createUI() override;

    void setAllSteps (float value);
    /** The table at a position 0..1, interpolated and wrapping, clamped to -1..1. */
    float getStepCurveValue (float position) const;
    /** The play position 0..1 of a state now. */
    float getPlayPosition (const ModState& state) const noexcept;
    /** The position the display shows: the last one processed. */
    float getPlayPosition() const noexcept { return lastPlayPosition.load(); }
    /** The table entry at the start of the step that holds the position. */
    int stepStartEntry (float position) const;
    /** Sets the step at the position; while drawing, fills the steps skipped since the
        last drawn one the shorter way round. */
    void drawStepValue (float position, float value);
    void setDrawing (bool shouldDraw);
    bool isDrawing() const;

    /** Recording: a parameter's movement is written into the steps while a source is set.
        Setting one (or none) raises the changed flag, which the editor clears on a press. */
    void setRecordSource (MidiParam* source) noexcept;
    bool isRecording() const noexcept { return recording.load(); }
    void setRecordSourceChanged (bool changed) noexcept { recordSourceChanged = changed; }
    bool hasRecordSourceChanged() const noexcept { return recordSourceChanged.load(); }
    /** Recomputes the transition entries from the step values. */
    void renderTable();

    int getTableSize() const;
    std::vector<float> getTable() const;

    void changeListenerCallback (juce::ChangeBroadcaster*) override { renderTable(); }

    /** The table an "autoData" value loads: 1..4096 finite values, or none. */
    static bool parseAutoData (const juce::var& data, std::vector<float>& values);

    MidiParam stepsParam { "Steps", { 0.0f, 1.0f } };
    MidiParam shapeParam { "Shape", { 0.0f, 1.0f } };
    MidiParam skewParam { "Skew", { 0.0f, 1.0f } };
    MidiParam destParam { "Dest", { 0.0f, 1.0f } };
    MidiParam amtParam { "Amt", { 0.0f, 1.0f } };
    MidiParam lengthParam { "Length", { 0.0f, 1.0f } };

    juce::CriticalSection tableLock;

private:
    struct TableVersion : public RealtimeVersion
    {
        using Ptr = juce::ReferenceCountedObjectPtr<TableVersion>;
        std::vector<float> values;
        // Every entry the same finite value: the output holds it wherever the position is.
        bool flat = false;
    };

    /** How positions advance within one block. */
    struct Clock
    {
        bool synced = false;
        double syncedPosition = 0.0;
        double samplesPerPass = 0.0;

        double positionAt (uint64_t sampleCounter) const noexcept;
    };

    Clock makeClock() const noexcept;
    /** What loadState() and saveState() keep, in their order. */
    std::array<MidiParam*, 8> getStoredParams() noexcept;
    void publishTable(); // with tableLock held
    static int stepStart (double x, double stepWidth, int size) noexcept;
    static float readTable (const float* values, int size, double position) noexcept;

    std::vector<float> table;
    bool drawing = false;
    int lastDrawnEntry = -1;
    RealtimePublisher<TableVersion> tablePublisher;
    std::atomic<float> lastPlayPosition { 0.0f };
    std::atomic<bool> recording { false };
    std::atomic<bool> recordSourceChanged { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SeqMod)
};
