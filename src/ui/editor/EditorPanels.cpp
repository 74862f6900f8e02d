#include "ui/editor/EditorPanels.h"

#include "ui/account/AccountUI.h"
#include "ui/browser/PresetBrowserLayout.h"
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
std::unique_ptr<juce::Component> createPresetBrowserLayout (InternalPlugin* processor)
{
    return std::make_unique<PresetBrowserLayout> (processor);
}

std::unique_ptr<juce::Component> createPresetSavePanel (InternalPlugin*)
{
    return std::make_unique<StandInPanel> ("Save preset", 300, 420);
}

std::unique_ptr<juce::Component> createAccountUI (InternalPlugin* processor)
{
    return std::make_unique<AccountUI> (processor);
}

std::unique_ptr<juce::Component> createModRow (InternalPlugin* processor)
{
    auto row = std::make_unique<ModRow> (processor);
    row->setName ("Modulators");
    return row;
}
} // namespace EditorPanels
