#include "platform/RandomBits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace rnd = platform::random;

namespace
{
std::atomic<int> seedsTaken{0};

std::uint64_t noEntropy()
{
    ++seedsTaken;
    throw std::runtime_error("random_device: no entropy source");
}

std::uint64_t countedEntropy()
{
    ++seedsTaken;
    return 0x0123456789abcdefu;
}

// Installs an entropy source for one test.
struct EntropySource
{
    explicit EntropySource(std::uint64_t (*source)())
    {
        seedsTaken = 0;
        rnd::setEntropySource(source);
    }
    ~EntropySource() { rnd::setEntropySource(nullptr); }
    EntropySource(const EntropySource&) = delete;
    EntropySource& operator=(const EntropySource&) = delete;
};

// `count` values taken on a new thread of their own (seeded afresh).
std::vector<std::uint64_t> takenOnANewThread(int count)
{
    std::vector<std::uint64_t> values;
    std::thread(
        [&]
        {
            for (int i = 0; i < count; ++i)
                values.push_back(rnd::bits());
        })
        .join();
    return values;
}
} // namespace

// Where the system has no entropy source, threads seeded by the same source still take
// different values, and nothing throws; the source is asked once per thread, not per value.
TEST(RandomBits, WithoutAnEntropySourceThreadsStillDiffer)
{
    const EntropySource none(noEntropy);
    std::set<std::uint64_t> seen;
    for (int thread = 0; thread < 4; ++thread)
    {
        for (const std::uint64_t value : takenOnANewThread(256))
            EXPECT_TRUE(seen.insert(value).second) << "repeated on thread " << thread;
    }
    EXPECT_EQ(seedsTaken, 4);
}

TEST(RandomBits, EachThreadIsSeededOnce)
{
    const EntropySource counted(countedEntropy);
    EXPECT_EQ(takenOnANewThread(1000).size(), 1000u);
    EXPECT_EQ(seedsTaken, 1);
}

// A forked child seeds again: with its parent's generator it would make the names its
// parent makes next.
TEST(RandomBits, AForkedChildDoesNotRepeatItsParent)
{
    rnd::bits(); // this thread's generator is seeded
    int pipeEnds[2];
    ASSERT_EQ(0, ::pipe(pipeEnds));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const std::uint64_t value = rnd::bits();
        ::_exit(::write(pipeEnds[1], &value, sizeof value) == sizeof value ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::uint64_t childs = 0;
    EXPECT_EQ(::read(pipeEnds[0], &childs, sizeof childs), static_cast<ssize_t>(sizeof childs));
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(childs, rnd::bits());
}
