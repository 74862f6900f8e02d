#include "PluginWindow.h"

#include "hosting/PluginReferencer.h"
#include "processor/InternalPlugin.h"

#include <vector>

namespace
{
constexpr size_t minimumWindowCapacity = 8;

/** The open windows in opening order. Storage is given back once less than half of it
    is used, so a session that once opened many windows does not keep the room. */
class OpenWindowList
{
public:
    OpenWindowList() { windows.reserve (minimumWindowCapacity); }

    void add (PluginWindow* w) { windows.push_back (w); }

    void remove (PluginWindow* w)
    {
        std::erase (windows, w);

        if (windows.capacity() > minimumWindowCapacity && windows.size() * 2 < windows.capacity())
        {
            std::vector<PluginWindow*> smaller;
            smaller.reserve (std::max (windows.size(), minimumWindowCapacity));
            smaller.assign (windows.begin(), windows.end());
            windows.swap (smaller);
        }
    }

    std::vector<PluginWindow*> windows;
};

OpenWindowList& openWindows()
{
    static OpenWindowList list;
    return list;
}

void closeWindowsWhere (const std::function<bool (PluginWindow&)>& matches)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    std::vector<PluginWindow*> doomed;
    const auto& windows = openWindows().windows;

    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (matches (**it))
            doomed.push_back (*it);

    for (auto* w : doomed)
        delete w;
}
} // namespace

//==============================================================================
PluginWindow::PluginWindow (juce::AudioPluginInstance& owner, int type, std::unique_ptr<juce::AudioProcessorEditor> editor)
    : DocumentWindow (editor->getName(), juce::Colour (0xff000000), minimiseButton | closeButton, true)
    , instance (&owner)
    , windowType (type)
{
    setTitleBarHeight (titleBarHeight);
    const int width = editor->getWidth(), height = editor->getHeight();
    setContentOwned (editor.release(), true);
    setVisible (true);
    setAlwaysOnTop (true);
    centreWithSize (width + 10, height + 10);
    // An editor that keeps its own aspect answers the frame with a height of its own.
    centreWithSize (getWidth(), getHeight());
    toFront (true);
}

PluginWindow::~PluginWindow()
{
    if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (getContentComponent()))
        instance->editorBeingDeleted (editor);

    openWindows().remove (this);
    clearContentComponent();
}

void PluginWindow::closeButtonPressed()
{
    delete this;
}

//==============================================================================
PluginWindow* getOrCreatePluginWindow (juce::AudioPluginInstance& instance, int windowType)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto& windows = openWindows().windows;

    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
    {
        if ((*it)->instance == &instance && (*it)->windowType == windowType)
        {
            (*it)->toFront (true);
            return *it;
        }
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;

    if (windowType == 0 && instance.hasEditor())
    {
        // A slot's module makes a fresh editor of its own; anything else keeps the
        // one active editor the framework tracks for it.
        if (auto* module = dynamic_cast<InternalPlugin*> (&instance); module != nullptr && ! module->isEffectsHostMode())
            editor.reset (module->createEditor());
        else
            editor.reset (instance.createEditorIfNeeded());
    }

    if (editor == nullptr)
        editor = std::make_unique<juce::GenericAudioProcessorEditor> (instance);

    editor->setName (instance.getName());

    auto* window = new PluginWindow (instance, windowType, std::move (editor));
    openWindows().add (window);
    return window;
}

void closePluginWindowsFor (const juce::AudioProcessor* instance)
{
    if (instance != nullptr)
        closeWindowsWhere ([instance] (PluginWindow& w) { return w.instance == instance; });
}

void closeAllPluginWindows()
{
    closeWindowsWhere ([] (PluginWindow&) { return true; });
}

juce::Array<PluginWindow*> getOpenPluginWindows()
{
    const auto& windows = openWindows().windows;
    return juce::Array<PluginWindow*> (windows.data(), (int) windows.size());
}

size_t getOpenPluginWindowsCapacity()
{
    return openWindows().windows.capacity();
}

//==============================================================================
// A slot opens its window through the user interface, so the hosting code knows no window.
PluginWindow* PluginReferencer::openPluginWindow()
{
    if (auto* instance = node->getInstance())
        return getOrCreatePluginWindow (*instance, 0);

    return nullptr;
}
