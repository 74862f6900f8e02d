#pragma once

#include "parameters/MidiParam.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The framework's text combo box under the product's name, bound to a parameter
    only so that it repaints when the parameter changes; its owner fills the items
    and handles the selection. Colours set on it reach its label unchanged. */
class QM_ComboBox : public juce::ComboBox,
                    public juce::ChangeListener
{
public:
    QM_ComboBox (const juce::String& name, MidiParam* param);
    ~QM_ComboBox() override;

    void setParam (MidiParam* newParam);
    MidiParam* getParam() const noexcept { return param.get(); }

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void colourChanged() override;
    void lookAndFeelChanged() override;

private:
    juce::WeakReference<MidiParam> param;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_ComboBox)
};
