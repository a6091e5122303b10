// Streaming soak: a host of our own streams through the real ASIO driver (loaded with
// dlopen) against the simulated driver's daemon, with every output looped back and checked
// sample-exact. Prints, per setup, the periods missed and the wake-up delay of the host's
// buffer switch after the period's start (p50 / p99 / p99.9 / max, in periods), beside the
// machine's load average.
//
// A period whose loopback is not exact is expected after a missed period or a host that
// overran its period (its outputs then land in another period); "faults" counts the inexact
// periods where neither happened, which only a fault in the data path explains. Both are
// judged by every device's own period counter and time stamp, read from its stream block
// (mapped here too): a period that the devices do not share shows as late or missed on the
// device that is behind, whichever of them is the timing master.
// With --floor, each setup is followed by the machine's own floor for its period: the same
// chain without the driver (a real-time thread on absolute deadlines signalling an eventfd
// that a second real-time thread waits on), for as long as the setup, at most 20 s.
//
//   stream_soak [--seconds N] [--floor] [--setup DEVICESxSAMPLES]...   (default: 20 s;
//   1x32 1x64 1x256 2x32 2x64 2x256)
#include "BuildSettings.h"
#include "asio/Iasio.h"
#include "asio/StreamBlock.h"
#include "platform/DeviceFile.h"
#include "platform/DeviceInterfaces.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace com = platform::com;
using asio::AsioLong;
using Clock = std::chrono::steady_clock;

constexpr int devicesMax = 2, inputsPer = 4, outputsPer = 6; // marrowick2

// One device's period counter and time stamp, read as the driver reads them.
using Position = asio::sb::Period;

Position positionOf(const std::uint8_t* block)
{
    return asio::sb::readPeriod(block);
}

struct Host
{
    asio::IASIO* driver = nullptr;
    AsioLong size = 0;
    std::vector<asio::AsioBufferInfo> buffers;
    std::uint64_t switches = 0;
    std::int64_t lastPosition = -1;
    std::uint64_t missed = 0;
    std::uint64_t inexact = 0;  // periods whose loopback was not sample-exact
    std::uint64_t checked = 0;  // periods checked
    std::uint64_t faults = 0;   // inexact although the host and the periods kept pace
    bool lastOnTime = false;    // the previous switch ended within its period
    std::vector<double> delays; // in periods
    double periodNs = 0;
    std::vector<const std::uint8_t*> blocks; // every device's stream block, in the driver's order
    std::vector<Position> lastPositions;     // at the previous switch
};
Host* host = nullptr;

std::int32_t sampleOf(std::uint64_t sw, int channel, int frame)
{
    return std::int32_t(
        std::uint32_t((sw & 0x7FF) << 13 | std::uint32_t(channel) << 8 | std::uint32_t(frame))
        << 8);
}

asio::AsioTime* bufferSwitchTimeInfo(asio::AsioTime* time, AsioLong half, asio::AsioBool)
{
    const auto now = Clock::now().time_since_epoch();
    Host& h = *host;
    const std::int64_t stamp = std::int64_t(std::uint64_t(time->timeInfo.systemTime.hi) << 32 |
                                            time->timeInfo.systemTime.lo);
    const std::int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    // A switch whose period was read while the driver published the next one comes
    // without a time.
    if (h.delays.size() < h.delays.capacity() &&
        (time->timeInfo.flags & asio::kSystemTimeValid) != 0)
        h.delays.push_back(double(nowNs - stamp) / h.periodNs);
    const std::int64_t position = time->timeInfo.samplePosition.lo;
    if (h.lastPosition >= 0 && position > h.lastPosition)
        h.missed += std::uint64_t((position - h.lastPosition) / h.size - 1);
    h.lastPosition = position;
    // Every device in the period after the one of the previous switch.
    Position positions[devicesMax];
    bool nextPeriod = h.lastPositions.size() == h.blocks.size();
    for (std::size_t d = 0; d < h.blocks.size(); ++d)
    {
        positions[d] = positionOf(h.blocks[d]);
        nextPeriod = nextPeriod && positions[d].stable && h.lastPositions[d].stable &&
                     positions[d].counter == h.lastPositions[d].counter + 1;
    }
    h.lastPositions.assign(positions, positions + h.blocks.size());

    bool exact = true;
    AsioLong badChannel = -1, badFrame = -1;
    std::int32_t got = 0, expected = 0;
    for (const auto& info : h.buffers)
    {
        auto* samples = static_cast<std::int32_t*>(info.buffers[half]);
        if (info.isInput)
        {
            if (h.switches < 2)
                continue;
            const int device = int(info.channelNum) / inputsPer;
            const int output = device * outputsPer + int(info.channelNum) % inputsPer;
            for (AsioLong j = 0; j < h.size && exact; ++j)
            {
                expected = sampleOf(h.switches - 2, output, int(j));
                exact = samples[j] == expected;
                if (!exact)
                    badChannel = info.channelNum, badFrame = j, got = samples[j];
            }
        }
        else
            for (AsioLong j = 0; j < h.size; ++j)
                samples[j] = sampleOf(h.switches, int(info.channelNum), int(j));
    }
    h.driver->outputReady();

    // This period's input is the output that the previous switch sent: it arrives intact
    // when that switch sent it within its period, this one read it within the next, and no
    // period passed between them.
    const auto end =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    bool onTime = true;
    for (std::size_t d = 0; d < h.blocks.size(); ++d)
        onTime = onTime && double(end - positions[d].stamp) < h.periodNs;
    if (h.switches >= 2)
    {
        ++h.checked;
        h.inexact += exact ? 0 : 1;
        if (!exact && onTime && h.lastOnTime && nextPeriod && h.faults++ == 0)
            std::fprintf(stderr, "switch %" PRIu64 ": input %ld frame %ld is %08x, expected %08x\n",
                         h.switches, long(badChannel), long(badFrame), unsigned(got),
                         unsigned(expected));
    }
    h.lastOnTime = onTime;
    ++h.switches;
    return time;
}

