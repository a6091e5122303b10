// Device requests per second through zhw to the simulated driver, beside a raw round trip
// of the same bytes over the same transport.
#include "BuildSettings.h"
#include "device/zhw.h"
#include "platform/DeviceFile.h"
#include "platform/DeviceInterfaces.h"
#include "simdriver/SimDriver.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
// Fixture for all three benchmarks: a temporary folder, a simulated driver with one plugged
// profile, a zhw device opened on the first interface found, and a second raw handle on the same
// path. Any failure here exits the process, since no benchmark can run without a device.
struct Bench
{
    std::string dir;
    std::unique_ptr<sim::SimDriver> driver;
    zhw::Ptr device;
    std::unique_ptr<platform::DeviceFile> raw;

    Bench()
    {
        char pattern[] = "/tmp/zumo-bench.XXXXXX";
        dir = ::mkdtemp(pattern);
        ::setenv("ZUMO_SIMDRIVER_DIR", dir.c_str(), 1);
        driver = std::make_unique<sim::SimDriver>(dir);
        driver->plug(*sim::findProfile("kestrane12"));

        platform::Guid guid{buildsettings::interfaceGuidData1,
                            buildsettings::interfaceGuidData2,
                            buildsettings::interfaceGuidData3,
                            {}};
        // data4 is an array, so it is copied byte by byte.
        for (int i = 0; i < 8; ++i)
            guid.data4[i] = buildsettings::interfaceGuidData4[i];
        auto set = platform::DeviceInterfaceSet::getPresent(guid);
        std::string path;
        // Only interface index 0 is used; the fixture plugs exactly one device.
        if (set == nullptr || !set->getInterfacePath(0, path))
        {
            std::fprintf(stderr, "no simulated device\n");
            std::exit(1);
        }
        device = new zhw(path, *set, 0);
        // open() reports success as 0.
        if (device->open() != 0)
        {
            std::fprintf(stderr, "cannot open the simulated device\n");
            std::exit(1);
        }
        // A separate handle on the same path, so BM_RawPollRoundTrip can send the same bytes
        // without zhw in the way.
        raw = platform::DeviceFile::open(path);
    }

    // Teardown runs in reverse order of setup: both handles go before the driver that serves them,
    // and the folder is removed last.
    ~Bench()
    {
        raw.reset();
        device->close();
        device = nullptr;
        driver.reset();
        std::filesystem::remove_all(dir);
    }
};

Bench& bench()
{
    // Built on the first benchmark's call and shared by all later ones; destroyed at program exit,
    // after main returns.
    static Bench instance;
    return instance;
}

void BM_ZhwPoll(benchmark::State& state)
{
    auto& b = bench();
    for (auto _ : state)
        benchmark::DoNotOptimize(b.device->poll());
    // Each iteration is one request, so items per second in the report is requests per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZhwPoll)->UseRealTime();

void BM_ZhwSetMonitorGain(benchmark::State& state)
{
    auto& b = bench();
    float dB = -6.0f;
    for (auto _ : state)
        benchmark::DoNotOptimize(b.device->setMonitorGain(0, 0, dB));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZhwSetMonitorGain)->UseRealTime();

// The poll's bytes sent straight through the platform's device file.
void BM_RawPollRoundTrip(benchmark::State& state)
{
    auto& b = bench();
    HwCommandFrame frame{};
    frame.length = 6;
    frame.category = CatHwInfo;
    frame.command = 1;
    std::uint8_t reply[sizeof(PollReply)];
    // The reply length is taken from zhw, so the raw call asks for the same reply size that zhw's
    // poll does.
    auto replySize = static_cast<std::uint32_t>(b.device->getPollReplySize());
    for (auto _ : state)
    {
        std::uint32_t returned = 0;
        benchmark::DoNotOptimize(
            b.raw->control(IOCTL_HW_COMMAND, &frame, 28, reply, replySize, &returned));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPollRoundTrip)->UseRealTime();

// Keeps each run's time per request, to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Keys carry the "/real_time" suffix because every benchmark here is registered with
    // UseRealTime.
    std::map<std::string, double> nsPerRequest;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Only iteration runs are kept; aggregate rows (mean, median and so on) would otherwise
        // overwrite them under other names. For example, 0.5 s accumulated over 100000 iterations
        // gives 5000 ns.
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                nsPerRequest[run.benchmark_name()] =
                    run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
    }
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto zhwPoll = reporter.nsPerRequest.find("BM_ZhwPoll/real_time");
    auto rawPoll = reporter.nsPerRequest.find("BM_RawPollRoundTrip/real_time");
    // The summary line is printed only when both runs took place; a --benchmark_filter that leaves
    // either out skips it.
    if (zhwPoll != reporter.nsPerRequest.end() && rawPoll != reporter.nsPerRequest.end())
    {
        // For example, 5000 ns against 4000 ns prints 200000 and 250000 requests/s and a ratio of
        // 1.250, so a ratio above 1 means zhw costs more.
        std::printf("poll through zhw: %.0f requests/s; raw round trip: %.0f requests/s; "
                    "zhw / raw time ratio: %.3f\n",
                    1e9 / zhwPoll->second, 1e9 / rawPoll->second,
                    zhwPoll->second / rawPoll->second);
    }
    benchmark::Shutdown();
    return 0;
}
