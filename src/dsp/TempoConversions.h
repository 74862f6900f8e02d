#pragma once

/** The rate in Hz of one cycle per the given number of measures at a tempo:
    bpm / (beatsPerBar x 60) / measures. A tempo of 0 counts as 120 bpm, 0 beats
    per bar as 4, and periods below 1/256 measure as 1/256. */
inline double measuresToHz (double measures, double bpm, double beatsPerBar) noexcept
{
    if (bpm == 0.0)
        bpm = 120.0;

    if (beatsPerBar == 0.0)
        beatsPerBar = 4.0;

    if (measures < 1.0 / 256.0)
        measures = 1.0 / 256.0;

    return bpm / (beatsPerBar * 60.0) / measures;
}

/** Milliseconds of a length in measures at a tempo: measures x beatsPerBar x 60 / bpm
    x 1000. A tempo of 0 counts as 120 bpm and 0 beats per bar as 4. */
inline double measuresToMs (double measures, double bpm, double beatsPerBar) noexcept
{
    if (bpm == 0.0)
        bpm = 120.0;

    if (beatsPerBar == 0.0)
        beatsPerBar = 4.0;

    return measures * beatsPerBar * 60.0 / bpm * 1000.0;
}
