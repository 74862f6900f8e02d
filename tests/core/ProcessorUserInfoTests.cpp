/*
 * Checks against canned server replies that user details are requested when an email is set, not
 * again once a userId is merged in, and not at all without an email.
 */
#include "../online/OnlineTestFixture.h"

#include "effects/utility/GainProcessor.h"

namespace processor_user_info_tests
{
namespace
{
class ProcessorUserInfo : public online_testing::OnlineTest {};

TEST_F (ProcessorUserInfo, SignedInUserDetailsAreFetchedAndMerged)
{
    server.setJson ("registration/get_user_info/", R"({"email":"bob@example.test","userId":7,"name":"Bob"})");

    GainProcessor processor;
    auto user = processor.sharedState().getUserData();
    user.setProperty ("email", "bob@example.test", nullptr);

    // Must be complete on return: the checks below run no message loop first.
    processor.fetchUserInfo (true);
    ASSERT_EQ (server.getNumRequests(), 1);
    EXPECT_EQ (processor.sharedState().getUserName(), "Bob");
    EXPECT_EQ ((int) user.getProperty ("userId"), 7);

    processor.fetchUserInfo (true);
    EXPECT_EQ (server.getNumRequests(), 1) << "a user whose data has a userId is not asked for again";
}

TEST_F (ProcessorUserInfo, SignedOutUsersAreNeverLookedUp)
{
    GainProcessor processor;
    processor.fetchUserInfo (true);
    processor.fetchUserInfo (false);
    // Gives a request that was started but not awaited time to reach the server before the count.
    testing_support::runMessageLoopFor (100);
    EXPECT_EQ (server.getNumRequests(), 0);
}
} // namespace

} // namespace processor_user_info_tests
