#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include <functional>
#include <memory>
#include <optional>

class API_Adaptor;

/** The "GET UPDATES" page: the maker's software as the web service lists it, with
    the installed version (from the user data), the available one and a button per
    title that opens the title's page.

    File work happens once per reply, never while painting: an installer whose title
    is up to date is deleted, and installers older than three days go when the panel
    is created. While no list has arrived, "Checking Online" animates and the request
    is repeated after each failure, waiting 1 s, then twice as long each time up to 60 s;
    the timer runs only while that text shows. Message thread only.
*/
class UpdatePanel : public ColorShiftingComponent,
                    private juce::Button::Listener,
                    private juce::ChangeListener,
                    private juce::Timer
{
public:
    enum class RowState
    {
        download,       // not installed, no installer here
        install,        // not installed, its installer is here
        getUpdate,      // installed, older than the available one
        upToDate,       // installed, the same or newer
    };

    using Clock = std::function<juce::Time()>;

    static constexpr int frameMs = 66;
    static constexpr int firstRetryMs = 1000;
    static constexpr int lastRetryMs = 60000;
    static constexpr int installerLifetimeDays = 3;
    static constexpr int rowPitch = 22;
    static constexpr int firstRowY = 34;

    explicit UpdatePanel (juce::ValueTree userTree, Clock clock = {});
    ~UpdatePanel() override;

    /** Letters, digits and "_" of a product name: its key in the user data and on the web. */
    static juce::String reducedName (const juce::String& productName);

    /** Compares two version texts part by part ("1.5" and "1.50" are equal; "2.1" is
        above "2.0"): negative, zero or positive. */
    static int compareVersions (const juce::String& a, const juce::String& b);

    /** The installed version of a product as the user data holds it; empty when it has none. */
    juce::String getInstalledVersion (const juce::String& productName) const;

    /** The installer a download address names, inside the installer folder; nothing when
        the name is not a plain file name there or a folder stands in its place. */
    static std::optional<juce::File> getInstallerFile (const juce::String& downloadAddress);

    /** Deletes "*.pkg" and "*.exe" installers below the installer folder modified more than three days before now. */
    static void removeOldInstallers (juce::Time now);

    /** Columns of a panel w wide: x of column i (0..3) and the cells' width. */
    static int columnX (int column, int panelWidth);
    static int cellWidth (int panelWidth);

    bool isChecking() const noexcept { return rows.empty(); }
    bool isAwaitingReply() const noexcept { return awaitingReply; }

    static inline const juce::String checkingText { "Checking Online" };
    /** What the page says while it has no list: checkingText until a check fails, then
        why it failed (no service set up, not reached, an error, an answer it cannot read). */
    juce::String getStatusText() const;
    /** True while the timer runs: only while "Checking Online" shows on screen. */
    bool isAnimating() const noexcept { return isTimerRunning(); }
    int getNumRows() const noexcept { return (int) rows.size(); }
    RowState getRowState (int row) const { return rows[(size_t) row].state; }
    juce::TextButton* getActionButton (int row) const { return actionButtons[row]; }
    juce::HyperlinkButton* getProductLink (int row) const { return productLinks[row]; }
    API_Adaptor& getClient() noexcept { return *client; }

    /** One step of the timer: asks again when a retry is due, animates the checking text. */
    void tick();

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override
    {
        ColorShiftingComponent::parentHierarchyChanged();
        updateTimer();
    }

private:
    struct Row
    {
        juce::String product, installed, available, page;
        RowState state = RowState::download;
    };

    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override { tick(); }

    void requestVersions();
    void takeReply (const juce::ValueTree& versions);
    void updateTimer();
    juce::int64 nowMs() const;

    juce::ValueTree userTree;
    Clock clock;
    std::unique_ptr<API_Adaptor> client;
    std::vector<Row> rows;
    juce::OwnedArray<juce::HyperlinkButton> productLinks;
    juce::OwnedArray<juce::TextButton> actionButtons;
    bool awaitingReply = false;
    juce::String statusText { checkingText };
    int retryDelayMs = firstRetryMs;
    juce::int64 nextRequestAt = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdatePanel)
};
