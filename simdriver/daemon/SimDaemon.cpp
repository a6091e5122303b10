// zumo-simdriver: serves the simulated driver to other processes until SIGTERM, SIGINT or
// the control command "quit".
#include "simdriver/Profiles.h"
#include "simdriver/SimDriver.h"
#include "simdriver/wire/Wire.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <sys/signalfd.h>
#include <unistd.h>

namespace
{
// Exit code 2 marks a bad command line, as it does for the other argument errors below.
int usage()
{
    std::cerr << "usage: zumo-simdriver [--dir D] [--strict] "
                 "[--plug PROFILE[,arm=VERSION][,dsp=VERSION][,fpga=VERSION][:NAME]]...\n"
                 "  VERSION: major.minor.patch (5.7.3) or a whole word (0x0507030e)\n";
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    std::string dir = simwire::runtimeDir();
    bool strict = false;
    // Each entry holds the profile with its firmware settings already applied, and the name given
    // after the colon, or an empty name when there is none.
    std::vector<std::pair<sim::Profile, std::string>> plugs; // with the unique name
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (arg == "--strict")
            strict = true;
        else if (arg == "--plug" && i + 1 < argc)
        {
            // The name comes last, so that it may hold commas.
            const std::string plugArg = argv[++i];
            // Only the first colon splits the argument, so the name may hold colons as well as
            // commas. For example, "X,arm=5.7.3:Left, front" gives the key X, one setting
            // arm=5.7.3 and the name "Left, front".
            const auto colon = plugArg.find(':');
            // When there is no colon, substr(0, npos) takes the whole argument, so only the key
            // and settings are parsed.
            std::istringstream parts(plugArg.substr(0, colon));
            std::string key;
            std::getline(parts, key, ',');
            const sim::Profile* profile = sim::findProfile(key);
            if (profile == nullptr)
            {
                std::cerr << "zumo-simdriver: unknown profile " << key << "\n";
                return 2;
            }
            // The settings change this copy, not the profile that findProfile returned, so two
            // plugs of one profile may carry different versions.
            sim::Profile plugged = *profile;
            for (std::string setting; std::getline(parts, setting, ',');)
            {
                const auto eq = setting.find('=');
                // A setting with no '=', or one that setFirmwareVersion rejects, ends the program
                // with the usage code.
                if (eq == std::string::npos ||
                    !sim::setFirmwareVersion(plugged, setting.substr(0, eq),
                                             setting.substr(eq + 1)))
                {
                    std::cerr << "zumo-simdriver: bad setting " << setting << " for " << key
                              << "\n";
                    return usage();
                }
            }
            plugs.emplace_back(plugged,
                               colon == std::string::npos ? "" : plugArg.substr(colon + 1));
        }
        else
            return usage();
    }
    // No runtime folder named: a fresh private one, whose name nobody can guess first.
    bool ownFolder = false;
    if (dir.empty())
    {
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp replaces the trailing XXXXXX with a unique suffix and creates the folder for the
        // caller alone.
        std::string pattern =
            std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/zumo-simdriver-XXXXXX";
        // mkdtemp rewrites its argument in place, so it needs a writable, zero-terminated buffer
        // rather than the string's own storage.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (mkdtemp(name.data()) == nullptr)
        {
            std::cerr << "zumo-simdriver: cannot create a runtime folder: " << std::strerror(errno)
                      << "\n";
            return 1;
        }
        dir = name.data();
        ownFolder = true;
        // Clients find the folder only through the environment variable, so the exact export line
        // is printed for the user to paste.
        std::cerr << "zumo-simdriver: neither " << simwire::runtimeDirVariable
                  << " nor XDG_RUNTIME_DIR is set; serving " << dir << "\n"
                  << "  export " << simwire::runtimeDirVariable << "=" << dir << "\n";
    }

    // Signals are taken through a descriptor; the driver's threads inherit the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // The mask is set before the driver starts its threads, so every thread inherits it. A SIGTERM
    // or SIGINT then stays pending for the signalfd instead of killing the process, and the driver
    // is destroyed normally.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // With SIGPIPE ignored, a write to a client that has gone returns an error instead of ending
    // the daemon.
    std::signal(SIGPIPE, SIG_IGN);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    // The quit handler writes into this pipe, so a "quit" command wakes the same poll that waits
    // for signals.
    int quitPipe[2];
    if (signalFd < 0 || pipe(quitPipe) != 0)
    {
        std::perror("zumo-simdriver");
        return 1;
    }

    try
    {
        const auto setUp = [&](sim::SimDriver& driver)
        {
            driver.setStrict(strict);
            // A long-running daemon keeps only the recent requests.
            driver.setRequestLogLimit(10000);
            driver.setQuitHandler(
                [fd = quitPipe[1]]
                {
                    const char c = 'q';
                    // The result is ignored: a single byte is enough to make the read end
                    // readable.
                    [[maybe_unused]] auto n = write(fd, &c, 1);
                });
            for (const auto& [profile, name] : plugs)
            {
                sim::SimDriver::PlugOptions options;
                options.uniqueName = name;
                driver.plug(profile, options);
            }
        };
        // The first client, however early, finds the devices of the command line plugged.
        sim::SimDriver driver(dir, setUp);
        // std::endl flushes, so a process reading standard output sees "ready" as soon as the
        // driver is built.
        std::cout << "ready" << std::endl;

        pollfd fds[2] = {{signalFd, POLLIN, 0}, {quitPipe[0], POLLIN, 0}};
        // The loop waits with no time-out and retries only on EINTR. A readable signalfd, a quit
        // byte or any other poll error ends the wait, and the driver is then destroyed as the try
        // block closes.
        while (poll(fds, 2, -1) < 0 && errno == EINTR)
        {
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "zumo-simdriver: " << e.what() << "\n";
        // rmdir removes only an empty folder, and only one that this process created.
        if (ownFolder)
            rmdir(dir.c_str());
        return 1;
    }
    // The driver was destroyed at the end of the try block, so its sockets are gone before the
    // folder is removed.
    if (ownFolder)
        rmdir(dir.c_str());
    return 0;
}
