/*
 * Builds the update list from one service reply and keeps asking until a usable one comes.
 * Creation clears out old installers, listens to the client and sends the first request; the reply
 * comes back through the change callback, which hands its tree to takeReply. An empty or invalid
 * tree schedules a retry, which the timer's tick sends when it is due. A filled one becomes rows,
 * links and buttons that share one index, and from then on the panel no longer counts as checking,
 * so later replies are dropped and the timer stops. An empty row list is thus the state that
 * painting, timer and requests all go by.
 */
#include "UpdatePanel.h"

#include "base/ProductConfig.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "online/API_Adaptor.h"
#include "online/ReplyOutcome.h"
#include "online/SystemBrowser.h"
#include "ui/foundation/StyleSheet.h"

#include <limits>

namespace
{
// The states' own colours: what users of the maker's other programs know them by.
namespace RowColours
{
const juce::Colour download { 0xffffa500 };
const juce::Colour update { 0xff008000 };
const juce::Colour updateControl { 0xff9acd32 };
const juce::Colour upToDate { 0xffd3d3d3 };
} // namespace RowColours

constexpr int margin = 20;
// With a row pitch of 22 this leaves 2 pixels between rows.
constexpr int rowHeight = 20;
// Space kept free below the last row when takeReply works out the height the panel needs.
constexpr int bottomSpace = 45;
// The headings are rowHeight tall, so they end at 30, 4 pixels above the first row at 34.
constexpr int headerY = 10;

/** Compares the digits after the point as a decimal fraction: "5" equals "50". */
int compareFractions (juce::String a, juce::String b)
{
    // Other characters are dropped and the shorter text is filled up with zeros, so that the text
    // order of equally long digits is their numeric order. "5" against "25" becomes "50" against
    // "25", which puts 1.5 above 1.25.
    a = a.retainCharacters ("0123456789");
    b = b.retainCharacters ("0123456789");
    const auto length = juce::jmax (a.length(), b.length());
    a = a.paddedRight ('0', length);
    b = b.paddedRight ('0', length);
    return a.compare (b);
}

// Compares as whole numbers, so "10" is above "9". A part without digits counts as 0.
int compareWholes (const juce::String& a, const juce::String& b)
{
    const auto x = a.retainCharacters ("0123456789").getLargeIntValue();
    const auto y = b.retainCharacters ("0123456789").getLargeIntValue();
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Climbs from the file's own folder up to the given one. A file that is not below the folder ends
// at the root and is refused, which also ends the loop.
bool liesPlainlyInside (const juce::File& file, const juce::File& folder)
{
    // No linked folder on the way: a link could lead the clean-up out of the folder.
    for (auto dir = file.getParentDirectory(); dir != folder; dir = dir.getParentDirectory())
        if (dir.isSymbolicLink() || dir.isRoot())
            return false;

    return SafeFiles::isInside (file, folder);
}
} // namespace

UpdatePanel::UpdatePanel (juce::ValueTree user, Clock newClock)
    : userTree (std::move (user)), clock (std::move (newClock)), client (std::make_unique<API_Adaptor>())
{
    setName ("GET UPDATES");
    // The clock is optional; without one the system time is used, here and in nowMs().
    removeOldInstallers (clock ? clock() : juce::Time::getCurrentTime());
    // Listen before asking, so that no reply can come in unheard.
    client->addChangeListener (this);
    requestVersions();
    setSize (500, 550);
}

UpdatePanel::~UpdatePanel()
{
    // The client is destroyed after this body; it must not call back into a panel that is being
    // taken apart.
    client->removeChangeListener (this);
}

juce::String UpdatePanel::reducedName (const juce::String& productName)
{
    // "My Synth-2" becomes "MySynth2". A name with none of these characters gives an empty key,
    // which callers have to check before a lookup.
    return productName.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

int UpdatePanel::compareVersions (const juce::String& a, const juce::String& b)
{
    const auto partsA = juce::StringArray::fromTokens (a.trim(), ".", {});
    const auto partsB = juce::StringArray::fromTokens (b.trim(), ".", {});

    for (int i = 0; i < juce::jmax (partsA.size(), partsB.size()); ++i)
    {
        // An index past the end gives an empty text, which compares as zero: "2" equals "2.0".
        // Only the second part is a decimal fraction; the others are whole numbers, so "1.5.10" is
        // above "1.50.9".
        const auto pa = partsA[i], pb = partsB[i];
        const auto order = i == 1 ? compareFractions (pa, pb) : compareWholes (pa, pb);

        if (order != 0)
            return order;
    }

    return 0;
}

juce::String UpdatePanel::getInstalledVersion (const juce::String& productName) const
{
    const auto key = reducedName (productName);

    // An empty text is not a valid tree name, so it must not reach the lookup.
    if (key.isEmpty())
        return {};

    // A missing child is an invalid tree, whose property falls back to the empty default.
    return userTree.getChildWithName (key).getProperty ("version", juce::String()).toString();
}

std::optional<juce::File> UpdatePanel::getInstallerFile (const juce::String& downloadAddress)
{
    const auto path = juce::URL (downloadAddress).getSubPath (false);
    // Cut first, decode second: ".../My%20App.pkg" gives "My App.pkg". Decoding can bring
    // separators back into the name, so it still has to pass resolveInside below.
    const auto name = juce::URL::removeEscapeChars (path.fromLastOccurrenceOf ("/", false, false));

    if (name.isEmpty())
        return std::nullopt;

    const auto file = SafeFiles::resolveInside (SharedConstants::updatesFolder(), name);

    if (! file.has_value() || file->isDirectory())
        return std::nullopt;

    return file;
}

void UpdatePanel::removeOldInstallers (juce::Time now)
{
    const auto folder = SharedConstants::updatesFolder();

    if (! folder.isDirectory())
        return;

    // Modification time: Linux keeps no creation time.
    const auto cutOff = now - juce::RelativeTime::days (installerLifetimeDays);

    SafeFiles::walkFiles (folder, "*.pkg;*.exe", -1, [&] (const juce::File& file)
    {
        // The comparison is strict: a file exactly three days old stays. A file that cannot be
        // deleted is passed over and comes up again when the next panel is created.
        if (file.existsAsFile() && liesPlainlyInside (file, folder) && file.getLastModificationTime() < cutOff)
            file.deleteFile();

        return true;
    });
}

// Four equal columns between the margins: at 500 wide, 460 / 4 = 115, so they start at 20, 135,
// 250 and 365.
int UpdatePanel::columnX (int column, int panelWidth)
{
    return margin + (int) ((float) column * (float) (panelWidth - 2 * margin) / 4.0f);
}

int UpdatePanel::cellWidth (int panelWidth)
{
    // One column less a gap of 2 pixels: 113 at a panel width of 500.
    return (int) ((float) (panelWidth - 2 * margin) / 4.0f) - 2;
}

juce::int64 UpdatePanel::nowMs() const
{
    return clock ? clock().toMilliseconds() : juce::Time::currentTimeMillis();
}

//==============================================================================
void UpdatePanel::requestVersions()
{
    // Without a service nothing would ever answer: say so instead of checking for ever.
    if (API_Adaptor::getApiBaseUrl().isEmpty())
    {
        awaitingReply = false;
        // A time that never comes: tick() sends no more requests, and paint() takes this value as
        // the sign to leave out "Trying again shortly".
        nextRequestAt = std::numeric_limits<juce::int64>::max();
        statusText = "Checking failed: no update service is set up";
        repaint();
        return;
    }

    // Set before the call, so that a reply handled within it would not have its reset overwritten.
    // The status text is left alone, so the last failure stays readable during a retry.
    awaitingReply = true;
    client->requestCurrentVersions();
}

juce::String UpdatePanel::getStatusText() const
{
    return isChecking() ? statusText : juce::String();
}

void UpdatePanel::tick()
{
    if (! isChecking())
        return;

    // One request at a time: while a reply is outstanding, the retry time is not looked at. Ticks
    // come only while the page shows, so a retry that falls due on a hidden page waits until it
    // shows again.
    if (! awaitingReply && nowMs() >= nextRequestAt)
        requestVersions();

    repaint();
}

void UpdatePanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    client->purgeOldResults();
    const auto result = client->findResultForUrl (API_Adaptor::endpointUrl (ApiPaths::currentVersions));

    // The client reports other changes too; without a versions result there is nothing to do yet.
    if (result.url.isEmpty())
        return;

    // Taken out at once, or the next change message would find the same reply and count it again.
    client->removeResult (result);
    awaitingReply = false;

    // A list is already up. Taking another reply would append its titles a second time.
    if (! isChecking())
        return;

    switch (ReplyOutcomes::of (result))
    {
        case ReplyOutcome::unreachable: statusText = "Checking failed: the update service could not be reached"; break;
        case ReplyOutcome::failed:
        case ReplyOutcome::refused: statusText = "Checking failed: the update service had an error"; break;
        case ReplyOutcome::unreadable: statusText = "Checking failed: the update service's answer could not be read"; break;
        case ReplyOutcome::answered:
            if (result.tree.getNumChildren() == 0)
                statusText = "Checking failed: the update service listed nothing";
            break;
    }

    // takeReply goes by the tree alone: one with no titles leads to a retry, whatever the outcome
    // above was.
    takeReply (result.tree);
    repaint();
}

void UpdatePanel::takeReply (const juce::ValueTree& versions)
{
    if (! versions.isValid() || versions.getNumChildren() == 0)
    {
        // The current delay is used before it is doubled: 1, 2, 4, 8, 16, 32 seconds, then 60, as
        // 64 is capped. It is not set back, since the first usable list ends the retries.
        nextRequestAt = nowMs() + retryDelayMs;
        retryDelayMs = juce::jmin (retryDelayMs * 2, lastRetryMs);
        return;
    }

    const auto pagePrefix = ProductConfig::get (ProductConfig::Keys::productPagePrefix);

    for (const auto& title : versions)
    {
        Row row;
        row.product = title.getProperty ("product", juce::String()).toString();
        row.available = title.getProperty ("version", juce::String()).toString();

        const auto key = reducedName (row.product);
        // The entry itself decides whether a title counts as installed, not its version text. An
        // entry without a version compares as 0, so it is offered any available version above
        // that.
        const auto installedEntry = key.isEmpty() ? juce::ValueTree() : userTree.getChildWithName (key);
        const auto installer = getInstallerFile (title.getProperty ("download", juce::String()).toString());

        if (installedEntry.isValid())
        {
            row.installed = getInstalledVersion (row.product);
            // Equal counts as up to date: installed "1.50" against available "1.5" needs no
            // update.
            row.state = compareVersions (row.installed, row.available) < 0 ? RowState::getUpdate : RowState::upToDate;

            // Only an up-to-date title loses its installer; for one with an update due the file is
            // kept.
            if (row.state == RowState::upToDate && installer.has_value() && installer->existsAsFile())
                installer->deleteFile();
        }
        else
        {
            row.state = installer.has_value() && installer->existsAsFile() ? RowState::install : RowState::download;
        }

        row.page = pagePrefix + key;

        // No address of its own: the framework would open it past the product's browser hook.
        auto* link = productLinks.add (std::make_unique<juce::HyperlinkButton> (row.product, juce::URL()));
        link->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        link->setTooltip (row.page);
        // The address is captured by value, because the row is a local that is gone when the link
        // is clicked.
        link->onClick = [page = row.page] { SystemBrowser::open (juce::URL (page)); };
        addAndMakeVisible (link);

        // Starts out in the download look; the switch below changes only what differs for the
        // other states.
        auto* button = actionButtons.add (std::make_unique<juce::TextButton> ("Download", "Download"));
        button->setButtonText ("Download");
        button->setColour (juce::TextButton::buttonColourId, RowColours::download);
        button->setToggleState (true, juce::dontSendNotification);
        button->setConnectedEdges (juce::Button::ConnectedOnLeft);
        button->addListener (this);
        addAndMakeVisible (button);

        switch (row.state)
        {
            case RowState::getUpdate:
                button->setButtonText ("Get Update");
                button->setColour (juce::TextButton::buttonColourId, RowColours::update);
                button->setColour (StyleSheet::controlColourId, RowColours::updateControl);
                break;
            case RowState::upToDate:
                button->setButtonText ("Up To Date");
                button->setEnabled (false);
                button->setColour (StyleSheet::controlColourId, RowColours::upToDate);
                button->setColour (juce::TextButton::buttonColourId, RowColours::upToDate);
                break;
            case RowState::install:
                button->setButtonText ("Install");
                button->setColour (juce::TextButton::textColourOffId, findColour (StyleSheet::accentColourId));
                break;
            case RowState::download:
                break;
        }

        // Added in the same pass as its link and button, so index i means the same title in all
        // three lists. buttonClicked and resized rely on that.
        rows.push_back (row);
    }

    const auto needed = firstRowY + (int) rows.size() * rowPitch + bottomSpace;

    // Grows, never shrinks: 22 titles need 34 + 22 * 22 + 45 = 563 pixels, more than the initial
    // 550, while 21 fit with 541.
    if (getHeight() < needed)
        setSize (getWidth(), needed);

    // setSize lays out only when the size really changes, so the new links and buttons are placed
    // here in any case.
    resized();
    // The rows are in, so isChecking() is now false and this stops the timer.
    updateTimer();
    repaint();
}

void UpdatePanel::buttonClicked (juce::Button* button)
{
    const auto row = actionButtons.indexOf (dynamic_cast<juce::TextButton*> (button));

    // No match gives -1, which must not be used as an index.
    if (row < 0)
        return;

    // The click does the same for each state: "Install" opens the title's page too and does not
    // start the installer.
    SystemBrowser::open (juce::URL (rows[(size_t) row].page));
    setVisible (false); // the account panel shows the page again when its tab is chosen
}

//==============================================================================
void UpdatePanel::resized()
{
    const auto c = cellWidth (getWidth());

    // Before a list arrives there are no buttons and the loop does nothing, as in the
    // constructor's setSize. Columns 1 and 2 hold no components; paint() draws them.
    for (int i = 0; i < actionButtons.size(); ++i)
    {
        const auto y = firstRowY + i * rowPitch;
        productLinks[i]->setBounds (columnX (0, getWidth()), y, c, rowHeight);
        actionButtons[i]->setBounds (columnX (3, getWidth()), y, c, rowHeight);
    }
}

void UpdatePanel::visibilityChanged()
{
    updateTimer();
}

void UpdatePanel::updateTimer()
{
    // isShowing() also depends on the parents, so this is called when the hierarchy changes as
    // well as when the panel's own visibility does.
    if (isChecking() && isShowing())
        startTimer (frameMs);
    else
        stopTimer();
}

void UpdatePanel::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const auto W = getWidth();
    const auto text = getPaintColours().text;

