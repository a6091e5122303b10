// disposeBuffers beside host threads that poll getSamplePosition back to back, and beside as
// many threads that only spin: what the position reads cost a dispose, as against the load
// of the threads alone. Disposed of while streaming (the polls find the master's block) and
// with the buffers only made (they find none). In process, with the simulated driver in step
// mode: the stream starts and stops, no period comes.
//   dispose_bench [--rounds N] [--threads N,N,...]
#include "asio/AsioZumo.h"
#include "simdriver/Profiles.h"
#include "simdriver/SimDriver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Empty callbacks for createBuffers; message answers 0 to every selector.
void bufferSwitch(asio::AsioLong, asio::AsioBool) {}
asio::AsioLong message(asio::AsioLong, asio::AsioLong, void*, double*)
{
    return 0;
}

// Each worker adds its total here once, so its loop's results are not discarded.
std::atomic<std::uint64_t> sink{0};

struct Figures
{
    double median = 0, p99 = 0, max = 0;
};

Figures figuresOf(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    // The index is floor(q·n), clamped to the last element. With 200 rounds, the median is element
    // 100 and p99 is element 198. rounds is at least 1, so ms is never empty.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * ms.size()))]; };
    return {at(0.5), at(0.99), ms.back()};
}

// Times `rounds` disposes, each after a fresh createBuffers (and start when `running`), while
// `threads` threads run `work` until the rounds are done.
template <typename Work>
Figures measure(asio::AsioZumo& zumo, asio::AsioCallbacks& callbacks, bool running, int rounds,
                int threads, Work work)
{
    asio::AsioLong size = 0, unused = 0;
    // Only the third value, the preferred buffer size, is kept; the other outputs all land in
    // unused.
    zumo.getBufferSize(&unused, &unused, &size, &unused);
    std::atomic<bool> working{true};
    std::atomic<int> started{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [&]
            {
                ++started;
                std::uint64_t local = 0;
                while (working.load(std::memory_order_relaxed))
                    local += work();
                sink += local;
            });
    // Timing starts only once every worker is running, so the first dispose already has the full
    // load beside it.
    while (started.load() != threads)
        std::this_thread::yield();
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r)
    {
        // One input and one output, both on channel 0.
        asio::AsioBufferInfo infos[2] = {{1, 0, {nullptr, nullptr}}, {0, 0, {nullptr, nullptr}}};
        if (zumo.createBuffers(infos, 2, size, &callbacks) != asio::aseOk ||
            (running && zumo.start() != asio::aseOk))
        {
            std::fprintf(stderr, "createBuffers or start failed\n");
            std::exit(1);
        }
        // Only disposeBuffers is timed; createBuffers and start stay outside the measurement.
        const auto start = Clock::now();
        zumo.disposeBuffers();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    working = false;
    for (auto& w : workers)
        w.join();
    return figuresOf(std::move(ms));
}

// Parses comma-separated non-negative integers and stops at the first token that is not one:
// "2,6,x" gives {2,6}, and an empty string gives no counts, so no rows are printed.
std::vector<int> parseList(const char* text)
{
    std::vector<int> out;
    for (const char* p = text; *p != 0;)
    {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p || v < 0)
            break;
        out.push_back(int(v));
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}
} // namespace

int main(int argc, char** argv)
{
    int rounds = 200;
    std::vector<int> threadCounts{2, 6};
    // Options are read as name and value pairs. A final option without a value is ignored, and so
    // are unknown names. --rounds is raised to at least 1.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--threads") == 0)
            threadCounts = parseList(argv[i + 1]);
    }
    char pattern[] = "/tmp/zumo-bench.XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    ::setenv("ZUMO_SIMDRIVER_DIR", dir.c_str(), 1);
    ::setenv("ZUMO_REGISTRY_DIR", (dir + "/registry").c_str(), 1);
    int status = 0;
    {
        sim::SimDriver driver(dir);
        // In step mode the stream starts and stops but no period arrives, so bufferSwitch is never
        // called.
        driver.device(driver.plug(*sim::findProfile("marrowick2"))).setStreamStepMode(true);
        asio::AsioZumo* zumo = asio::AsioZumo::createInstance(nullptr);
        asio::AsioCallbacks callbacks{bufferSwitch, nullptr, message, nullptr};
        // init reports success as 1.
        if (zumo == nullptr || zumo->init(nullptr) != 1)
        {
            std::fprintf(stderr, "no simulated device\n");
            status = 1;
        }
        else
        {
            std::printf("disposeBuffers beside N threads, %d rounds each (ms)\n", rounds);
            std::printf("%3s  %-10s %-16s %9s %9s %9s\n", "N", "state", "beside", "median", "p99",
                        "max");
            auto poll = [zumo]
            {
                asio::AsioSamples p{};
                asio::AsioTimeStamp t{};
                zumo->getSamplePosition(&p, &t);
                // Adds 1 on top of the position, so each poll adds at least as much as a spin
                // does.
                return std::uint64_t(p.lo) + 1;
            };
            auto spin = [] { return std::uint64_t(1); };
            for (const int n : threadCounts)
                for (const bool running : {true, false})
                {
                    const char* state = running ? "streaming" : "prepared";
                    // Polled and spun runs take turns for the same N and state, so a change in the
                    // machine's load affects both rows.
                    const Figures polled = measure(*zumo, callbacks, running, rounds, n, poll);
                    const Figures spun = measure(*zumo, callbacks, running, rounds, n, spin);
                    std::printf("%3d  %-10s %-16s %9.3f %9.3f %9.3f\n", n, state, "position polls",
                                polled.median, polled.p99, polled.max);
                    std::printf("%3d  %-10s %-16s %9.3f %9.3f %9.3f\n", n, state, "spinning",
                                spun.median, spun.p99, spun.max);
                }
        }
        // Released whether or not init succeeded, and before the SimDriver goes out of scope.
        if (zumo != nullptr)
            zumo->Release();
    }
    std::filesystem::remove_all(dir);
    return status;
}