void bufferSwitch(AsioLong, asio::AsioBool) {}
void sampleRateDidChange(double) {}
AsioLong asioMessage(AsioLong selector, AsioLong, void*, double*)
{
    return selector == asio::kAsioSupportsTimeInfo ? 1 : 0;
}

std::string loadAverage()
{
    char text[128] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r"))
    {
        if (std::fgets(text, sizeof text, f) == nullptr)
            text[0] = 0;
        std::fclose(f);
    }
    std::string s(text);
    // The three averages only.
    for (int spaces = 0, i = 0; i < int(s.size()); ++i)
        if (s[std::size_t(i)] == ' ' && ++spaces == 3)
            return s.substr(0, std::size_t(i));
    return s;
}

double percentile(std::vector<double>& v, double p)
{
    if (v.empty())
        return 0;
    const std::size_t at = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(at), v.end());
    return v[at];
}

platform::Guid interfaceGuid()
{
    platform::Guid g{buildsettings::interfaceGuidData1,
                     buildsettings::interfaceGuidData2,
                     buildsettings::interfaceGuidData3,
                     {}};
    std::memcpy(g.data4, buildsettings::interfaceGuidData4, 8);
    return g;
}

platform::Guid classId()
{
    platform::Guid g{buildsettings::asioClsidData1,
                     buildsettings::asioClsidData2,
                     buildsettings::asioClsidData3,
                     {}};
    std::memcpy(g.data4, buildsettings::asioClsidData4, 8);
    return g;
}

// The machine's floor for a period of `samples`: the soak's chain of wake-ups without the
// driver, at the same priorities. Prints a row like a setup's.
void floorRow(std::uint32_t samples, double seconds)
{
    const std::int64_t period = std::int64_t(samples) * 1000000000 / 48000;
    const int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event < 0)
        return;
    std::atomic<std::int64_t> deadline{0};
    std::atomic<std::uint64_t> sequence{0};
    std::atomic<bool> done{false};
    std::vector<double> delays;
    delays.reserve(std::size_t(seconds * 1e9 / double(period)) + 1000);
    std::uint64_t wakes = 0, missed = 0;
    auto realtime = []
    {
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO);
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    };
    const std::string before = loadAverage();
    std::thread waiter(
        [&]
        {
            realtime();
            std::uint64_t seen = 0;
            pollfd p{event, POLLIN, 0};
            while (!done.load())
            {
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                std::uint64_t count;
                if (::read(event, &count, sizeof count) != sizeof count)
                    continue;
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                const std::int64_t at = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
                const std::uint64_t s = sequence.load();
                if (seen != 0 && s > seen + 1)
                    missed += s - seen - 1;
                seen = s;
                ++wakes;
                if (delays.size() < delays.capacity())
                    delays.push_back(double(at - deadline.load()) / double(period));
            }
        });
    std::thread timer(
        [&]
        {
            realtime();
            timespec t{};
            ::clock_gettime(CLOCK_MONOTONIC, &t);
            std::int64_t next = std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec + period;
            const std::int64_t end = next + std::int64_t(seconds * 1e9);
            for (; next < end; next += period)
            {
                t.tv_sec = time_t(next / 1000000000);
                t.tv_nsec = long(next % 1000000000);
                while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR)
                {
                }
                // A wake-up a whole period late skips the periods it missed, as the
                // simulated driver's period clock does.
                ::clock_gettime(CLOCK_MONOTONIC, &t);
                const std::int64_t late = std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec - next;
                const std::int64_t skipped = late >= period ? late / period : 0;
                next += skipped * period;
                deadline.store(next);
                sequence.fetch_add(std::uint64_t(1 + skipped));
                const std::uint64_t one = 1;
                if (::write(event, &one, sizeof one) != sizeof one)
                    break;
            }
            done.store(true);
        });
    timer.join();
    waiter.join();
    ::close(event);
    const std::string after = loadAverage();
    std::vector<double> v = delays;
    const double p50 = percentile(v, 0.5), p99 = percentile(v, 0.99), p999 = percentile(v, 0.999),
                 worst = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    std::printf("%7s %7u %9" PRIu64 " %7" PRIu64 " %17s %6s %6.3f %6.3f %6.3f %7.2f   %s -> %s\n",
                "floor", unsigned(samples), wakes, missed, "", "", p50, p99, p999, worst,
                before.c_str(), after.c_str());
    std::fflush(stdout);
}

