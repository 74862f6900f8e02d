#include "DisplayMessage.h"

#include "ui/windows/DisplayWindow.h"

void showNoticeToast (const juce::String& text)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        new DisplayWindow (text); // owns itself
    else
        juce::Logger::writeToLog (text);
}
