#include "ui/editor/QM_AudioDevSelector.h"

#include "ui/foundation/LegibleText.h"

QM_AudioDevSelector::QM_AudioDevSelector (juce::AudioDeviceManager& manager, int minIns, int maxIns, int minOuts, int maxOuts,
                                          bool showMidiInputs, bool showMidiOutput, bool stereoPairs, bool hideAdvanced)
    : AudioDeviceSelectorComponent (manager, minIns, maxIns, minOuts, maxOuts, showMidiInputs, showMidiOutput, stereoPairs, hideAdvanced)
{
    // The framework's chooser of types is the combo box that lists the manager's types.
    const auto& types = deviceManager.getAvailableDeviceTypes();

    for (auto* child : getChildren())
        if (auto* box = dynamic_cast<juce::ComboBox*> (child); box != nullptr && types.size() > 1 && box->getNumItems() == types.size()
                                                                && box->getItemText (0) == types.getFirst()->getTypeName())
            typeChooser = box;

    if (typeChooser != nullptr)
    {
        auto frameworkChoice = std::move (typeChooser->onChange);
        typeChooser->onChange = [this, frameworkChoice] { chooseType (frameworkChoice); };
    }
}

void QM_AudioDevSelector::chooseType (const std::function<void()>& frameworkChoice)
{
    auto* type = deviceManager.getAvailableDeviceTypes()[typeChooser->getSelectedId() - 1];

    // Its devices as they are now: a list made before its server started (JACK) has none.
    if (type != nullptr)
        type->scanForDevices();

    if (frameworkChoice)
        frameworkChoice();

    // The framework leaves both devices at none when it found none to open for the type,
    // and also when the type was the current one already.
    if (type != nullptr && deviceManager.getCurrentAudioDeviceType() == type->getTypeName()
        && deviceManager.getCurrentAudioDevice() == nullptr)
        openDefaultDevices (*type);
}

void QM_AudioDevSelector::openDefaultDevices (juce::AudioIODeviceType& type)
{
    const auto defaultOf = [&type] (bool input)
    {
        const auto names = type.getDeviceNames (input);
        return names[juce::jlimit (0, juce::jmax (0, names.size() - 1), type.getDefaultDeviceIndex (input))];
    };

    auto setup = deviceManager.getAudioDeviceSetup();
    setup.outputDeviceName = defaultOf (false);
    setup.inputDeviceName = type.hasSeparateInputsAndOutputs() ? defaultOf (true) : setup.outputDeviceName;
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;

    if (setup.outputDeviceName.isNotEmpty() || setup.inputDeviceName.isNotEmpty())
        deviceManager.setAudioDeviceSetup (setup, true);
}

void QM_AudioDevSelector::colourChanged()
{
    auto restyle = [this] (juce::Component& c)
    {
        copyAllExplicitColoursTo (c);
        c.setColour (juce::Slider::thumbColourId, juce::Colours::green);

        // An opaque list has its viewport fill over the list's own "(No MIDI inputs
        // available)": a trace of transparency keeps the message in sight, and a fill dark
        // enough keeps the framework's grey for it readable.
        if (auto* list = dynamic_cast<juce::ListBox*> (&c))
        {
            auto back = list->findColour (juce::ListBox::backgroundColourId);

            while (contrastOn (juce::Colours::grey, back.withAlpha (1.0f)) < smallTextContrast && back.getBrightness() > 0.01f)
                back = back.withMultipliedBrightness (0.8f);

            if (back.isOpaque())
                back = back.withAlpha (0.99f);

            if (back != list->findColour (juce::ListBox::backgroundColourId))
                list->setColour (juce::ListBox::backgroundColourId, back);
        }
    };

    for (auto* child : getChildren())
    {
        restyle (*child);

        for (auto* grandChild : child->getChildren())
            restyle (*grandChild);
    }
}