// One setup; false when it could not run.
bool soak(int devices, std::uint32_t samples, double seconds)
{
    char pattern[] = "/tmp/zumo-soak.XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    ::setenv("ZUMO_SIMDRIVER_DIR", dir.c_str(), 1);
    ::setenv("ZUMO_REGISTRY_DIR", (dir + "/registry").c_str(), 1);
    std::fflush(stdout); // or the child would write what is buffered once more
    const pid_t daemon = ::fork();
    if (daemon == 0)
    {
        std::vector<const char*> args{ZUMO_SIMDRIVER_PATH, "--dir", dir.c_str()};
        for (int i = 0; i < devices; ++i)
        {
            args.push_back("--plug");
            args.push_back("marrowick2");
        }
        args.push_back(nullptr);
        if (FILE* quiet = std::freopen("/dev/null", "w", stdout))
            (void)quiet;
        ::execv(args[0], const_cast<char* const*>(args.data()));
        std::_Exit(127);
    }
    bool ok = false;
    const auto cleanUp = [&]
    {
        ::kill(daemon, SIGTERM);
        ::waitpid(daemon, nullptr, 0);
        std::filesystem::remove_all(dir);
        return ok;
    };

    // The daemon's devices, each set to the buffer size.
    std::vector<std::string> paths;
    for (int tries = 0; tries < 500 && int(paths.size()) < devices; ++tries)
    {
        paths.clear();
        if (auto set = platform::DeviceInterfaceSet::getPresent(interfaceGuid()))
        {
            std::string path;
            for (std::uint32_t i = 0; set->getInterfacePath(i, path); ++i)
                paths.push_back(path);
        }
        if (int(paths.size()) < devices)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (int(paths.size()) < devices)
    {
        std::fprintf(stderr, "the simulated driver's daemon did not come up\n");
        return cleanUp();
    }
    // The driver's device 0 is the last one enumerated. Each block is mapped through a
    // handle of our own, kept open until the end, before the driver maps it.
    Host h;
    std::vector<std::unique_ptr<platform::DeviceFile>> files;
    for (auto path = paths.rbegin(); path != paths.rend(); ++path)
    {
        auto file = platform::DeviceFile::open(*path);
        std::uint32_t block[16] = {};
        block[2] = 9; // SetBufferSize
        block[3] = samples;
        std::uint32_t returned = 0;
        if (!file || !file->control(0x1D2008, block, 64, block, 64, &returned) || block[0] != 0)
        {
            std::fprintf(stderr, "buffer size %u refused\n", samples);
            return cleanUp();
        }
        std::uint32_t map[16] = {0, 2, 1, 1}; // MapStreamBlock
        const auto* mapped =
            file->control(0x1D2008, map, 64, map, 64, &returned) && map[0] == 0 && map[6] != 0
                ? static_cast<const std::uint8_t*>(
                      file->resolveMapped(std::uint64_t{map[5]} << 32 | map[4]))
                : nullptr;
        if (mapped == nullptr)
        {
            std::fprintf(stderr, "stream block not mapped\n");
            return cleanUp();
        }
        h.blocks.push_back(mapped);
        files.push_back(std::move(file));
    }

    void* module = ::dlopen(ZUMO_ASIO_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return cleanUp();
    }
    using GetClassObject = com::HResult (*)(const platform::Guid&, const platform::Guid&, void**);
    auto getClassObject = reinterpret_cast<GetClassObject>(::dlsym(module, "DllGetClassObject"));
    com::IClassFactory* factory = nullptr;
    asio::IASIO* driver = nullptr;
    if (getClassObject != nullptr && getClassObject(classId(), com::iidIClassFactory,
                                                    reinterpret_cast<void**>(&factory)) == com::sOk)
    {
        factory->CreateInstance(nullptr, classId(), reinterpret_cast<void**>(&driver));
        factory->Release();
    }
    host = &h;
    AsioLong inputs = 0, outputs = 0, size = 0, unused = 0;
    asio::AsioCallbacks callbacks{bufferSwitch, sampleRateDidChange, asioMessage,
                                  bufferSwitchTimeInfo};
    if (driver != nullptr && driver->init(nullptr) == 1)
    {
        driver->getChannels(&inputs, &outputs);
        driver->getBufferSize(&unused, &unused, &size, &unused);
        h.driver = driver;
        h.size = size;
        h.periodNs = double(size) * 1e9 / 48000.0;
        h.delays.reserve(std::size_t(seconds * 48000.0 / double(size) * 1.2) + 1000);
        for (AsioLong c = 0; c < inputs; ++c)
            h.buffers.push_back({1, c, {nullptr, nullptr}});
        for (AsioLong c = 0; c < outputs; ++c)
            h.buffers.push_back({0, c, {nullptr, nullptr}});
        driver->setSampleRate(48000);
        if (driver->createBuffers(h.buffers.data(), AsioLong(h.buffers.size()), size, &callbacks) ==
                asio::aseOk &&
            driver->start() == asio::aseOk)
        {
            const std::string before = loadAverage();
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            driver->stop();
            const std::string after = loadAverage();
            std::vector<double> delays = h.delays;
            const double p50 = percentile(delays, 0.5), p99 = percentile(delays, 0.99),
                         p999 = percentile(delays, 0.999),
                         worst =
                             delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
            std::printf("%7d %7u %9" PRIu64 " %7" PRIu64 " %8" PRIu64 "/%-8" PRIu64 " %6" PRIu64
                        " %6.3f %6.3f %6.3f %7.2f   %s -> %s\n",
                        devices, unsigned(size), h.switches, h.missed, h.checked - h.inexact,
                        h.checked, h.faults, p50, p99, p999, worst, before.c_str(), after.c_str());
            std::fflush(stdout);
            ok = true;
        }
        driver->disposeBuffers();
    }
    else
        std::fprintf(stderr, "the ASIO driver did not initialise\n");
    if (driver != nullptr)
        driver->Release();
    host = nullptr;
    ::dlclose(module);
    return cleanUp();
}
} // namespace