    if (isChecking())
    {
        g.setColour (text);
        g.setFont (StyleSheet::withProductFace (juce::Font (15.0f), *this));

        if (statusText != checkingText)
        {
            // What went wrong stays put; the panel asks again meanwhile.
            g.drawFittedText (statusText + (nextRequestAt < std::numeric_limits<juce::int64>::max() ? "\nTrying again shortly" : ""),
                              getLocalBounds().reduced (20), juce::Justification::centred, 3);
            return;
        }

        // One to four dots, a new one each quarter second: at 600 ms, 600 / 250 + 1 = 3. The 66 ms
        // timer is quick enough to show each step.
        const auto dots = juce::String::repeatedString (".", (int) (juce::Time::getMillisecondCounter() % 1000) / 250 + 1);
        g.drawText (dots + " " + statusText + " " + dots, getLocalBounds(), juce::Justification::centred, true);
        return;
    }

    const auto c = cellWidth (W);
    g.setColour (text);
    g.setFont (StyleSheet::withProductFace (juce::Font (12.0f, juce::Font::italic), *this));

    int column = 0;

    // The fourth column, with the buttons, has no heading. The 2 extra pixels fill the gap that
    // cellWidth leaves.
    for (const auto* heading : { "Software", "Installed", "Available" })
        g.drawText (heading, columnX (column++, W), headerY, c + 2, rowHeight, juce::Justification::centred, true);

    g.setFont (StyleSheet::withProductFace (juce::Font (15.0f), *this));
    const auto cellBase = getPaintColours().background.withAlpha (0.9f);

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto y = firstRowY + (int) i * rowPitch;
        const auto& row = rows[i];

        // Set anew for each row, as the texts below change the colour. The hue moves on by 0.02 of
        // a turn per row, so the sixth row is 0.1 away from the first.
        g.setColour (cellBase.withRotatedHue (0.02f * (float) i));

        // The first cell gets only its background here; the product name is the link that lies on
        // top.
        for (int col = 0; col < 3; ++col)
            g.fillRect (columnX (col, W), y, c, rowHeight);

        g.setColour (text);
        // Versions are shown as numbers with two decimals: "1.5" appears as "1.50", and a title
        // that is not installed as "0.00".
        const auto installed = row.installed.isEmpty() ? 0.0 : row.installed.getDoubleValue();
        g.drawText (juce::String (installed, 2), columnX (1, W), y, c, rowHeight, juce::Justification::centred, true);
        g.drawText (juce::String (row.available.getDoubleValue(), 2), columnX (2, W), y, c, rowHeight, juce::Justification::centred, true);
    }
}
