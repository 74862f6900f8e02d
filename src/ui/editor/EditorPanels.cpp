#include "ui/editor/EditorPanels.h"

#include "ui/editor/ModRow.h"

namespace
{
/** Holds the place of a panel whose window comes later: its name, centred. */
class StandInPanel final : public juce::Component
{
public:
    StandInPanel (const juce::String& title, int width, int height)
    {
        setName (title);
        setOpaque (false);
        setSize (width, height);
    }

    void paint (juce::Graphics& g) override
    {
        g.setColour (findColour (juce::Label::textColourId, true).withAlpha (0.5f));
        g.setFont (15.0f);
        g.drawText (getName(), getLocalBounds(), juce::Justification::centred, true);
    }
};
} // namespace

namespace EditorPanels
{
std::unique_ptr<juce::Component> createPresetBrowserLayout (InternalPlugin*)
{
    return std::make_unique<StandInPanel> ("Preset browser", 900, 600);
}

std::unique_ptr<juce::Component> createPresetSavePanel (InternalPlugin*)
{
    return std::make_unique<StandInPanel> ("Save preset", 300, 420);
}

std::unique_ptr<juce::Component> createAccountUI (InternalPlugin*)
{
    return std::make_unique<StandInPanel> ("My Account", 640, 422);
}

std::unique_ptr<juce::Component> createModRow (InternalPlugin* processor)
{
    auto row = std::make_unique<ModRow> (processor);
    row->setName ("Modulators");
    return row;
}
} // namespace EditorPanels
