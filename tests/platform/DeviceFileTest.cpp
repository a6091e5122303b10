/*
 * Tests DeviceFile against a FakeDevice that serves an interface folder made by TempRuntime and
 * answers each request through a callback, which sees the request's header and input and returns a
 * reply with output, a success flag, raw bytes, a hang-up or shared-memory maps. The tests cover
 * opening, name case, in-place round trips, failures that must leave the caller's buffers alone,
 * memory resolved by token and many threads sharing one file.
 */
#include "platform/DeviceFile.h"
#include "FakeDriver.h"

#include <gtest/gtest.h>

#include <cstring>

#include <atomic>
#include <sys/mman.h>
#include <thread>

using namespace platform;
using namespace platformtest;

namespace
{
// Each int is narrowed to a byte, so literals such as 0xA0 fit an initializer list of ints.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> v;
    for (int x : values)
        v.push_back(static_cast<std::uint8_t>(x));
    return v;
}

// A successful reply that carries only output; the other reply fields keep their defaults.
FakeReply answer(std::vector<std::uint8_t> output)
{
    FakeReply r;
    r.output = std::move(output);
    return r;
}
} // namespace

TEST(DeviceFile, OpenMissingPathFails)
{
    TempRuntime runtime;
    EXPECT_EQ(DeviceFile::open(runtime.path() + "/interfaces/nothing"), nullptr);
    EXPECT_EQ(DeviceFile::open(""), nullptr);
}

TEST(DeviceFile, OpenIgnoresCaseOfTheInterfaceName)
{
    TempRuntime runtime;
    std::string folder = runtime.addInterface(testClass(), "Dev-ABC");
    FakeDevice device(folder, [](const FakeRequest&) { return answer(bytes({7})); });
    // The folder was made as "Dev-ABC" and is opened as "dEV-abc"; the reply byte 7 shows the
    // request reached that device.
    auto file = DeviceFile::open(runtime.classFolder(testClass()) + "/dEV-abc");
    ASSERT_NE(file, nullptr);
    std::uint8_t out = 0;
    std::uint32_t returned = 0;
    ASSERT_TRUE(file->control(1, nullptr, 0, &out, 1, &returned));
    EXPECT_EQ(out, 7);
}

