/*
 * Shows one results entry as a line of text and loads it on request. setItem keeps the entry and
 * decides whether the button shows, and paint builds the line afresh through describe. A click
 * asks kindOfSearch which loader applies. A preset goes to the processor by name, a clip as a
 * cached file, and the browser is told to close only after such a handover.
 */
#include "ui/browser/PropertiesBox.h"

#include "online/API_Adaptor.h"
#include "processor/InternalPlugin.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
// The first key that is present wins, even when its value is blank.
juce::String firstOf (const juce::ValueTree& tree, std::initializer_list<const char*> keys)
{
    for (auto* key : keys)
        if (tree.hasProperty (key))
            return tree[key].toString();

    return {};
}

// Passes over blank values as well as missing ones, because a missing property reads as empty
// text.
juce::String firstNonEmptyOf (const juce::ValueTree& tree, std::initializer_list<const char*> keys)
{
    for (auto* key : keys)
        if (const auto text = tree[key].toString(); text.isNotEmpty())
            return text;

    return {};
}
} // namespace

// The processor is held through a weak reference, so it may be deleted before this box;
// buttonClicked tests for that.
PropertiesBox::PropertiesBox (InternalPlugin* p, std::function<int()> kind)
    : processor (p), kindOfSearch (std::move (kind))
{
    setName ("properties");
    addChildComponent (loadButton);
    loadButton.setButtonText ("Load");
    loadButton.addListener (this);
}

PropertiesBox::~PropertiesBox()
{
    loadButton.removeListener (this);
}

// An entry known only by "name" or "pack_name" counts as loadable only if its type is "preset",
// which keeps packs out.
bool PropertiesBox::isLoadable (const juce::ValueTree& entry)
{
    return entry.isValid()
           && (entry.hasProperty ("preset_name") || entry.hasProperty ("presetName") || entry.hasProperty ("title")
               || entry.hasType ("preset"));
}

juce::String PropertiesBox::describe (const juce::ValueTree& entry)
{
    if (entry.getNumProperties() == 0)
        return {};

    auto text = firstOf (entry, { "preset_name", "presetName", "title", "name", "pack_name" });
    auto pack = firstOf (entry, { "pack" });

    // The parent's name is used only when "pack" is absent; a blank "pack" leaves that part out.
    // Title "Kick", pack "Drums" and user "Ann" give "Kick     Pack: Drums     By: Ann".
    if (! entry.hasProperty ("pack"))
        if (const auto parent = entry.getParent(); parent.isValid() && parent.hasProperty ("name"))
            pack = parent["name"].toString();

    const auto author = firstOf (entry, { "producer", "artist", "user" });

    if (pack.isNotEmpty())
        text << "     Pack: " << pack;

    if (author.isNotEmpty())
        text << "     By: " << author;

    return text;
}

void PropertiesBox::setItem (const juce::ValueTree& tree)
{
    item = tree;
    loadButton.setVisible (isLoadable (tree));
    resized();
    repaint();
}

void PropertiesBox::resized()
{
    loadButton.setBounds (getWidth() - 110, 5, 100, getHeight() - 10);
}

void PropertiesBox::paint (juce::Graphics& g)
{
    updateShiftedColours();

    const auto base = getPaintColours().background;
    g.fillAll (base.brighter (0.04f));

    const auto text = getPaintColours().text;
    g.setColour (text.withAlpha (0.2f));
    g.drawHorizontalLine (0, 0.0f, (float) getWidth());

    if (const auto line = describe (item); line.isNotEmpty())
    {
        g.setColour (text);
        g.setFont (StyleSheet::withProductFace (juce::Font (13.0f), *this));
        // The text starts at 15, so with the button it ends at width - 115, five pixels before the
        // button's left edge at width - 110. Without it, the text ends 15 pixels from the right.
        const auto right = loadButton.isVisible() ? 130 : 30;
        g.drawText (line, 15, 0, getWidth() - right, getHeight(), juce::Justification::centredLeft, true);
    }
}

void PropertiesBox::buttonClicked (juce::Button* b)
{
    if (b != &loadButton || processor == nullptr || kindOfSearch == nullptr)
        return;

    // The kind is asked at the click, so a change of search since setItem counts.
    switch (kindOfSearch())
    {
        case 2: loadPreset(); break;
        case 0: loadClip(); break;
        default: break;
    }
}

void PropertiesBox::loadPreset()
{
    // With no usable name nothing is loaded and the browser stays open.
    const auto name = firstNonEmptyOf (item, { "preset_name", "presetName", "name" });

    if (name.isEmpty())
        return;

    processor->loadPreset (name, false);
    hideBrowser();
}

void PropertiesBox::loadClip()
{
    if (! item.hasProperty ("download_link") && ! item.hasProperty ("preview_link"))
        return;

    // The presence of a download link decides, not its content; the preview link is used only when
    // there is none.
    const juce::URL url (item.hasProperty ("download_link") ? item["download_link"].toString() : item["preview_link"].toString());
    const auto file = API_Adaptor::getCacheFileForUrl (url, true);

    if (file.existsAsFile())
    {
        processor->audioFileSelected (file.getFullPathName());
        hideBrowser();
    }
    else
    {
        // Left open: the next click, once the file is there, hands it over.
        processor->getApi().downloadUrl (url);
    }
}

void PropertiesBox::hideBrowser()
{
    if (onLoaded != nullptr)
        onLoaded();
}
