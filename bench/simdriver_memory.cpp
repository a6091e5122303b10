// The simulated driver's memory over devices that come and go: the daemon runs on its own,
// and rounds of plugs and unplugs of a Kestrane 12 go through its control socket, each
// device opened by a client that maps its statistics record and stream block and starts a
// stream before the device goes. After every round the daemon's resident memory (whole,
// private, shared memory) and its open descriptors are printed, then the growth per cycle
// from the first round's end to the last's, and over the second half of the rounds (the
// daemon's request log, 10,000 requests at most, fills over the first 2,000 cycles or so).
//
//   simdriver_memory [--rounds N] [--cycles N] [--help]   (default: 7 rounds of 30 cycles)
//
// The daemon's folder is made under $TMPDIR (/tmp without it).
#include "device/Protocol.h"
#include "platform/DeviceFile.h"
#include "platform/Event.h"
#include "simdriver/wire/Wire.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
const char* const usage = "usage: simdriver_memory [--rounds N] [--cycles N]   (N from 1 to "
                          "100000; default: 7 rounds of 30 cycles)\n";

struct Figures
{
    long rssKb = 0, anonKb = 0, shmemKb = 0;
    int descriptors = 0;
};

Figures figuresOf(pid_t pid)
{
    Figures f;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
    {
        const auto value = [&line] { return std::atol(line.c_str() + line.find(':') + 1); };
        if (line.rfind("VmRSS:", 0) == 0)
            f.rssKb = value();
        else if (line.rfind("RssAnon:", 0) == 0)
            f.anonKb = value();
        else if (line.rfind("RssShmem:", 0) == 0)
            f.shmemKb = value();
    }
    if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str()))
    {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                ++f.descriptors;
        ::closedir(d);
    }
    return f;
}

std::string command(const std::string& dir, const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const int fd = simwire::connectTo(dir + "/" + simwire::controlSocketName, deadline);
    if (fd < 0)
        return "error no control socket";
    std::string reply;
    if (!simwire::sendPacket(fd, text.data(), text.size()) ||
        simwire::receiveControlReply(fd, reply, deadline) != simwire::ReceiveResult::received)
        reply = "error no reply";
    ::close(fd);
    return reply;
}

bool driverRequest(platform::DeviceFile& file, std::array<std::uint32_t, 16>& block,
                   const platform::StreamEvent* event = nullptr)
{
    std::uint32_t returned = 0;
    return event != nullptr
               ? file.controlWithEvent(IOCTL_DRIVER_REQUEST, block.data(), 64, block.data(), 64,
                                       &returned, *event)
               : file.control(IOCTL_DRIVER_REQUEST, block.data(), 64, block.data(), 64, &returned);
}

// One device's life: plugged, used by a client as the ASIO driver uses it, unplugged.
bool cycle(const std::string& dir)
{
    const std::string plugged = command(dir, "plug\nkestrane12\nquiet\n");
    const auto space = plugged.find(' ', 3);
    if (plugged.rfind("ok ", 0) != 0 || space == std::string::npos)
    {
        std::fprintf(stderr, "plug: %s\n", plugged.c_str());
        return false;
    }
    const std::string id = plugged.substr(3, space - 3);
    {
        auto file = platform::DeviceFile::open(plugged.substr(space + 1));
        auto event = platform::StreamEvent::create();
        if (!file || !event)
        {
            std::fprintf(stderr, "cannot open device %s\n", id.c_str());
            return false;
        }
        std::array<std::uint32_t, 16> block{};
        block[2] = MapStatisticsBlock;
        bool ok = driverRequest(*file, block) && block[0] == 0;
        block = {};
        block[1] = 2;
        block[2] = MapStreamBlock;
        block[3] = 1;
        ok = ok && driverRequest(*file, block) && block[0] == 0;
        block = {};
        block[2] = SetStreamEvent;
        block[3] = std::uint32_t(event->handleValue());
        block[4] = std::uint32_t(event->handleValue() >> 32);
        ok = ok && driverRequest(*file, block, event.get()) && block[0] == 0;
        block = {};
        block[2] = StartStream;
        ok = ok && driverRequest(*file, block) && block[0] == 0;
        // A few periods, so that the stream block's pages are touched.
        for (int i = 0; ok && i < 3; ++i)
            ok = event->wait(1000) == platform::StreamEvent::WaitResult::signalled;
        if (!ok)
        {
            std::fprintf(stderr, "device %s did not stream\n", id.c_str());
            return false;
        }
        const std::string unplugged = command(dir, "unplug\n" + id + "\n");
        if (unplugged != "ok")
        {
            std::fprintf(stderr, "unplug %s: %s\n", id.c_str(), unplugged.c_str());
            return false;
        }
    }
    return true;
}

