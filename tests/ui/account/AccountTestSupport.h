#pragma once

#include "../../online/OnlineTestFixture.h"
#include "../../online/SignInTestSupport.h"
#include "../controls/ControlTestSupport.h"

#include "online/SessionToken.h"
#include "parameters/MySharedData.h"
#include "support/DisplayMessageRecorder.h"

namespace account_testing
{
using namespace online_testing;

/** The web service at a stand-in, a signed-out shared user data that the web clients
    read, the style sheet as an editor has it, notices and browser pages recorded. */
class AccountTest : public OnlineTest
{
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();
        shared = getSharedData();
        shared->clearUserData();
        API_Adaptor::setUserData (shared->getUserData());
    }

    void TearDown() override
    {
        testing_support::runMessageLoopFor (20);
        OnlineTest::TearDown();
    }

    void signInLocally (int id, const juce::String& email, const juce::String& name = {})
    {
        auto user = shared->getUserData();
        user.setProperty ("email", email, nullptr);
        user.setProperty ("name", name, nullptr);
        user.setProperty ("id", id, nullptr);
    }

    /** Types text into an editable label through its editor, as a user would. */
    static void typeInto (juce::Label& label, const juce::String& text)
    {
        label.showEditor();
        auto* editor = label.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        editor->setText (text, true);
        label.hideEditor (false);
    }

    testing_support::ScopedDefaultStyleSheet styleSheet;
    testing_support::DisplayMessageRecorder notices;
    BrowserStandIn browser;
    std::shared_ptr<MySharedData> shared;
};
} // namespace account_testing
