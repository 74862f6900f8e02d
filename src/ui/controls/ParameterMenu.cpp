// The parameter menu is drawn by the user interface, so its members of the parameter
// array are defined here rather than beside the array.
#include "parameters/ObjectWithParamArray.h"

#include "base/ProductColours.h"
#include "processor/InternalPlugin.h"

// Gives null for a parameter array that isn't an InternalPlugin; the menu then has no groups or
// colours.
InternalPlugin* ObjectWithParamArray::getProcessorForParameterMenu()
{
    return dynamic_cast<InternalPlugin*> (this);
}

void ObjectWithParamArray::buildParameterMenu (ObjectWithParamArray* owner, juce::PopupMenu& menu, MidiParam* current)
{
    if (owner == nullptr)
        return;

    auto* processor = owner->getProcessorForParameterMenu();
    const auto baseColour = findProductColour (ProductColourIds::text, juce::Colours::white);
    juce::String previousGroup;
    int numGroups = 0;

    for (int i = 0; i < owner->getNumParams(); ++i)
    {
        auto* p = owner->getParam (i);

        if (p == nullptr)
            continue;

        // The id comes from the place in the array, counting skipped parameters too, so
        // subtracting the base gives the parameter's index back.
        const int id = parameterMenuBaseId + i;
        // Compares value objects, not parameters, so a different parameter sharing the current
        // one's value is ticked too.
        const bool ticked = current != nullptr && p->getValueObject() == current->getValueObject();

        if (processor != nullptr)
        {
            const auto text = p->getParamName();

            if (text.isEmpty())
                continue;

            const auto group = processor->getParamGroupName (i);
            // Only the previous named parameter counts: a group that resumes after an ungrouped
            // item or another group gets a second header.
            const bool startsGroup = group != previousGroup;
            previousGroup = group;

            if (group.isEmpty())
            {
                menu.addItem (id, text, true, ticked);
                continue;
            }

            if (startsGroup)
            {
                menu.addSectionHeader (group);
                ++numGroups;
            }

            // The saturation is set first because white has no hue to turn. Each header turns the
            // hue by a tenth, so the eleventh group repeats the first one's colour.
            const auto colour = baseColour.withSaturation (0.5f).withRotatedHue ((float) numGroups / 10.0f);
            menu.addColouredItem (id, text, colour, true, ticked);
        }
        else
        {
            const auto text = p->getName (10);

            if (text.isNotEmpty())
                menu.addItem (id, text, true, ticked);
        }
    }
}
