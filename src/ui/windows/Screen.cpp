#include "ui/windows/Screen.h"

namespace
{
juce::Rectangle<int> mainUserArea (juce::Rectangle<int> fallback)
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;

    // No display known: the content alone is covered.
    return fallback;
}
} // namespace

Screen::Screen (juce::Component* c, std::function<void (juce::Component*)> closeCallback)
    : content (c), onClose (std::move (closeCallback))
{
    setName ("Screen");

    if (content == nullptr)
        return;

    addAndMakeVisible (*content);

    if (content->getWidth() == 0)
        content->setSize (300, 450);

    content->setCentrePosition (getLocalBounds().getCentre());
    content->setRepaintsOnMouseActivity (true);
    content->setVisible (true);

    setVisible (true);
    setOpaque (false);
    setAlwaysOnTop (true);
    toFront (false);
    setInterceptsMouseClicks (true, true);
    setBounds (mainUserArea (content->getLocalBounds()));
    addToDesktop (juce::ComponentPeer::windowIsTemporary);

    content->toFront (true);
    content->setAlwaysOnTop (true);
    content->setCentrePosition (getLocalBounds().getCentre());
    repaint();

    // Listening starts last: showing the content above is no close.
    content->addComponentListener (this);
}

Screen::~Screen()
{
    closing = true;

    // Taken out of the member first, so that the child list changing below is no close.
    auto gone = std::move (content);

    if (onClose)
        onClose (gone.get());

    if (gone != nullptr)
    {
        gone->removeComponentListener (this);
        removeChildComponent (gone.get());
    }

    gone.reset();
    onClose = nullptr;
}

void Screen::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent == this)
        closeLater();
}

void Screen::childrenChanged()
{
    if (content != nullptr && getIndexOfChildComponent (content.get()) < 0)
    {
        // It left for the desktop: it lives on without us.
        forgetContent();
        closeLater();
    }
}

void Screen::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.7f));
}

void Screen::resized()
{
    if (content != nullptr)
        content->setCentrePosition (getLocalBounds().getCentre());

    repaint();
}

void Screen::componentVisibilityChanged (juce::Component& c)
{
    if (&c == content.get())
        closeLater();
}

void Screen::componentBeingDeleted (juce::Component& c)
{
    if (&c == content.get())
    {
        forgetContent();
        closeLater();
    }
}

void Screen::forgetContent()
{
    content->removeComponentListener (this);
    (void) content.release(); // owned elsewhere from now on
}

void Screen::closeLater()
{
    if (closing)
        return;

    closing = true;
    setVisible (false);

    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<Screen> (this)]
                                     {
                                         // Null when shutdown took it first.
                                         delete safe.getComponent();
                                     });
}
