/*
 * Draws one list entry as a row with a title and tag pills, and starts a drag that carries one of
 * the entry's paths or links. The entry is read afresh at each paint through readRow, so the
 * component caches no text. Hover state lives in hoverCounter: paint sets it to zero under the
 * mouse and starts the timer, and advanceFade counts it up to fadeTicks, repainting at each step.
 * paint asks layoutPills for the tags first, because the title gets the width they leave.
 */
#include "ui/browser/PresetItem.h"

#include "ui/foundation/StyleSheet.h"

namespace
{
constexpr int minPaintWidth = 30;
constexpr int minPaintHeight = 9;
constexpr int tagFloor = 120;      // pills never reach left of this
constexpr int dragImageWidth = 200, dragImageHeight = 20;

/** What a row shows of its entry. */
struct RowContent
{
    juce::String label, tags;
    bool hasOwnLink = false, hasAssetPreview = false, isEven = false;
};

// Copies out what paint needs. A title property wins over the name even when it is empty. A
// missing "asset" child gives an invalid tree, which has no properties, so no preview is reported.
RowContent readRow (const juce::ValueTree& entry)
{
    RowContent row;
    row.label = entry.hasProperty ("title") ? entry["title"].toString() : entry["name"].toString();
    row.tags = entry["tags"].toString();
    row.hasOwnLink = entry.hasProperty ("path") || entry.hasProperty ("preview_link");
    row.hasAssetPreview = entry.getChildWithName ("asset").hasProperty ("preview_link");

    const auto parent = entry.getParent();
    // Evenness comes from the entry's place among its siblings, so it changes when an entry is
    // inserted above; an entry without a parent counts as odd.
    row.isEven = parent.isValid() && parent.indexOf (entry) % 2 == 0;
    return row;
}

juce::Font tagFont (juce::Component& c)
{
    return StyleSheet::withProductFace (juce::Font (10.0f), c);
}
} // namespace

PresetItem::PresetItem (juce::ValueTree e)
    : entry (std::move (e))
{
    // Made a screenful at a time when a list shows: nothing here but the entry.
    setRepaintsOnMouseActivity (true);
}

PresetItem::~PresetItem() = default;

void PresetItem::setEntry (const juce::ValueTree& newEntry)
{
    // Trees compare by the node they refer to, not by content: a different node with equal
    // properties still causes a repaint.
    if (entry == newEntry)
        return;

    entry = newEntry;
    repaint();
}

void PresetItem::setSelected (bool shouldBeSelected)
{
    if (selected == shouldBeSelected)
        return;

    selected = shouldBeSelected;
    repaint();
}

// One step of the fade after the mouse has left. While the mouse is over an unselected row, each
// paint puts the counter back to zero, so the fade gets no further until it leaves.
void PresetItem::advanceFade()
{
    if (hoverCounter >= fadeTicks)
    {
        stopTimer();
        return;
    }

    ++hoverCounter;
    repaint();
}

// Fills the row from the right edge leftwards, so the last tags are kept when space runs out. With
// width 200 and two pills 40 wide, the last one starts at 196 - 40 = 156; the next would start at
// 152 - 40 = 112, left of the floor of 120, and is dropped.
juce::Array<PresetItem::Pill> PresetItem::layoutPills (const juce::String& tags, int width, int height, const juce::Font& font)
{
    juce::Array<Pill> pills;

    if (tags.isEmpty())
        return pills;

    juce::StringArray pieces;
    // A comma inside double quotes does not split a tag.
    pieces.addTokens (tags, ",", "\"");

    auto n = (float) (width - 4);

    for (int i = pieces.size(); --i >= 0;)
    {
        const auto tag = pieces[i].trim();

        if (tag.isEmpty())
            continue;

        const auto tw = font.getStringWidthFloat (tag) + 8.0f;
        n -= tw;

        // Ends the loop instead of trying shorter tags further left, so the pills shown are an
        // unbroken run from the end of the list.
        if (n < (float) tagFloor)
            break;

        // Inserted at the front, so the array reads left to right in the order of the tags.
        pills.insert (0, { tag, { n, (float) (height - pillHeight) / 2.0f, tw, (float) pillHeight } });
        n -= 4.0f;
    }

    return pills;
}

// The first non-empty value wins, in the order of the keys; an entry with none of them gives an
// empty string.
juce::String PresetItem::dragDescriptionOf (const juce::ValueTree& entry)
{

    for (auto* key : { "path", "download_link", "preview_link" })
        if (const auto text = entry[key].toString(); text.isNotEmpty())
            return text;

    return {};
}