TEST(DeviceFile, RoundTripInPlace)
{
    TempRuntime runtime;
    std::string folder = runtime.addInterface(testClass(), "dev");
    FakeRequest seen{};
    FakeDevice device(folder,
                      [&](const FakeRequest& r)
                      {
                          seen = r;
                          return answer(bytes({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
                      });
    auto file = DeviceFile::open(folder);
    ASSERT_NE(file, nullptr);

    // One buffer serves as input and output, so the test shows that the input was sent before the
    // reply overwrote it.
    std::uint8_t block[16];
    for (int i = 0; i < 16; ++i)
        block[i] = static_cast<std::uint8_t>(i);
    std::uint32_t returned = 99;
    ASSERT_TRUE(file->control(0x222004, block, 12, block, 16, &returned));
    EXPECT_EQ(seen.header.magic, simwire::requestMagic);
    EXPECT_EQ(seen.header.code, 0x222004u);
    EXPECT_EQ(seen.header.inSize, 12u);
    EXPECT_EQ(seen.header.outSize, 16u);
    EXPECT_EQ(seen.header.numFds, 0u);
    EXPECT_EQ(seen.input, bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})); // before the reply
    // The count is the reply's 6 bytes, not the 16 the caller allowed; bytes 6 to 15 keep their
    // input values.
    EXPECT_EQ(returned, 6u);
    EXPECT_EQ(std::vector<std::uint8_t>(block, block + 16),
              bytes({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST(DeviceFile, FailuresLeaveOutputUntouched)
{
    TempRuntime runtime;
    std::string folder = runtime.addInterface(testClass(), "dev");
    std::atomic<int> calls{0};
    FakeDevice device(folder,
                      [&](const FakeRequest& r)
                      {
                          ++calls;
                          FakeReply reply;
                          // Each control code picks one kind of failure, so one loop below covers
                          // all of them.
                          switch (r.header.code)
                          {
                          case 1: // the call failed: no output
                              reply.succeeded = false;
                              break;
                          case 2: // more bytes than the caller's buffer holds
                              reply.output.assign(r.header.outSize + 1, 0x55);
                              break;
                          case 3: // not a reply at all
                              reply.raw = bytes({1, 2, 3});
                              break;
                          default: // the driver vanishes mid-request
                              reply.hangUp = true;
                              break;
                          }
                          return reply;
                      });
    auto file = DeviceFile::open(folder);
    ASSERT_NE(file, nullptr);

    for (std::uint32_t code : {1u, 2u, 3u, 4u, 1u})
    {
        // The buffer is input and output at once; the all-9 fill shows any byte a failing call
        // writes.
        std::uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        std::uint32_t returned = 1234;
        EXPECT_FALSE(file->control(code, out, 8, out, 8, &returned)) << code;
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), bytes({9, 9, 9, 9, 9, 9, 9, 9}));
        EXPECT_EQ(returned, 1234u);
    }
    // Codes 1, 2, 3 and 4 reach the device; after 4's hang-up the final code 1 fails without a
    // request, so the count stays at 4.
    EXPECT_EQ(calls, 4); // after the hang-up the last call fails without reaching anyone
}

TEST(DeviceFile, MappedMemoryResolvesThroughItsToken)
{
    TempRuntime runtime;
    std::string folder = runtime.addInterface(testClass(), "dev");
    constexpr std::uint64_t token = 0x7000;
    // The expectations below show byte i holding (i + 3) mod 256: p[0] is 3 and p[4095] is 4098
    // mod 256, that is 2.
    int memoryFd = makeMemory(4096, 3);
    ASSERT_GE(memoryFd, 0);
    void* serverView = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, memoryFd, 0);
    FakeDevice device(folder,
                      [&](const FakeRequest&)
                      {
                          FakeReply reply;
                          std::uint32_t word = token;
                          reply.output.resize(4);
                          std::memcpy(reply.output.data(), &word, 4);
                          // The callback can run more than once and the test closes memoryFd
                          // itself, so each reply carries its own duplicate.
                          reply.maps.push_back({token, 4096, ::dup(memoryFd)});
                          return reply;
                      });
    auto file = DeviceFile::open(folder);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->resolveMapped(token), nullptr); // nothing mapped yet

    std::uint32_t word = 0;
    ASSERT_TRUE(file->control(7, nullptr, 0, &word, 4, nullptr));
    ASSERT_EQ(word, token);
    auto* p = static_cast<std::uint8_t*>(file->resolveMapped(word));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(p[4095], static_cast<std::uint8_t>(4095 + 3));
    // The token acts as the mapping's base: token + 16 gives p + 16, while token + 4096, one past
    // the end, and an unrelated 0x1234 give null.
    EXPECT_EQ(file->resolveMapped(token + 16), p + 16);
    EXPECT_EQ(file->resolveMapped(token + 4096), nullptr);
    EXPECT_EQ(file->resolveMapped(0x1234), nullptr);
    // A write through the test's own view appears at p, so the file sees the shared memory rather
    // than a copy.
    static_cast<std::uint8_t*>(serverView)[100] = 0x42; // shared with the driver
    EXPECT_EQ(p[100], 0x42);

    // The same memory mapped again keeps its place.
    ASSERT_TRUE(file->control(7, nullptr, 0, &word, 4, nullptr));
    EXPECT_EQ(file->resolveMapped(token), p);
    ::munmap(serverView, 4096);
    ::close(memoryFd);
}

TEST(DeviceFile, ConcurrentCallersGetTheirOwnReplies)
{
    TempRuntime runtime;
    std::string folder = runtime.addInterface(testClass(), "dev");
    FakeDevice device(folder,
                      [&](const FakeRequest& r)
                      {
                          std::this_thread::yield();
                          std::vector<std::uint8_t> out = r.input;
                          for (auto& b : out)
                              b = static_cast<std::uint8_t>(b + 1);
                          return answer(out);
                      });
    auto file = DeviceFile::open(folder);
    ASSERT_NE(file, nullptr);

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    // Eight threads make 200 calls each, each thread with its own code and fill value t * 16 + i %
    // 16; the device adds one to each byte, so for t = 2, i = 17 the fill is 33 and the reply 34.
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 200; ++i)
                {
                    std::uint8_t block[64];
                    // The largest fill is 7 * 16 + 15 = 127, so the value fits a byte unchanged.
                    std::memset(block, t * 16 + i % 16, sizeof(block));
                    std::uint32_t returned = 0;
                    if (!file->control(static_cast<std::uint32_t>(t), block, 64, block, 64,
                                       &returned) ||
                        returned != 64 ||
                        block[0] != static_cast<std::uint8_t>(t * 16 + i % 16 + 1) ||
                        block[63] != block[0])
                        ++mismatches;
                }
            });
    }
    for (auto& th : threads)
        th.join();
    // Every call must come back with its own code's bytes plus one and a full 64-byte count.
    EXPECT_EQ(mismatches, 0); // a reply taken by the wrong caller shows here
}