// A count given on the command line: decimal digits only, 1 to 100000; 0 otherwise.
int countOption(const char* text)
{
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > 6 || std::strspn(text, "0123456789") != length)
        return 0;
    const int n = std::atoi(text);
    return n <= 100000 ? n : 0;
}
} // namespace

int main(int argc, char** argv)
{
    int rounds = 7, cyclesPerRound = 30;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--help")
        {
            std::fputs(usage, stdout);
            return 0;
        }
        int* target = option == "--rounds"   ? &rounds
                      : option == "--cycles" ? &cyclesPerRound
                                             : nullptr;
        const int value = target != nullptr && i + 1 < argc ? countOption(argv[++i]) : 0;
        if (value == 0)
        {
            std::fprintf(stderr, "simdriver_memory: bad option or value: %s\n%s", argv[i], usage);
            return 2;
        }
        *target = value;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/zumo-memory.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
    {
        std::perror(("simdriver_memory: " + pattern).c_str());
        return 1;
    }
    const std::string dir = pattern;
    std::fflush(stdout); // or the child would write what is buffered once more
    int ready[2];
    if (::pipe(ready) != 0)
        return 1;
    const pid_t daemon = ::fork();
    if (daemon == 0)
    {
        ::dup2(ready[1], 1);
        ::execl(ZUMO_SIMDRIVER_PATH, ZUMO_SIMDRIVER_PATH, "--dir", dir.c_str(),
                static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(ready[1]);
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n')
    {
    }
    int status = 0;
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };

    std::printf("simulated driver's daemon, %d rounds of %d plugs and unplugs of a Kestrane 12\n",
                rounds, cyclesPerRound);
    std::printf("%6s %7s %10s %10s %10s %6s\n", "round", "cycles", "RSS MB", "private MB",
                "shmem MB", "fds");
    settle();
    const Figures start = figuresOf(daemon);
    std::printf("%6s %7d %10.1f %10.1f %10.1f %6d\n", "start", 0, start.rssKb / 1024.0,
                start.anonKb / 1024.0, start.shmemKb / 1024.0, start.descriptors);
    Figures first, half, last;
    for (int round = 1; round <= rounds && status == 0; ++round)
    {
        for (int i = 0; i < cyclesPerRound && status == 0; ++i)
            if (!cycle(dir))
                status = 1;
        settle(); // the daemon's connection threads end after the handles close
        last = figuresOf(daemon);
        if (round == 1)
            first = last;
        if (round == rounds / 2)
            half = last;
        std::printf("%6d %7d %10.1f %10.1f %10.1f %6d\n", round, round * cyclesPerRound,
                    last.rssKb / 1024.0, last.anonKb / 1024.0, last.shmemKb / 1024.0,
                    last.descriptors);
        std::fflush(stdout);
    }
    const auto growth = [&](const char* what, const Figures& from, int cycles)
    {
        std::printf("growth per cycle %s: %.2f KB RSS, %.2f descriptors\n", what,
                    double(last.rssKb - from.rssKb) / cycles,
                    double(last.descriptors - from.descriptors) / cycles);
    };
    if (status == 0 && rounds > 1)
        growth("after round 1", first, (rounds - 1) * cyclesPerRound);
    if (status == 0 && rounds > 3)
        growth("over the second half", half, (rounds - rounds / 2) * cyclesPerRound);
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
    std::filesystem::remove_all(dir);
    return status;
}
