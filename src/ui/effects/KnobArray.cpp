/*
 * Creates and places an effect panel's parameter knobs. A rebuild deletes the old set first, so
 * pointers from knob do not survive it.
 */
#include "KnobArray.h"

#include "parameters/ObjectWithParamArray.h"

void KnobArray::build (juce::Component& owner, ObjectWithParamArray& processor, const Factory& factory)
{
    knobs.clear();
    const int count = processor.getNumParams();

    for (int i = 0; i < count; ++i)
    {
        // A null parameter still gets a knob, without a title, so later indices keep matching.
        auto* param = processor.getParam (i);
        auto made = factory ? factory (param) : std::make_unique<QM_Slider> (param);
        made->style = 7;

        if (param != nullptr)
            made->setTitle (param->getParamName());

        owner.addAndMakeVisible (*knobs.add (made.release()));
    }
}

bool KnobArray::place (int k, juce::Rectangle<int> bounds) const
{
    if (auto* s = knob (k))
    {
        s->setBounds (bounds);
        return true;
    }

    return false;
}
