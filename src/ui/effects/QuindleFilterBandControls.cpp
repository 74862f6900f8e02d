/*
 * Edits the selected band of the equaliser through a small draggable panel. The panel keeps no
 * band of its own: the click handlers look the selected one up through selectedFilter(), write to
 * it or to the equaliser, and then have the response curves recomputed. In the other direction
 * refreshFromBand() copies the band's state into the controls without notifications, so that
 * showing a band does not count as editing it. The filter model decides which list of modes is on
 * offer, and rebuildModeChoices() brings list, selection and band together after a change.
 */
#include "QuindleFilterBandControls.h"
#include "EqualiserDrawing.h"

#include "effects/eq/QuindleEQAP.h"
#include "FilterModeIcons.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
constexpr int margin = 4, rowY = 6, rowHeight = 20, bandKnobSize = 44, knobY = 28, modeWidth = 30, deleteSize = 17;
constexpr float corner = 8.0f, outlineInset = 0.75f, outlineWidth = 1.5f;
constexpr int keepVisible = 20, keepVisibleRight = 50;
const juce::Colour noBandColour (0xff555555);

// Null when the application's default look-and-feel is of another class; the callers test for that
// and go without icons.
const StyleSheet* iconSheet()
{
    // The panel's own sheet carries colours only; the icons come from the default one.
    return dynamic_cast<const StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

struct ModeChoice
{
    const char* text;
    int id;
};

// The id, not the position, is what the band stores and the icon lookup takes, so entries may be
// reordered but not renumbered.
constexpr ModeChoice plainModes[] { { "LP", 1 }, { "HP", 2 }, { "BP", 3 }, { "Notch", 4 }, { "Peak", 7 }, { "LS", 5 }, { "HS", 6 } };
// These ids share none with the plain list, so a mode left over from the other kind of model is
// not found after a refill.
constexpr ModeChoice morphModes[] { { "LP-BP-HP", 9 }, { "LP-Notch-HP", 10 }, { "LS-Peak-HS", 11 } };
// Each default has to be an id of its own list, or rebuildModeChoices() would end with nothing
// selected.
constexpr int plainDefault = 1, morphDefault = 9;
} // namespace

//==============================================================================
QuindleEditor::FilterBandControls::ChannelModeButton::ChannelModeButton()
    : KeepsPaintColours<juce::TextButton> ("channelMode")
{
    // A toggle has two states and this button needs three, so the click handler steps the mode
    // itself.
    setClickingTogglesState (false);
    setTitle ("Channels");
}

void QuindleEditor::FilterBandControls::ChannelModeButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = (float) getWidth(), h = (float) getHeight();

    if (w < 6.0f || h < 6.0f)
        return;

    drawStyledButtonBackground (g, *this, highlighted, down);

    const auto ink = getPaintColours().text;
    const auto d = 0.6f * h;
    // At height 20 the circles are 12 wide with centres 6 apart, so they overlap by half.
    const float centres[] { w / 2.0f - 0.15f * h, w / 2.0f + 0.15f * h };
    // Mode 0 is left only, 1 is right only and 2 is both; the click handler and refreshFromBand()
    // rely on the same coding.
    const bool inUse[] { mode == 0 || mode == 2, mode == 1 || mode == 2 };

    for (int c = 0; c < 2; ++c)
    {
        // A channel not in use stays visible but faint: its fill has alpha 0.05 instead of 0.2,
        // its outline 0.15 instead of 0.6.
        const auto f = inUse[c] ? 1.0f : 0.25f;
        const auto base = ink.withAlpha (f).withBrightness (juce::jmin (1.0f, 1.1f * ink.getBrightness()));
        const juce::Rectangle<float> circle (centres[c] - d / 2.0f, (h - d) / 2.0f, d, d);
        g.setColour (base.withAlpha (0.2f * f));
        g.fillEllipse (circle);
        g.setColour (base.brighter (0.5f).withAlpha (0.6f * f));
        g.drawEllipse (circle, 1.0f);
    }
}

//==============================================================================
QuindleEditor::FilterBandControls::ModeCombo::ModeCombo()
    : QM_IconComboBox ("mode")
{
    if (auto* sheet = iconSheet())
        for (int id = 1; id <= 7; ++id)
            addItem (*filterModeIcon (*sheet, id), id, {});

    setTitle ("Filter mode");
}

