#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

/** The product's look and feel: every colour follows from one seed colour, the
    framework's widgets are drawn flat and rounded in that palette, the icon set
    is drawn from code in the same colours, and every font is one of the two
    embedded typefaces.

    One instance is the framework's default look and feel (installed through
    MySharedData::ensureDefaultStyleSheet); components may own private ones.
    Message thread only.
*/
class StyleSheet : public juce::LookAndFeel_V4,
                   public juce::DeletedAtShutdown
{
public:
    enum ColourIds
    {
        backgroundColourId = 10000,
        panelColourId = 10001,
        deepColourId = 10002,
        accentColourId = 10005,
        textColourId = 10006,
        secondaryTextColourId = 10007,
        accentMix25ColourId = 10008,
        accentMix50ColourId = 10009,
        accentMix75ColourId = 10010,
        panelDarkColourId = 10017,
        controlColourId = 10020,
        seedColourId = 10021,
        lavenderColourId = 10023,
        redColourId = 10024,
        greenColourId = 10025,
        blueColourId = 10026,
        greyColourId = 10027,
        yellowColourId = 10028,
        lightBlueColourId = 10029,
        orangeRedColourId = 10030,
        accentTintColourId = 10031,
        accentLightColourId = 10032,
        whiteColourId = 10033,
        shadowColourId = 10034,
        /** The parametric equaliser's bands, one id each from here on. */
        firstEqualiserBandColourId = 10040
    };

    static constexpr int numEqualiserBandColours = 10;
    /** What a style sheet gives band b of the parametric equaliser: the bands' hues go once around the circle. */
    static juce::Colour defaultEqualiserBandColour (int band) noexcept
    {
        return juce::Colour (0xffff0000).withRotatedHue ((float) band / (float) numEqualiserBandColours);
    }

    /** The colours one seed gives. The repeated entries are plain copies; readers use the first of each name. */
    struct Palette
    {
        juce::Colour seed, seedCopy, base, shadow, panel, control, deep, accent,
            text, textCopy, accentMix25, accentMix50, accentMix75, textCopy2, controlCopy;
    };

    /** The two embedded faces, shared by every style sheet of the process. A face
        whose data the font engine would not accept stays null. */
    struct Typefaces
    {
        Typefaces();
        Typefaces (const void* regularData, size_t regularSize, const void* italicData, size_t italicSize);

        /** The face for a font: italic for italic fonts, regular for every other;
            the system's default face where the embedded one is missing. */
        juce::Typeface::Ptr forFont (const juce::Font& font) const;

        juce::Typeface::Ptr regular, italic;
    };

    /** A face made from font file data, or null when the data has no sane sfnt
        header and table directory (the font engine crashes on some such data). */
    static juce::Typeface::Ptr createTypefaceFromFontData (const void* data, size_t size);

    /** The process-wide typefaces, created when no style sheet holds them. Any thread. */
    static std::shared_ptr<Typefaces> getSharedTypefaces();

    /** The same font (height, kerning, scale, style) set in the embedded face it maps to.
        The framework resolves a plain font through its default look and feel only, so
        whatever this sheet draws or hands out goes through here to look the same when
        the sheet is a component's own and another look and feel is the default. */
    juce::Font withProductFace (const juce::Font&) const;

    /** withProductFace through the component's look and feel when that is a style sheet;
        the font unchanged otherwise. */
    static juce::Font withProductFace (const juce::Font&, juce::Component&);

    /** The font of knob and control captions: the smallest size at which the face's
        "i" keeps its dot apart from its stem at 100 % scale. */
    static juce::Font captionFont();
    static constexpr float captionHeight = 13.0f, captionKerning = 0.05f;

    /** How much of its colour a disabled widget keeps: clearly dimmer than any enabled state. */
    static constexpr float disabledAlpha = 0.4f;

    /** One type size and one left edge for every popup menu row, the product's own rows included. */
    static constexpr float popupMenuFontHeight = 15.0f;
    static void getPopupMenuRowAreas (juce::Rectangle<int> row, juce::Rectangle<float>& iconArea, juce::Rectangle<int>& textArea);

    static constexpr juce::uint32 defaultSeed = 0xff14181a;

    StyleSheet();
    ~StyleSheet() override;

    /** A sheet for one component's palette: its icon members stay empty (components
        copy their icons from the default sheet), so making one is cheap. */
    struct PaletteOnly {};
    explicit StyleSheet (PaletteOnly);

    /** Recomputes the palette, the product and framework colours and the icons from a
        seed. Colours kept for painting are read again at their next paint; windows
        that show the sheet's look are repainted by tellOpenWindowsOfNewColours. */
    void setSeedColour (juce::Colour seed);

    /** The seed the user chose for the program's own editor (with "Colors", or the saved
        choice its editor opened with): sets it as the seed and keeps it. An effect's editor
        seeds the sheet with its own colour while it is open; this choice is what the sheet
        returns to afterwards and what the program's editor stores. */
    void setUserSeedColour (juce::Colour seed);

    /** The user's seed; none until one was set on this sheet. */
    std::optional<juce::Colour> getUserSeedColour() const noexcept { return userSeed; }

    /** Seeds the sheet with the user's seed again (an effect may also have set colours
        beside its seed); whether there was one, so that the caller tells the windows. */
    bool returnToUserSeedColour();

    static Palette buildPalette (juce::Colour seed);

    /** The least contrast text keeps against the surfaces it is drawn on. */
    static constexpr float minimumTextContrast = 4.5f;

    /** Sets the framework's colour ids from the current palette. */
    void applyStandardColours();

    /** Redraws every icon in the current palette's colours. */
    void buildIcons();

    const Palette& getPalette() const noexcept { return palette; }
    const std::shared_ptr<Typefaces>& getTypefaces() const noexcept { return typefaces; }

    /** Every icon member with its name, in declaration order. */
    juce::Array<std::pair<const char*, juce::DrawablePath*>> getIcons();

    //==============================================================================
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override { return 10; }

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawDrawableButton (juce::Graphics&, juce::DrawableButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawTreeviewPlusMinusBox (juce::Graphics&, const juce::Rectangle<float>& area, juce::Colour backgroundColour,
                                   bool isItemOpen, bool isMouseOver) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area, const juce::String& sectionName) override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight, int& idealWidth,
                                    int& idealHeight) override;
    juce::Button* createDocumentWindowButton (int buttonType) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, const juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderBackground (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                                     float maxSliderPos, const juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderThumb (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                                float maxSliderPos, const juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    void drawResizableFrame (juce::Graphics&, int w, int h, const juce::BorderSize<int>&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;

    void drawTableHeaderBackground (juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName, int columnId,
                                int width, int height, bool isMouseOver, bool isMouseDown, int columnFlags) override;

    /** The text a label shows: a label named like a password field hides every
        character, unless its text is only the placeholder word itself. */
    static juce::String getDisplayedLabelText (const juce::Label&);

    //==============================================================================
    std::shared_ptr<Typefaces> typefaces;
    bool drawsIcons = true;

    juce::DrawablePath powerIcon, powerOnIcon, boltIcon, recordIcon, recordOnIcon, largeDotIcon, largeDotOnIcon,
        layersIcon, playIcon, playOnIcon, playInactiveIcon, pauseIcon, ringIcon, stopIcon, stopOnIcon, redCrossIcon,
        nextIcon, previousIcon, uploadIcon, downloadIcon, trayRightIcon, trayLeftIcon, newFolderIcon, folderIcon,
        fileIcon, shareIcon, removeIcon, cycleDarkIcon, cycleIcon, cycleOnIcon, targetIcon, targetTextIcon,
        targetOnIcon, prohibitIcon, prohibitOnIcon, rampIcon, rampOnIcon, swapIcon, chevronsRightIcon,
        chevronsRightOnIcon, chevronsLeftIcon, chevronsLeftOnIcon, desktopIcon, listIcon, listOnIcon, layoutIcon,
        keysIcon, menuIcon, copyIcon, copyOnIcon, arrowUpIcon, arrowUpOnIcon, arrowRightIcon, arrowDownIcon,
        arrowDownOnIcon, homeIcon, homeOnIcon, globeIcon, globeOnIcon, starIcon, keyboardIcon, speakerIcon, gridIcon,
        plusIcon, crossIcon, pencilIcon, metronomeIcon, fadersIcon, pinIcon, velocityIcon, aftertouchIcon,
        horizontalArrowsIcon, verticalArrowsIcon, noteIcon, releaseIcon, tickIcon, searchIcon, zoomInIcon, cameraIcon,
        cloudIcon, leaningPanelsIcon, userIcon, envelopeIcon, slidersIcon, noiseIcon, sineIcon, colourIcon, gearIcon,
        linkIcon, loopIcon, barsIcon, zigzagIcon, curvePointsIcon, lowPassIcon, highPassIcon, bandPassIcon, notchIcon,
        lowShelfIcon, highShelfIcon, peakIcon, lpBpHpIcon, lpNotchHpIcon, lsPeakHsIcon;

private:
    void drawEnabledLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                                  float maxSliderPos, const juce::Slider::SliderStyle, juce::Slider&);

    Palette palette;
    std::optional<juce::Colour> userSeed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StyleSheet)
};

/** The product's button background (framework buttons and the parameter button):
    a fading, rounded, position-tinted fill whose alpha never exceeds 0.45. */
void drawStyledButtonBackground (juce::Graphics&, juce::Button&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown);

/** The same background for any component that shows an on/off state (the parameter button). */
void drawStyledButtonBackground (juce::Graphics&, juce::Component&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown, bool isOn);
