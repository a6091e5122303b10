// The read of the stream block's period fields against a writer that stores between its
// loads: every schedule of the writer's stores over the reader's loads is tried, and each
// read must give the fields of one period, never a mix of two.
#include "asio/StreamBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
namespace sb = asio::sb;

struct Fields
{
    std::uint32_t sequence = 0, master = 0, counter = 0;
    std::int64_t stamp = 0;
};

enum class Store
{
    sequenceUp,
    master,
    stamp,
    counter,
};

// The block as a writer changes it: before the reader's load number n, the writer makes
// every store scheduled at n.
class InterleavedBlock
{
public:
    InterleavedBlock(Fields start, Fields next, std::vector<Store> stores,
                     std::vector<int> schedule)
        : now(start), next(next), stores(std::move(stores)), schedule(std::move(schedule))
    {
    }

    std::uint32_t word(std::size_t offset) const
    {
        advance();
        switch (offset)
        {
        case sb::positionSequence:
            return now.sequence;
        case sb::masterFlag:
            return now.master;
        case sb::periodCounter:
            return now.counter;
        }
        ADD_FAILURE() << "word at " << offset;
        return 0;
    }
    std::int64_t wide(std::size_t offset) const
    {
        advance();
        EXPECT_EQ(offset, sb::periodTimeStamp);
        return now.stamp;
    }

private:
    void advance() const
    {
        for (std::size_t s = 0; s < stores.size(); ++s)
            if (schedule[s] == loads)
                switch (stores[s])
                {
                case Store::sequenceUp:
                    ++now.sequence;
                    break;
                case Store::master:
                    now.master = next.master;
                    break;
                case Store::stamp:
                    now.stamp = next.stamp;
                    break;
                case Store::counter:
                    now.counter = next.counter;
                    break;
                }
        ++loads;
    }

    mutable Fields now;
    const Fields next;
    const std::vector<Store> stores;
    const std::vector<int> schedule; // per store, the load it comes before (non-decreasing)
    mutable int loads = 0;
};

// Calls f with every non-decreasing schedule of `stores` stores over loads 0..last.
template <typename F> void everySchedule(std::size_t stores, int last, F f)
{
    std::vector<int> schedule(stores, 0);
    while (true)
    {
        f(schedule);
        std::size_t i = stores;
        while (i > 0 && schedule[i - 1] == last)
            --i;
        if (i == 0)
            return;
        const int from = ++schedule[i - 1];
        for (std::size_t j = i; j < stores; ++j)
            schedule[j] = from;
    }
}

std::string describe(const std::vector<int>& schedule)
{
    std::string s;
    for (int at : schedule)
        s += std::to_string(at) + " ";
    return s;
}

TEST(StreamBlockRead, AWriterStoringBetweenAnyTwoLoadsNeverGivesAMixOfTwoPeriods)
{
    struct Case
    {
        const char* writer;
        Fields start, next;
        std::vector<Store> stores;
        bool together; // the writer's stores are made at once, between two loads
    } cases[] = {
        // The driver's order: the sequence odd, the master flag, the stamp, the counter,
        // the sequence even. The master flag changes too, as when a device takes over.
        {"sequence word",
         {8, 0, 41, 4100},
         {10, 1, 42, 4200},
         {Store::sequenceUp, Store::master, Store::stamp, Store::counter, Store::sequenceUp},
         false},
        // A driver that leaves the sequence word 0: only the counter, read again after the
        // stamp, tells a period published during the read. Nothing tells a driver that
        // stopped between its two stores.
        {"no sequence word",
         {0, 1, 41, 4100},
         {0, 1, 42, 4200},
         {Store::stamp, Store::counter},
         true},
        {"no sequence word, counter first",
         {0, 1, 41, 4100},
         {0, 1, 42, 4200},
         {Store::counter, Store::stamp},
         true},
    };
    // Two attempts' loads and more: every store lands in the first two attempts, or after
    // the read has ended.
    constexpr int loadsPerAttempt = 6, lastLoad = 3 * loadsPerAttempt;
    for (const Case& c : cases)
    {
        int schedules = 0, mixed = 0;
        everySchedule(c.stores.size(), lastLoad,
                      [&](const std::vector<int>& schedule)
                      {
                          if (c.together && schedule.front() != schedule.back())
                              return;
                          ++schedules;
                          const InterleavedBlock block(c.start, c.next, c.stores, schedule);
                          const sb::Period p = sb::readPeriodWith(block, 4);
                          ASSERT_TRUE(p.stable) << c.writer << ": " << describe(schedule);
                          const bool old = p.master == c.start.master &&
                                           p.counter == c.start.counter && p.stamp == c.start.stamp;
                          const bool next = p.master == c.next.master &&
                                            p.counter == c.next.counter && p.stamp == c.next.stamp;
                          if (!old && !next && mixed++ < 3)
                              ADD_FAILURE() << c.writer << ": schedule " << describe(schedule)
                                            << "read master " << p.master << " counter "
                                            << p.counter << " stamp " << p.stamp;
                      });
        EXPECT_EQ(mixed, 0) << c.writer << " of " << schedules;
        EXPECT_GT(schedules, lastLoad) << c.writer;
    }
}

TEST(StreamBlockRead, ADriverStuckInAPublishGivesNoStableRead)
{
    // The writer made the sequence odd and stored the stamp, and stops there.
    const InterleavedBlock block({8, 1, 41, 4100}, {10, 1, 42, 4200},
                                 {Store::sequenceUp, Store::stamp}, {0, 0});
    const sb::Period p = sb::readPeriodWith(block, 50);
    EXPECT_FALSE(p.stable);
    // What the last loads found: the counter still tells the period that was published.
    EXPECT_EQ(p.counter, 41u);
}
} // namespace