void QuindleEditor::FilterBandControls::ModeCombo::fill (bool morphing)
{
    clearItems();
    const auto* sheet = iconSheet();
    const juce::DrawablePath none;

    auto add = [&] (const ModeChoice& m)
    {
        // A missing icon becomes an empty drawable, so the mode can still be chosen and ids keep
        // their places in the list.
        const auto* icon = sheet != nullptr ? filterModeIcon (*sheet, m.id) : nullptr;
        addItem (icon != nullptr ? *icon : none, m.id, m.text);
    };

    if (morphing)
        for (const auto& m : morphModes)
            add (m);
    else
        for (const auto& m : plainModes)
            add (m);

    // The old index pointed into the list just cleared; the caller has to select again.
    selectedIndex = -1;
}

// Selects without calling onSelectionChange, for use when the panel follows the band. False means
// the list lacks the id and the selection is unchanged: in the morphing list 10 gives index 1,
// while 4 fails.
bool QuindleEditor::FilterBandControls::ModeCombo::selectIdQuietly (int id)
{
    const auto index = ids.indexOf (id);

    if (index < 0)
        return false;

    if (index != selectedIndex)
    {
        selectedIndex = index;
        repaint();
    }

    return true;
}

//==============================================================================
bool QuindleEditor::FilterBandControls::isMorphingTopology (int topologyIndex)
{
    // Asked of the models themselves, once.
    static const auto morphing = []
    {
        std::array<bool, numFilterTopologies> m {};

        for (int t = 0; t < numFilterTopologies; ++t)
            m[(size_t) t] = createTopology (t)->isMorphType();

        return m;
    }();

    // An index outside the table counts as not morphing.
    return juce::isPositiveAndBelow (topologyIndex, numFilterTopologies) && morphing[(size_t) topologyIndex];
}

// In menu order, each id being the topology index plus one, because a combo box reserves 0 for no
// selection. "Modern" with id 14 is therefore topology 13.
const std::array<std::pair<const char*, int>, 12>& QuindleEditor::FilterBandControls::getModels()
{
    static const std::array<std::pair<const char*, int>, 12> models { {
        { "Modern", 14 }, { "Analog", 2 }, { "Warm", 3 }, { "Dark", 8 }, { "Vintage Ladder", 12 }, { "Modern Ladder", 13 },
        { "Formant", 16 }, { "Comb", 10 }, { "Robot", 11 }, { "Chord", 9 }, { "Metamorph", 15 }, { "Mirror", 17 },
    } };
    return models;
}

QuindleEditor::FilterBandControls::FilterBandControls (QuindleEQAP* equaliser)
    : styleSheet (std::make_unique<StyleSheet> (StyleSheet::PaletteOnly {}))
    , processor (equaliser)
{
    // The panel has its own sheet so that taking on a band's colour leaves the rest of the
    // interface as it is.
    setLookAndFeel (styleSheet.get());
    setTitle ("Band");

    const char* names[] { "Freq", "Res", "Drive", "Slope" };

    for (int i = 0; i < 4; ++i)
    {
        // Parameters 2 to 5 belong to band 0 and only give the knobs something to start with;
        // refreshFromBand() binds them to the selected band.
        knobs[(size_t) i] = std::make_unique<QM_Slider> (processor->getParam (2 + i));
        setNameIfChanged (*knobs[(size_t) i], names[i]);
        addAndMakeVisible (*knobs[(size_t) i]);
    }

    enableButton.setClickingTogglesState (true);
    enableButton.setTitle ("Band on/off");

    if (auto* sheet = iconSheet())
        enableButton.setImages (&sheet->powerIcon, nullptr, nullptr, nullptr, &sheet->powerOnIcon);

    topologyCombo.setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    topologyCombo.setTitle ("Filter model");

    for (const auto& [text, id] : getModels())
        topologyCombo.addItem (text, id);

    deleteButton.setTitle ("Delete band");

    for (juce::Component* c : std::initializer_list<juce::Component*> { &enableButton, &topologyCombo, &modeCombo, &channelModeButton, &deleteButton })
        addAndMakeVisible (c);

    enableButton.onClick = [this]
    {
        if (auto* band = selectedFilter())
        {
            band->bandEnabled = enableButton.getToggleState();
            recomputeCurves (getWidth());
        }
    };

    deleteButton.onClick = [this]
    {
        if (auto* band = selectedFilter())
        {
            const int b = processor->getSelectedBand();
            band->bandSet = false;
            // Each band owns four parameters in a row from index 2 on, so band 3 has 14 to 17.
            // Their modulation links go with the band.
            processor->removeModLinksForParameters (2 + 4 * b, 4);
            recomputeCurves (getWidth());
        }
    };

    modeCombo.onSelectionChange = [this]
    {
        if (auto* band = selectedFilter())
        {
            processor->setBandFilterMode (processor->getSelectedBand(), modeCombo.getSelectedId());
            band->curveDirty = true;
            recomputeAtSummedWidth();
        }
    };

    topologyCombo.onChange = [this]
    {
        // Id 0 means nothing is selected and would give topology -1.
        if (auto* band = selectedFilter(); band != nullptr && topologyCombo.getSelectedId() > 0)
        {
            processor->setBandTopology (processor->getSelectedBand(), topologyCombo.getSelectedId() - 1);
            band->curveDirty = true;
            recomputeAtSummedWidth();
        }
    };

    channelModeButton.onClick = [this]
    {
        auto* band = selectedFilter();

        if (band == nullptr)
            return;

        auto& m = channelModeButton.mode;
        // From both channels a click leads to left only, then right only, then both again, so no
        // click turns both off.
        m = (m + 1) % 3;
        channelModeButton.repaint();
        band->useLeft = m != 1;
        band->useRight = m != 0;
        recomputeCurves (getWidth());
    };

    // Dragged off the top, left or bottom, the panel keeps 20 pixels in view, and 50 at the right,
    // which leaves something to grab.
    constrainer.setMinimumOnscreenAmounts (keepVisible, keepVisible, keepVisible, keepVisibleRight);

    processor->addChangeListener (this);
    // Comes last because it fills the knobs, combos and buttons set up above.
    refreshFromBand();
}

