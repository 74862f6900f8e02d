/*
 * Looks for half-written search queries while one thread replaces the shared query, a second pages
 * through it and the test's own thread keeps reading it. Each query repeats one number in several
 * fields, so a mixture of two shows up as a mismatch.
 */
#include "online/API_Adaptor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace search_query_tests
{
namespace
{
TEST (SharedSearchQuery, ReadersSeeOnlyWholeQueriesWhileAnotherThreadWritesAndPages)
{
    API_Adaptor client;
    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 }, reads { 0 };

    // The page count doubles as the serial number: with pageCount 12 the texts must be "query 12"
    // and "product 12". The page may move, but not past the count.
    auto consistent = [] (const SearchQuery& q)
    {
        return q.search == "query " + juce::String (q.pageCount) && q.productName == "product " + juce::String (q.pageCount)
               && q.page <= q.pageCount;
    };

    SearchQuery first;
    first.search = "query 1";
    first.productName = "product 1";
    first.kind = 7;
    // Stored before the threads start, so even the first read finds a consistent query.
    client.setLastQuery (first);

    std::thread writer ([&]
    {
        // Runs from 1 to 5000 and starts over, as 5000 % 5000 + 1 is 1.
        for (int n = 1; ! stop; n = n % 5000 + 1)
        {
            SearchQuery q;
            q.search = "query " + juce::String (n);
            q.productName = "product " + juce::String (n);
            q.page = 1;
            q.pageCount = n;
            q.kind = 7; // no requests for this kind
            client.runSearch (q, false);
        }
    });

    std::thread pager ([&]
    {
        while (! stop)
            client.nextPage();
    });

    // 300 ms of reads, and however long a loaded machine takes for a hundred of them.
    const auto end = juce::Time::getMillisecondCounter() + 300;
    const auto giveUp = end + (juce::uint32) testing_support::patientWaitMs;

    for (auto now = juce::Time::getMillisecondCounter(); (now < end || reads.load() <= 100) && now < giveUp; now = juce::Time::getMillisecondCounter())
    {
        if (! consistent (client.getLastQuery()))
            ++torn;

        ++reads;
    }

    stop = true;
    // Both threads use locals of this test by reference, so they must have ended before it
    // returns.
    writer.join();
    pager.join();

    EXPECT_GT (reads.load(), 100);
    EXPECT_EQ (torn.load(), 0);
}
} // namespace

} // namespace search_query_tests
