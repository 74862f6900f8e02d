#pragma once

class MidiParam;

/** The power icon (lit when on) for a processor's enable switch and the bolt for its
    live switch, so that small square buttons show what they do instead of two letters
    of the parameter's name. Leaves a parameter that has an icon of its own as it is. */
void giveEnableAndLiveIcons (MidiParam& enabled, MidiParam& live);

/** The power icon alone, for the on switch of a section of a panel. */
void givePowerIcon (MidiParam& enabled);
