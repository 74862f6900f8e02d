#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <vector>

// Picture sheets of rendered components for people to look at: each cell shows a
// rendering with its label, an outline of the size it is meant to have, and
// swatches (with hex values) of the colours it is expected to show. Written as
// PNG files into $BRINDLEX_SNAPSHOT_DIR, by default build/snapshots/.
namespace snapshots
{
inline juce::File directory()
{
    if (const auto* dir = std::getenv ("BRINDLEX_SNAPSHOT_DIR"); dir != nullptr && *dir != 0)
        return juce::File (juce::String (dir));

#ifdef BRINDLEX_DEFAULT_SNAPSHOT_DIR
    return juce::File (juce::String (BRINDLEX_DEFAULT_SNAPSHOT_DIR));
#else
    return juce::File::getCurrentWorkingDirectory().getChildFile ("snapshots");
#endif
}

/** A component's rendering as it would appear on screen, without a window. */
inline juce::Image render (juce::Component& c, float scale = 1.0f)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, scale);
}

struct Swatch
{
    juce::String name;
    juce::Colour colour;
};

class Sheet
{
public:
    Sheet (juce::String sheetTitle, int numColumns, int cellWidth, int cellHeight, juce::Colour backdrop = juce::Colour (0xff202020))
        : title (std::move (sheetTitle)), columns (numColumns), cellW (cellWidth), cellH (cellHeight), background (backdrop)
    {
    }

    /** Adds a cell: the image at its own size, the outline of specSize (empty for none) and the swatches. */
    void add (const juce::String& label, const juce::Image& image, std::vector<Swatch> swatches = {}, juce::Rectangle<int> specSize = {})
    {
        cells.add ({ label, image, std::move (swatches), specSize });
    }

    void add (const juce::String& label, juce::Component& c, std::vector<Swatch> swatches = {})
    {
        add (label, render (c), std::move (swatches), c.getLocalBounds());
    }

    juce::Image compose() const
    {
        // Each column is as wide and each row as tall as its largest cell needs, so
        // that a rendering, its label and its swatches never cover one another.
        const auto rows = juce::jmax (1, (cells.size() + columns - 1) / columns);
        juce::Array<int> columnWidths, rowHeights;
        columnWidths.insertMultiple (0, cellW, columns);
        rowHeights.insertMultiple (0, cellH, rows);

        for (int i = 0; i < cells.size(); ++i)
        {
            const auto& cell = cells.getReference (i);
            const auto content = cell.image.getBounds().getUnion (cell.specSize.expanded (1));
            const auto neededW = juce::jmax (imageInset + content.getRight() + imageInset, cell.swatches.empty() ? 0 : swatchWidth);
            const auto neededH = imageTop + content.getBottom() + 4 + swatchStep * (int) cell.swatches.size() + 2;
            columnWidths.set (i % columns, juce::jmax (columnWidths[i % columns], neededW));
            rowHeights.set (i / columns, juce::jmax (rowHeights[i / columns], neededH));
        }

        auto sumOf = [] (const juce::Array<int>& sizes, int count)
        {
            int total = 0;

            for (int k = 0; k < count; ++k)
                total += sizes[k];

            return total;
        };

        juce::Image sheet (juce::Image::ARGB, sumOf (columnWidths, columns), titleHeight + sumOf (rowHeights, rows), true);
        juce::Graphics g (sheet);
        g.fillAll (background);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (16.0f, juce::Font::bold));
        g.drawText (title, 6, 0, sheet.getWidth() - 12, titleHeight, juce::Justification::centredLeft);

        for (int i = 0; i < cells.size(); ++i)
        {
            const auto& cell = cells.getReference (i);
            const auto column = i % columns, row = i / columns;
            const juce::Rectangle<int> area (sumOf (columnWidths, column), titleHeight + sumOf (rowHeights, row),
                                             columnWidths[column], rowHeights[row]);
            g.setColour (juce::Colours::white.withAlpha (0.15f));
            g.drawRect (area);

            g.setColour (juce::Colours::white);
            g.setFont (juce::Font (11.0f));
            g.drawText (cell.label, area.getX() + 4, area.getY() + 2, area.getWidth() - 8, 14, juce::Justification::centredLeft, true);

            const auto origin = area.getTopLeft().translated (imageInset, imageTop);
            g.drawImageAt (cell.image, origin.x, origin.y);

            if (! cell.specSize.isEmpty())
            {
                g.setColour (juce::Colours::magenta.withAlpha (0.7f));
                g.drawRect (cell.specSize.translated (origin.x, origin.y).expanded (1), 1);
            }

            auto y = area.getBottom() - swatchStep * (int) cell.swatches.size() - 2;

            for (const auto& s : cell.swatches)
            {
                g.setColour (juce::Colours::black);
                g.fillRect (area.getX() + 4, y, 14, 14);
                g.setColour (s.colour);
                g.fillRect (area.getX() + 5, y + 1, 12, 12);
                g.setColour (juce::Colours::white);
                g.setFont (juce::Font (10.0f));
                g.drawText (s.name + " " + s.colour.toDisplayString (true), area.getX() + 22, y, area.getWidth() - 26, 14,
                            juce::Justification::centredLeft, true);
                y += swatchStep;
            }
        }

        return sheet;
    }

    /** Writes the sheet as <directory>/<fileName>.png and returns the file (invalid on failure). */
    juce::File save (const juce::String& fileName) const
    {
        const auto dir = directory();
        dir.createDirectory();
        const auto file = dir.getChildFile (fileName + ".png");
        file.deleteFile();

        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;

        if (! out.openedOk() || ! png.writeImageToStream (compose(), out))
            return {};

        return file;
    }

    int size() const noexcept { return cells.size(); }

private:
    struct Cell
    {
        juce::String label;
        juce::Image image;
        std::vector<Swatch> swatches;
        juce::Rectangle<int> specSize;
    };

    static constexpr int titleHeight = 24, imageInset = 6, imageTop = 20, swatchStep = 16, swatchWidth = 170;
    juce::String title;
    int columns, cellW, cellH;
    juce::Colour background;
    juce::Array<Cell> cells;
};
} // namespace snapshots