QuindleEditor::FilterBandControls::~FilterBandControls()
{
    processor->removeChangeListener (this);
    // The children and this panel let go of the sheet before it goes.
    setLookAndFeel (nullptr);
}

// Looked up anew on each call, since the selection can move between clicks. Callers take null as
// no band to edit.
CreativeFilter* QuindleEditor::FilterBandControls::selectedFilter() const
{
    return processor->getBand (processor->getSelectedBand());
}

void QuindleEditor::FilterBandControls::recomputeCurves (int width)
{
    processor->updateResponseCurves (width);
}

void QuindleEditor::FilterBandControls::recomputeAtSummedWidth()
{
    // The width the summed curve was last made at: its last point's index.
    recomputeCurves (juce::jmax (0, processor->getNumCurvePoints() - 1));
}

//==============================================================================
void QuindleEditor::FilterBandControls::refreshFromBand()
{
    const int b = processor->getSelectedBand();

    if (auto* band = processor->getBand (b))
    {
        const auto k = equaliser_drawing::bandColour (b);

        if (k != shownSeed)
        {
            shownSeed = k;
            styleSheet->setSeedColour (k);
            // The sheet object stays the same and only its colours change, so the children have to
            // be told.
            sendLookAndFeelChange();
        }

        enableButton.setColour (juce::TextButton::buttonColourId, k.withMultipliedBrightness (0.5f));
        enableButton.setColour (juce::TextButton::buttonOnColourId, k);
        enableButton.setColour (juce::TextButton::textColourOnId, k.withMultipliedBrightness (2.5f));
        enableButton.setColour (juce::TextButton::textColourOffId, k);
        enableButton.setToggleState (band->bandEnabled.load(), juce::dontSendNotification);

        const bool left = band->useLeft.load(), right = band->useRight.load();
        // Neither flag set shows as mode 1, the same as right only.
        channelModeButton.mode = left && right ? 2 : (left ? 0 : 1);
        channelModeButton.repaint();

        // A chosen model may still be waiting to take over. Showing the pending one keeps the
        // combo from jumping back to the old model meanwhile.
        const int t = band->isTopologyPending() ? band->getPendingTopologyIndex() : band->getTopologyIndex();

        if (t != shownTopology || modeCombo.getSelectedId() != band->getFilterMode())
        {
            shownTopology = t;
            topologyCombo.setSelectedId (t + 1, juce::dontSendNotification);

            if (modeCombo.getSelectedId() != band->getFilterMode())
                modeCombo.selectIdQuietly (band->getFilterMode());

            rebuildModeChoices();
        }

        for (int i = 0; i < 4; ++i)
        {
            auto& p = processor->getBandParam (b, i);

            // An empty name leaves the parameter with the name it has.
            if (const auto name = band->getParameterName (i); name.isNotEmpty())
                p.setParamName (name);

            knobs[(size_t) i]->setParam (&p, true);
        }

        topologyCombo.repaint();
    }

    // Also reached without a band, so that paint() can go over to the neutral grey.
    resized();
    repaint();
}

