// The ASIO driver's input and output passes beside memcpy of the same bytes, measured side
// by side in one run: 2, 8 and 64 channels x 32, 256 and 2048 samples per period.
#include "asio/AsioDevice.h"
#include "asio/AsioStream.h"
#include "asio/AsioZumo.h"
#include "simdriver/Profiles.h"
#include "simdriver/Protocol.h"
#include "simdriver/SimDriver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// One round, long enough to measure: ns per call.
template <typename F> double timeRound(F&& f)
{
    int calls = 0;
    const auto start = Clock::now();
    auto now = start;
    do
    {
        for (int i = 0; i < 16; ++i)
            f();
        calls += 16;
        now = Clock::now();
    } while (now - start < std::chrono::milliseconds(15));
    return std::chrono::duration<double, std::nano>(now - start).count() / calls;
}

volatile std::uint32_t sink;

struct Setup
{
    std::uint32_t channels, samples;
};
} // namespace

int main()
{
    char pattern[] = "/tmp/zumo-bench.XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    ::setenv("ZUMO_SIMDRIVER_DIR", dir.c_str(), 1);
    int status = 0;
    {
        sim::SimDriver driver(dir);
        sim::Profile p = *sim::findProfile("marrowick4");
        p.inputGroups = {{0, 32}, {2, 32}};
        p.outputGroups = {{0, 32}, {2, 32}};
        p.recordSingle = p.playbackSingle = p.recordDouble = p.playbackDouble = 64;
        driver.plug(p);
        asio::AsioDeviceList list({});
        if (list.count() != 1)
        {
            std::fprintf(stderr, "no simulated device\n");
            return 1;
        }
        asio::AsioDevice& device = *list.getDevice(0);
        bool hostFlag = false;

        std::printf("conversion passes against memcpy of the same bytes (bytes/s ratio)\n");
        std::printf("%8s %8s %12s %12s %12s %9s %9s\n", "channels", "samples", "memcpy ns",
                    "input ns", "output ns", "in/mcpy", "out/mcpy");
        const Setup setups[] = {{2, 32},   {2, 256}, {2, 2048}, {8, 32},   {8, 256},
                                {8, 2048}, {64, 32}, {64, 256}, {64, 2048}};
        for (const Setup& s : setups)
        {
            asio::AsioStream stream(device, hostFlag);
            // Mapped as createBuffers does, so output-ready takes its per-period way.
            device.mapStreamBlock();
            stream.setSampleRate(48000);
            stream.setBufferSize(std::int32_t(s.samples));
            stream.allocateBuffers();
            for (std::uint32_t c = 0; c < s.channels; ++c)
            {
                stream.inputBufferAddress(c);
                stream.outputBufferAddress(c, true);
            }
            // A block of our own with the driver's frame layout: 64 words a frame.
            std::vector<std::uint32_t> frames(std::size_t(s.samples) * 64, 0x00123456);
            std::vector<std::uint64_t> pointers(s.samples);
            for (std::uint32_t i = 0; i < s.samples; ++i)
                pointers[i] = reinterpret_cast<std::uintptr_t>(frames.data() + i * 64);
            std::vector<std::uint8_t> block(0x200, 0);
            const std::uint64_t array = reinterpret_cast<std::uintptr_t>(pointers.data());
            for (std::size_t field : {std::size_t(0x038), std::size_t(0x158)})
                std::memcpy(block.data() + field, &array, 8);
            for (std::size_t field : {std::size_t(0x04C), std::size_t(0x16C)})
                std::memcpy(block.data() + field, &s.samples, 4);
            stream.setBlock(block.data());

            const std::size_t bytes = std::size_t(s.channels) * s.samples * 4;
            std::vector<std::uint8_t> from(bytes, 1), to(bytes);
            // Best of several rounds. The three take turns round by round, so that a change
            // in the machine's load shows in all of them rather than as a difference.
            double copyNs = 1e300, inNs = 1e300, outNs = 1e300;
            for (int r = 0; r < 7; ++r)
            {
                copyNs = std::min(copyNs, timeRound(
                                              [&]
                                              {
                                                  std::memcpy(to.data(), from.data(), bytes);
                                                  sink = to[bytes / 2];
                                              }));
                inNs = std::min(inNs, timeRound([&] { stream.readInputs(0); }));
                outNs = std::min(outNs, timeRound([&] { stream.writeOutputs(0); }));
            }
            std::printf("%8u %8u %12.0f %12.0f %12.0f %9.3f %9.3f\n", s.channels, s.samples, copyNs,
                        inNs, outNs, copyNs / inNs, copyNs / outNs);
            stream.setBlock(nullptr);
            device.releaseStreamBlock();
            stream.release();
        }
    }
    std::filesystem::remove_all(dir);
    return status;
}