int main(int argc, char** argv)
{
    double seconds = 20;
    bool floor = false;
    std::vector<std::pair<int, std::uint32_t>> setups;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (arg == "--floor")
            floor = true;
        else if (arg == "--setup" && i + 1 < argc)
        {
            int devices = 0;
            unsigned samples = 0;
            if (std::sscanf(argv[++i], "%dx%u", &devices, &samples) != 2 || devices < 1 ||
                devices > devicesMax)
            {
                std::fprintf(stderr, "setup: DEVICESxSAMPLES, 1 or 2 devices\n");
                return 2;
            }
            setups.emplace_back(devices, samples);
        }
        else
        {
            std::fprintf(
                stderr,
                "usage: stream_soak [--seconds N] [--floor] [--setup DEVICESxSAMPLES]...\n");
            return 2;
        }
    }
    if (setups.empty())
        setups = {{1, 32}, {1, 64}, {1, 256}, {2, 32}, {2, 64}, {2, 256}};

    std::printf("streaming soak, 48 kHz, %.0f s a setup, loopback checked sample-exact; "
                "delay = host's buffer switch after the period's start, in periods\n",
                seconds);
    std::printf("%7s %7s %9s %7s %17s %6s %6s %6s %6s %7s   %s\n", "devices", "samples", "periods",
                "missed", "exact/checked", "faults", "p50", "p99", "p99.9", "max", "load average");
    int failures = 0;
    for (const auto& [devices, samples] : setups)
    {
        failures += soak(devices, samples, seconds) ? 0 : 1;
        if (floor)
            floorRow(samples, std::min(seconds, 20.0));
    }
    return failures == 0 ? 0 : 1;
}