juce::Image PresetItem::createDragImage (const juce::String& label, juce::Colour panel, juce::Colour text, juce::Colour control)
{
    // Cleared to transparent, so the area outside the rounded panel stays see-through up to the
    // outline.
    juce::Image image (juce::Image::ARGB, dragImageWidth, dragImageHeight, true);
    juce::Graphics g (image);
    const auto bounds = image.getBounds().toFloat();

    g.setColour (panel);
    g.fillRoundedRectangle (bounds.reduced (1.0f), 4.0f);

    // A two-tone rim: light along the top, dark along the bottom.
    g.setGradientFill (juce::ColourGradient (panel.brighter (0.35f), 0.0f, 0.0f, panel.darker (0.25f), 0.0f, bounds.getBottom(), false));
    g.drawRoundedRectangle (bounds.reduced (1.5f), 4.0f, 1.0f);

    g.setColour (text);
    g.setFont (juce::Font (12.0f));
    g.drawFittedText (label, 4, 4, dragImageWidth - 8, 12, juce::Justification::centredLeft, 1);

    g.setColour (control);
    g.drawRect (image.getBounds(), 1);
    return image;
}

void PresetItem::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    if (w < minPaintWidth || h <= minPaintHeight)
        return;

    // Rows take the column's colours: thousands of them need no shift of their own.
    const auto row = readRow (entry);
    auto c = getInheritedPaintColours().panel;
    c = c.withLightness (c.getLightness() * 0.75f);

    // Selection comes before hover, so a selected row neither brightens under the mouse nor starts
    // the timer.
    if (selected)
        c = c.withMultipliedBrightness (2.0f);
    else if (isUnderMouse())
    {
        hoverCounter = 0;
        startTimer (fadeIntervalMs);
        c = c.withMultipliedBrightness (1.5f);
    }
    else if (hoverCounter < fadeTicks)
        c = c.withMultipliedBrightness (1.5f - (float) hoverCounter * 0.5f / (float) fadeTicks);

    // Applied after the state colour, so the stripes still show on selected and hovered rows.
    if (row.isEven)
        c = c.withMultipliedBrightness (0.75f);

    g.fillAll (c);

    const auto text = getInheritedPaintColours().text;
    int x = 4;

    if (! row.hasOwnLink && row.hasAssetPreview)
    {
        if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
            sheet->speakerIcon.drawWithin (g, juce::Rectangle<float> (4.0f, 4.0f, (float) (h - 8), (float) (h - 8)),
                                           juce::RectanglePlacement::centred, 0.5f);

        // The icon takes a square as wide as the row is high, and the title starts after it.
        x = h;
    }

    // The title runs up to the row's tags, not to a fixed reserve for them: in a narrow
    // column a reserve of 130 px left "Default" as "Def...".
    const auto font = tagFont (*this);
    const auto pills = layoutPills (row.tags, w, h, font);
    auto titleRight = w - 4;

    for (const auto& pill : pills)
        titleRight = juce::jmin (titleRight, (int) pill.bounds.getX() - 4);

    g.setColour (text);
    g.setFont (StyleSheet::withProductFace (juce::Font (13.0f), *this));
    // The width is held at zero or above, as pills in a narrow row may leave no room for the
    // title.
    g.drawText (row.label, x, 0, juce::jmax (0, titleRight - x), h, juce::Justification::centredLeft, true);

    g.setFont (font);
    const auto control = getInheritedPaintColours().control;

    for (const auto& pill : pills)
    {
        g.setColour (control.withAlpha (0.6f));
        g.fillRoundedRectangle (pill.bounds, 3.0f);
        g.setColour (text.withAlpha (0.2f));
        g.drawRoundedRectangle (pill.bounds, 3.0f, 1.0f);
        g.setColour (text.withAlpha (0.8f));
        g.drawText (pill.text, pill.bounds, juce::Justification::centred, false);
    }
}

void PresetItem::mouseDown (const juce::MouseEvent&)
{
    // Each press may start one drag; mouseDrag sets the flag so that further movement does not
    // start another.
    dragStarted = false;
    repaint();
}

void PresetItem::mouseDrag (const juce::MouseEvent& e)
{
    if (dragStarted || e.getDistanceFromDragStart() <= dragThreshold)
        return;

    dragStarted = true;
    const auto row = readRow (entry);
    const auto image = createDragImage (row.label, findColour (StyleSheet::panelColourId, true), findColour (StyleSheet::textColourId, true),
                                        findColour (StyleSheet::controlColourId, true));
    // The last argument lets the drag leave this window for other windows of the application.
    startDragging (dragDescriptionOf (entry), this, juce::ScaledImage (image, 1.0), true);
}
