#include "AccountTestSupport.h"

#include "base/SharedConstants.h"
#include "support/Snapshots.h"
#include "ui/account/AccountUI.h"
#include "ui/account/LoginLayout.h"
#include "ui/account/NewsList.h"
#include "ui/account/UpdatePanel.h"
#include "ui/account/UserProfileLayout.h"
#include "ui/foundation/StyleSheet.h"

namespace account_snapshot_tests
{
namespace
{
using namespace account_testing;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

// Returns a PNG of 120 by 120 pixels. The width matters: the test below knows that a picture has
// been loaded when its width reads 120.
juce::MemoryBlock pictureFile()
{
    juce::Image image (juce::Image::RGB, 120, 120, true);
    {
        // The drawing context ends with this scope, before the image is encoded, so that all
        // drawing has reached the pixels.
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colours::darkorange, 0, 0, juce::Colours::purple, 120, 120, false));
        g.fillAll();
        g.setColour (juce::Colours::white);
        g.fillEllipse (35, 35, 50, 50);
    }

    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

class AccountSnapshots : public AccountTest
{
protected:
    // Asks the component itself for the colours, so a sheet shows the values in force where that
    // component sits, including those it takes from its parents or look-and-feel.
    std::vector<snapshots::Swatch> swatches (juce::Component& c)
    {
        return { { "background 10000", c.findColour (StyleSheet::backgroundColourId) },
                 { "accent 10005", c.findColour (StyleSheet::accentColourId) },
                 { "text 10006", c.findColour (StyleSheet::textColourId) } };
    }

    // The 20 ms let the page change arrive before the caller draws the panel.
    void selectTab (AccountUI& panel, int tab)
    {
        panel.getSectionSelector().setSelected (tab);
        runMessageLoopFor (20);
    }

    juce::String picture() const { return server.getBaseUrl() + "pictures/card.png"; }
};

TEST_F (AccountSnapshots, PanelTabsFormsProfileNewsAndUpdates)
{
    server.setFile ("pictures/card.png", pictureFile());
    server.setJson ("marketing/get_news/",
                    R"([{"headline":"Forty new drum loops","body":"The Tessaline pack brings forty loops recorded on a 1970s kit, cut to tempo.","action":"Get Pack","action_url":"https://www.example.test/p","news_image":")"
                        + picture() + R"("},
                        {"headline":"Tip of the week","body":"Hold shift while you drag a knob to set it finely."}])");
    // These are the installed versions, one child tree per product, set against the server's list
    // below: 1.5 counts as equal to 1.50, 2.0 is behind 2.1, and 3.0 is ahead of 2.5.
    shared->getUserData().appendChild (juce::ValueTree ("Brindlex").setProperty ("version", "1.5", nullptr), nullptr);
    shared->getUserData().appendChild (juce::ValueTree ("Quindle").setProperty ("version", "2.0", nullptr), nullptr);
    shared->getUserData().appendChild (juce::ValueTree ("Mirelock").setProperty ("version", "3.0", nullptr), nullptr);
    // Tessaline has no installed version, but a file with the name from its download address
    // already lies in the updates folder, so its row offers Install. Sweepwell has neither and
    // offers Download.
    ASSERT_TRUE (SharedConstants::updatesFolder().getChildFile ("tessaline.exe").create().wasOk());
    server.setJson ("updates/get_all_current_versions/",
                    R"([{"product":"Brindlex","version":"1.50","download":"https://dl.example.test/brindlex.pkg"},
                        {"product":"Quindle","version":"2.1","download":"https://dl.example.test/quindle.pkg"},
                        {"product":"Mirelock","version":"2.5","download":"https://dl.example.test/mirelock.pkg"},
                        {"product":"Tessaline","version":"1.0","download":"https://dl.example.test/tessaline.exe"},
                        {"product":"Sweepwell","version":"1.2","download":"https://dl.example.test/sweepwell.pkg"}])");

    snapshots::Sheet sheet ("Account panel", 2, 660, 480);
    snapshots::Sheet large ("Account panel at 2x", 1, 1300, 900);

    // A separate panel with empty user data is added before the message loop has run, so no reply
    // can have filled its rows yet.
    auto checking = std::make_unique<UpdatePanel> (juce::ValueTree ("userData"));
    checking->setSize (380, 200);
    sheet.add ("Updates while checking", *checking, swatches (*checking));

    AccountUI panel (nullptr);
    sheet.add ("Signed out: the choice page", panel, swatches (panel));
    large.add ("Signed out, 2x", snapshots::render (panel, 2.0f));

    auto& login = panel.getProfilePage().getLoginLayout();
    login.getChoicePage().ownAccountButton.triggerClick();
    // Half the slide time catches both pages on their way. The full slide time that follows brings
    // the total to one and a half, so the next picture shows the form at rest.
    runMessageLoopFor (LoginLayout::slideMs / 2);
    sheet.add ("Sliding to the form (half way)", panel);
    runMessageLoopFor (LoginLayout::slideMs);
    sheet.add ("Login form, untouched", panel);

    auto& form = login.getFormPage();
    form.signUpButton.triggerClick();
    runMessageLoopFor (20);
    // The confirmation is left out on purpose, so one picture holds both a masked field and a
    // placeholder.
    typeInto (form.emailField, "sue@example.test");
    typeInto (form.userField, "sue");
    typeInto (form.passwordField, "hunter22");
    sheet.add ("Sign-up form: the password masked, the confirmation still a placeholder", panel);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.getNewsList().getNumItems() == 2; }));
    // The picture is fetched separately from the news list, so two items being there does not mean
    // that the card is complete.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.getNewsList().getItem (0)->getPicture().getPicture().getWidth() == 120; }));
    selectTab (panel, 1);
    sheet.add ("News: a card with picture and action, one without", panel, swatches (panel.getNewsList()));
    large.add ("News, 2x", snapshots::render (panel, 2.0f));

    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.getUpdatePanel().getNumRows() == 5; }));
    selectTab (panel, 2);
    sheet.add ("Updates: Up To Date, Get Update, Up To Date (newer), Install, Download", panel,
               { { "Get Update", juce::Colour (0xff008000) }, { "Download", juce::Colour (0xffffa500) }, { "Up To Date", juce::Colour (0xffd3d3d3) } });
    large.add ("Updates, 2x", snapshots::render (panel, 2.0f));

    // Set before the merge, which triggers the profile request; the merged data has no name, so
    // "Sue Example" proves that the reply has arrived.
    server.setJson ("registration/get_user_info/", R"({"name":"Sue Example","profile_image":")" + picture() + R"("})");
    shared->mergeUserData (juce::ValueTree ("response").setProperty ("id", 12, nullptr).setProperty ("email", "sue@example.test", nullptr));
    selectTab (panel, 0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.getProfilePage().getNameEditor().getText() == "Sue Example"; }));
    // Unlike the name, a late picture does not end the test: the sheets are still saved and show
    // what was there.
    runMessageLoopUntil ([&] { return panel.getProfilePage().getPicture().getPicture().getWidth() == 120; });
    sheet.add ("Profile, signed in", panel);
    large.add ("Profile, 2x", snapshots::render (panel, 2.0f));

    EXPECT_TRUE (sheet.save ("account-panel").existsAsFile());
    EXPECT_TRUE (large.save ("account-panel-2x").existsAsFile());
}
} // namespace

} // namespace account_snapshot_tests