// Refills the mode list for the current or pending model. The id selected before is kept if the
// new list has it, otherwise the default is taken. A band on "LP" (1) that changes to a morphing
// model finds no 1 among 9 to 11, so 9 is selected and written to the band.
void QuindleEditor::FilterBandControls::rebuildModeChoices()
{
    auto* band = selectedFilter();

    if (band == nullptr)
        return;

    int a = modeCombo.getSelectedId();
    const bool morphing = band->isTopologyPending() ? isMorphingTopology (band->getPendingTopologyIndex())
                                                    : isMorphingTopology (band->getTopologyIndex());
    modeCombo.fill (morphing);

    if (a <= 0 || ! modeCombo.selectIdQuietly (a))
    {
        a = morphing ? morphDefault : plainDefault;
        modeCombo.selectIdQuietly (a);
    }

    // The band must not stay on a mode the combo doesn't show. Its controls are relabelled because
    // their names can depend on the mode.
    if (const int id = modeCombo.getSelectedId(); id > 0 && id != band->getFilterMode())
    {
        band->setFilterMode (id);
        band->curveDirty = true;
        processor->relabelBandControls (processor->getSelectedBand());
    }
}

//==============================================================================
void QuindleEditor::FilterBandControls::resized()
{
    const int w = getWidth(), h = getHeight();
    // A strip lower than the panel (the compressor's detector strip) keeps its row whole inside
    // it, and shows no knobs it has no room for.
    const int row = juce::jlimit (0, rowHeight, h - 2);
    const int y = juce::jmin (rowY, (h - row) / 2);
    const int del = juce::jmin (deleteSize, row);
    enableButton.setBounds (margin, y, row, row);
    topologyCombo.setBounds (enableButton.getRight() + margin, y, (int) ((float) w * 0.4f), row);
    modeCombo.setBounds (topologyCombo.getRight() + margin, y, modeWidth, row);
    channelModeButton.setBounds (modeCombo.getRight() + margin, y, row, row);
    deleteButton.setBounds (w - 20, juce::jmin (3, (h - del) / 2), del, del);

    int x = margin;

    for (auto& knob : knobs)
    {
        knob->setBounds (x, knobY, bandKnobSize, bandKnobSize);
        // Knobs need a height of 72 (28 + 44); below that they are hidden, not squeezed.
        knob->setVisible (knobY + bandKnobSize <= h);
        x = knob->getRight() + margin;
    }
}

void QuindleEditor::FilterBandControls::paint (juce::Graphics& g)
{
    const auto k = (selectedFilter() != nullptr ? equaliser_drawing::bandColour (processor->getSelectedBand()) : noBandColour).withMultipliedSaturation (0.5f);
    const auto area = getLocalBounds().toFloat();

    // The fill fades to half its opacity at the bottom, letting the graph behind show through.
    const auto top = k.withMultipliedBrightness (0.5f), bottom = top.withMultipliedAlpha (0.5f);
    g.setGradientFill (juce::ColourGradient::vertical (top, 0.0f, bottom, area.getHeight()));
    g.fillRoundedRectangle (area, corner);

    g.setGradientFill (juce::ColourGradient::vertical (k, 0.0f, bottom, area.getHeight()));
    // The inset is half the line width, which keeps the whole stroke inside the panel.
    const auto outline = area.reduced (outlineInset);
    g.drawRoundedRectangle (outline.withSize (juce::jmax (0.0f, outline.getWidth()), juce::jmax (0.0f, outline.getHeight())), corner, outlineWidth);
}

void QuindleEditor::FilterBandControls::mouseDown (const juce::MouseEvent& e)
{
    // Notes where the panel was gripped; dragComponent() measures from that point, so this has to
    // come before any drag.
    dragger.startDraggingComponent (this, e);
}

void QuindleEditor::FilterBandControls::mouseDrag (const juce::MouseEvent& e)
{
    dragger.dragComponent (this, e, &constrainer);
}
