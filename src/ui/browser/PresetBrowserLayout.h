#pragma once

#include "ui/browser/PropertiesBox.h"
#include "ui/browser/SearchLayout.h"

/** The preset browser window's content: the search panel above and, while an
    entry is focused, its properties below. It belongs to its window alone, and
    claims that window for its processor, so that closing the processor closes
    the browser. Message thread only. */
class PresetBrowserLayout : public ColorShiftingComponent
{
public:
    explicit PresetBrowserLayout (InternalPlugin* processor);
    ~PresetBrowserLayout() override;

    static constexpr int defaultWidth = 550, defaultHeight = 600;

    /** Shows a focused entry in the properties box, or hides the box for an invalid tree. */
    void showProperties (const juce::ValueTree& focused);

    SearchLayout& getSearchLayout() noexcept { return searchLayout; }
    PropertiesBox& getPropertiesBox() noexcept { return propertiesBox; }

    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void parentHierarchyChanged() override;

private:
    juce::WeakReference<InternalPlugin> processor;
    SearchLayout searchLayout;
    PropertiesBox propertiesBox; // goes before the search panel

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowserLayout)
};
