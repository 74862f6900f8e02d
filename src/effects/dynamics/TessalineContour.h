#pragma once

#include "parameters/MidiParam.h"
#include "base/RealtimePublisher.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cmath>

/** One control point of a drawn transfer curve. Its two levels are parameters
    of their own (-60..0 dB, not registered with a host) so that the editor can
    drag them like any control. */
class ContourPoint
{
public:
    ContourPoint();

    void loadState (juce::ValueTree tree);
    void saveState (juce::ValueTree tree);

    /** Sets both levels in dB (clamped to -60..0). */
    void setLevels (float inputDb, float outputDb);

    bool active = false;
    float curve_x = 0.5f;
    float curve_y = 0.5f; // bend of the segment that starts here; 0.5 is straight
    int curveType = 1;    // 0 straight, 1 bent by curve_y; anything else is treated as straight
    MidiParam in_dB, out_dB;

private:
    void restoreLevelRanges();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ContourPoint)
};

/** The two point banks (A and B) of a drawn transfer curve, their lookup tables
    and the morph between them.

    Threads: the points are touched only under their bank's lock, never on the
    audio thread. Each table is rebuilt off the audio thread into a new version
    and handed over by one atomic swap; the audio thread reads the versions it
    acquired at its block start through Tables, without locks or allocation. */
class TessalineContour
{
public:
    static constexpr int curveTableSize = 1000;
    static constexpr float levelFloorDb = -60.0f;
    static constexpr int maxStoredPoints = 64;

    /** Both banks hold the three default points and their tables are filled. */
    TessalineContour();

    //==============================================================================
    /** The lock that guards a bank's points; hold it around getPoints(). */
    juce::CriticalSection& getBankLock (int bank) noexcept { return banks[index (bank)].lock; }
    juce::OwnedArray<ContourPoint>& getPoints (int bank) noexcept { return banks[index (bank)].points; }
    int getNumPoints (int bank) const;
    /** Counts the loads that replaced the bank's points, so that an editor holding a
        point of the bank can tell that it may be gone. Read under the bank's lock. */
    int getLoadCount (int bank) const noexcept { return banks[index (bank)].loads; }

    /** The bank's curve at the normalised input level x (0..1), as a normalised
        output level; an empty bank is the identity. Not for the audio thread. */
    float evaluateBank (float x, int bank) const;

    /** Rebuilds the bank's table from its points and publishes it. Not for the audio thread. */
    void refillCurveTable (int bank);

    /** Gain change in dB for a linear detector level and a morph value (0 bank A, 1 bank B),
        read from the latest tables. For displays; the audio thread uses Tables. */
    float getCurveGainDb (float level, float morph) const;

    //==============================================================================
    /** An immutable table: entry i is the negated output level in dB at the input
        level -60 + 60 i / (size - 1) dB. */
    struct CurveTable : public RealtimeVersion
    {
        std::array<float, curveTableSize> entries {};
    };

    /** The tables the audio thread reads during one block. */
    struct Tables
    {
        const CurveTable* a = nullptr;
        const CurveTable* b = nullptr;

        float getCurveGainDb (float level, float morph) const noexcept;
    };

    /** The audio thread's blend of the two tables at one morph value, rebuilt only when
        a table or the morph changes, and read with one lookup per level. */
    class BlendedCurve
    {
    public:
        /** Follows this block's tables and morph. */
        void update (const Tables& tables, float morph) noexcept;

        /** The linear gains 10^(getCurveGainDb / 20) of n levels (0 where that is below
            -100 dB), four at a time without library calls; equal to rounding. */
        void getGains (const float* levels, float* gains, int n) const noexcept;

    private:
        /** The output level (dB) at a table entry and the step to the next, read together. */
        struct Entry
        {
            float level = 0.0f, slope = 0.0f;
        };

        std::array<Entry, curveTableSize> entries {};
        const CurveTable* a = nullptr;
        const CurveTable* b = nullptr;
        float morph = 0.0f;
        bool filled = false;
    };

    /** Audio thread, once per block: the latest tables, valid until the next call. */
    Tables acquireTables() noexcept;

    /** 20 log10 of a linear level, at least -100 dB. */
    static float levelToDb (float level) noexcept
    {
        // Through log2, the cheaper one; called per sample by the detector.
        return level > 0.0f ? juce::jmax (-100.0f, 6.0205999f * std::log2 (level)) : -100.0f;
    }

    /** Drops replaced tables the audio thread has moved past. */
    void collectGarbage();

    //==============================================================================
    /** Writes both banks ("numCntlPoints", "cntl0" …, bank B with the suffix "B"). */
    void saveBanks (juce::ValueTree tree);
    /** Reads both banks, then refills both tables. A missing count keeps a bank; a
        count outside 1..64 keeps it too and is logged. Loaded points are sorted by input level. */
    void loadBanks (juce::ValueTree tree);

private:
    struct Bank
    {
        juce::CriticalSection lock;
        juce::OwnedArray<ContourPoint> points;
        int loads = 0;
    };

    static size_t index (int bank) noexcept { return bank == 0 ? 0u : 1u; }
    static juce::String suffix (int bank) { return bank == 0 ? juce::String() : juce::String ("B"); }
    void fillDefaults (int bank);
    void loadBank (juce::ValueTree tree, int bank);

    std::array<Bank, 2> banks;
    std::array<RealtimePublisher<CurveTable>, 2> tables;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessalineContour)
};

// Inline: the detector calls it per sample.
inline float TessalineContour::Tables::getCurveGainDb (float level, float morph) const noexcept
{
    const float c = juce::jlimit (levelFloorDb, 0.0f, levelToDb (level));
    const float pos = (float) (curveTableSize - 1) * (1.0f - c / levelFloorDb);
    const int i0 = juce::jlimit (0, curveTableSize - 1, (int) pos);
    const int i1 = juce::jmin (curveTableSize - 1, i0 + 1);
    const float f = pos - (float) i0;

    auto outputDb = [=] (const CurveTable* t)
    {
        if (t == nullptr)
            return c; // no table yet: unity

        const float e0 = t->entries[(size_t) i0], e1 = t->entries[(size_t) i1];
        return -(e0 + (e1 - e0) * f);
    };

    return (1.0f - morph) * outputDb (a) + morph * outputDb (b) - c;
}
