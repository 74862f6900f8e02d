#include "DisplayMessage.h"

#include "ui/windows/DisplayWindow.h"

namespace
{
/** The window a notice being shown through showNoticeOver comes from. */
const juce::Component* noticeOrigin = nullptr;

bool isToast (const juce::Component* c) { return dynamic_cast<const DisplayWindow*> (c) != nullptr; }

/** The window the user last acted in, as far as the desktop can tell. */
juce::Component* windowInUse()
{
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && focused->isShowing())
        return focused->getTopLevelComponent();

    for (auto& source : juce::Desktop::getInstance().getMouseSources())
        if (auto* under = source.getComponentUnderMouse(); under != nullptr && ! isToast (under->getTopLevelComponent()))
            return under->getTopLevelComponent();

    return juce::TopLevelWindow::getActiveTopLevelWindow();
}

void showToastOver (const juce::Component* window, const juce::String& text)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        juce::Logger::writeToLog (text);
        return;
    }

    const auto area = window != nullptr && window->isShowing() ? window->getScreenBounds() : juce::Rectangle<int>();
    new DisplayWindow (text, area); // owns itself
}
} // namespace

void showNoticeToast (const juce::String& text)
{
    showToastOver (noticeOrigin != nullptr ? noticeOrigin : windowInUse(), text);
}

void showNoticeOver (const juce::Component& origin, const juce::String& text)
{
    // Through the one way every notice takes (a sink, when one is set, hears it too).
    const juce::ScopedValueSetter<const juce::Component*> from (noticeOrigin, origin.getTopLevelComponent());
    showDisplayMessage (text);
}
