/*
 * A text combo box that follows one parameter through a weak reference and repaints on its change
 * message, without reading or writing the value. setParam moves the listener registration from the
 * old parameter to the new one.
 */
#include "QM_ComboBox.h"

QM_ComboBox::QM_ComboBox (const juce::String& name, MidiParam* p) : juce::ComboBox (name)
{
    // Replaces the name just handed to the base class.
    setName ("QM combobox");

    if (p != nullptr)
        setParam (p);
}

QM_ComboBox::~QM_ComboBox()
{
    if (auto* p = param.get())
        p->removeChangeListener (this);
}

void QM_ComboBox::setParam (MidiParam* newParam)
{
    if (newParam != param.get())
    {
        if (auto* old = param.get())
            old->removeChangeListener (this);

        param = newParam;

        if (newParam != nullptr)
            newParam->addChangeListener (this);
    }

    if (param != nullptr)
        repaint();
}

void QM_ComboBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (param != nullptr)
        repaint();
}

void QM_ComboBox::lookAndFeelChanged()
{
    // The framework restyles the label here; colours set on the box still win.
    juce::ComboBox::lookAndFeelChanged();
    colourChanged();
}

void QM_ComboBox::colourChanged()
{
    for (auto* child : getChildren())
        copyAllExplicitColoursTo (*child);
}
