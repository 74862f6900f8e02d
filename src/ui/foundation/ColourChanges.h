#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** How new colours reach what was painted with the old ones. Message thread only. */

/** Sends a look-and-feel change to every window on the desktop drawn with lookAndFeel,
    and to alsoTell when given (a window not on the desktop yet), so that colours they
    worked out from its old palette are worked out again. Call it once the look and
    feel's colours are final: a seed shared by every window has just changed. */
void tellOpenWindowsOfNewColours (const juce::LookAndFeel& lookAndFeel, juce::Component* alsoTell = nullptr);

/** The same for every such window but closing's (a window on its way out, which is not told). */
void tellOtherWindowsOfNewColours (const juce::LookAndFeel& lookAndFeel, const juce::Component& closing);

/** Counts the changes that may have moved a colour some component paints with: a colour
    set on a colour-shifting component, a new look and feel or parent, new look-and-feel
    colours told to the windows. Colours a component takes from its parents are read again
    when it moves, as no notice reaches the children of the component whose colour changed. */
juce::uint32 colourChangeCount() noexcept;
void noteColourChange() noexcept;

/** A value worked out from colours, kept until colourChangeCount moves. */
template <typename Value>
class KeptColourValue
{
public:
    template <typename WorkOut>
    const Value& get (WorkOut&& workOut) const
    {
        if (! read || readAt != colourChangeCount())
        {
            value = workOut();
            readAt = colourChangeCount();
            read = true;
        }

        return value;
    }

private:
    mutable Value value {};
    mutable juce::uint32 readAt = 0;
    mutable bool read = false;
};

/** Whether the default look and feel's seed is a light one (brightness of a half or more),
    kept until colourChangeCount moves. */
bool defaultSeedIsLight();

/** Colour id of c as its paint sees it: from the colours a ColorShiftingComponent keeps
    for painting when c is one and keeps that id, else looked up. For paint helpers that
    draw for any component. */
juce::Colour colourForPainting (const juce::Component& c, int colourId);
