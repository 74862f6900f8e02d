#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include <memory>

class InternalPlugin;
class MySharedData;
class NewsList;
class UpdatePanel;
class UserProfileLayout;

/** The account panel (640 x 422): a tab strip ("MY ACCOUNT", "NEWS", "GET UPDATES")
    beside a viewport that shows the chosen page. The panel owns its pages; the
    viewport only shows one. Message thread only.
*/
class AccountUI : public ColorShiftingComponent,
                  private juce::ChangeListener
{
public:
    /** The tab strip: one band per tab, chosen by click or by the up and down keys. */
    class SectionSelector : public ColorShiftingComponent,
                            public juce::ChangeBroadcaster
    {
    public:
        static constexpr int numTabs = 3;

        SectionSelector();

        /** The tab under y in a strip of the given height; rows below the last band belong to the last tab. */
        static int tabAt (int y, int stripHeight);

        int getSelected() const noexcept { return selected; }
        void setSelected (int tab);

        void mouseDown (const juce::MouseEvent&) override;
        bool keyPressed (const juce::KeyPress&) override;
        void paint (juce::Graphics&) override;

    private:
        int selected = 0;
    };

    static constexpr int panelWidth = 640, panelHeight = 422;

    explicit AccountUI (InternalPlugin* processor);
    ~AccountUI() override;

    SectionSelector& getSectionSelector() noexcept { return selector; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    UserProfileLayout& getProfilePage() noexcept { return *profile; }
    NewsList& getNewsList() noexcept { return *news; }
    UpdatePanel& getUpdatePanel() noexcept { return *updates; }

    /** The page of a tab (0..2). */
    juce::Component* getPage (int tab) const;

    void resized() override;
    void paint (juce::Graphics&) override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    std::shared_ptr<MySharedData> sharedData;
    std::unique_ptr<UserProfileLayout> profile;
    std::unique_ptr<NewsList> news;
    std::unique_ptr<UpdatePanel> updates;
    SectionSelector selector;
    juce::Viewport viewport;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccountUI)
};
