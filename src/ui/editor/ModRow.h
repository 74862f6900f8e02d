#pragma once

#include "modulation/AutoMod.h"
#include "ui/foundation/SyncRepaintComponent.h"

class InternalPlugin;
class MySharedData;
class MetaModPanel;
class MidiModPanel;
class StyleSheet;
struct ModStripLook;

/** The band of a processor's modulators under its editor: the meta panel, then one
    strip per modulator of the main list (collapsed to a name and output graph, or
    expanded to the modulator's editor) and a "+" that adds an empty modulator. Owns
    link mode's strips: a strip's link button makes its modulator the link source and
    the next press on a parameter control of this processor links it. Message thread. */
class ModRow : public ColorShiftingComponent,
               public juce::ChangeListener
{
public:
    /** One modulator's strip: five buttons (enable, clear or remove, link, show links,
        pin), its name, its editor while expanded and its recent output while collapsed.
        The editor is made when the strip is first painted open or asked for it, so a
        rebuild costs little for strips scrolled out of sight. */
    class ModContainer : public SyncRepaintComponent,
                         public juce::ChangeListener
    {
    public:
        explicit ModContainer (AutoMod::Ptr modulator);
        ~ModContainer() override;

        /** Shows another modulator (never null), keeping pin state and style sheet. */
        void setModulator (AutoMod::Ptr newModulator);
        AutoMod* getModulator() const noexcept { return modulator.get(); }

        bool isPinned() const { return pin.getToggleState(); }
        bool isActive() const;
        bool isSelected() const;
        bool isExpanded() const { return isSelected() || isPinned(); }

        /** Shows the buttons that fit the strip's state while the mouse is over it, fades them otherwise. */
        void updateButtons();
        void updateButtons (bool mouseOver);

        juce::DrawableButton& getButton (const juce::String& name);
        /** The modulator's editor, made now if the strip has not made it yet (null for a kind without one). */
        juce::Component* getEditor();
        /** The editor if the strip has made it, else null. */
        juce::Component* getEditorIfMade() const noexcept { return editor.get(); }
        /** The path the collapsed strip strokes (empty when it draws none). */
        juce::Path getGraphPath();

        static constexpr int collapsedWidth = 100, expandedWidth = 250;

        void mouseMove (const juce::MouseEvent&) override;
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        /** Every press in the process arrives here (the row hands on what the desktop hears). */
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void focusLost (FocusChangeType) override;
        void resized() override;
        void changeListenerCallback (juce::ChangeBroadcaster*) override;

    private:
        void makeEditor();
        void layOutEditor();
        void clearOrRemove();
        void showLinks();
        ModRow* getRow() const;

        AutoMod::Ptr modulator;
        juce::DrawableButton io { "IO", juce::DrawableButton::ImageFitted };
        juce::DrawableButton clear { "clearButton", juce::DrawableButton::ImageFitted };
        juce::DrawableButton link { "link", juce::DrawableButton::ImageFitted };
        juce::DrawableButton showLinksButton { "showLinks", juce::DrawableButton::ImageFitted };
        juce::DrawableButton pin { "pin", juce::DrawableButton::ImageFitted };
        std::shared_ptr<MySharedData> sharedData;
        std::shared_ptr<const ModStripLook> look; // shared by the strips of one colour
        std::unique_ptr<juce::Component> editor;
        bool editorWanted = false; // the modulator's editor is still to be made

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModContainer)
    };

    explicit ModRow (InternalPlugin* processor);
    ~ModRow() override;

    /** Brings the strips in line with the processor's main list. */
    void rebuild();
    void updateStrips();

    /** True when the strips no longer match the processor. */
    bool isOutOfDate();

    InternalPlugin* getProcessor() const noexcept { return processor.get(); }
    int getNumStrips() const;
    ModContainer* getStrip (int index) const;
    MetaModPanel& getMetaPanel() noexcept { return *metaPanel; }
    /** The MIDI modulators' panel, made now if the row has had no MIDI modulator to show yet. */
    MidiModPanel& getMidiPanel();
    juce::TextButton& getAddButton() noexcept { return addButton; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    juce::Component& getContent() noexcept { return content; }

    /** Where the layout puts a strip (its animation's destination while it moves). */
    juce::Rectangle<int> getStripTarget (int index) const;

    static constexpr int metaExpandedWidth = 120, metaCollapsedWidth = 20;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** Rebuilds when the processor's modulators no longer match the strips (a change nothing announced). */
    void rebuildIfOutOfDate();

private:
    /** Hands every mouse event the desktop hears to the strips, so that a row listens
        there once rather than once per strip. */
    class StripMouseRelay : public juce::MouseListener
    {
    public:
        explicit StripMouseRelay (ModRow& rowToServe);
        ~StripMouseRelay() override;

        void mouseMove (const juce::MouseEvent&) override;
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;

    private:
        template <typename Handler>
        void tellStrips (Handler&&);

        ModRow& row;
    };

    /** The MIDI panel, made when the processor has MIDI modulators; null while it never had. */
    MidiModPanel* midiPanelIfNeeded();

    juce::WeakReference<InternalPlugin> processor;
    std::shared_ptr<MySharedData> sharedData;
    juce::TextButton addButton { "+" };
    juce::OwnedArray<ModContainer> strips;
    juce::CriticalSection stripsLock;
    juce::Component content;
    juce::Viewport viewport; // goes before the content it shows
    std::unique_ptr<MetaModPanel> metaPanel;
    std::unique_ptr<MidiModPanel> midiPanel;
    RefreshAttachment refresh { *this, [this] { rebuildIfOutOfDate(); }, 100 };
    std::unique_ptr<StripMouseRelay> mouseRelay; // last, so it goes before the strips it tells

    JUCE_DECLARE_WEAK_REFERENCEABLE (ModRow)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModRow)
};
