// zumo-simctl: sends one command to a running simulated driver and prints its reply.
#include "simdriver/wire/Wire.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace
{
int usage()
{
    std::cerr << "usage: zumo-simctl [--dir D] [--timeout SECONDS] COMMAND... (\"help\" lists "
                 "them)\n"
                 "  --timeout: how long to wait for the driver's whole answer, connecting "
                 "included (default 10)\n";
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    std::string dir = simwire::runtimeDir();
    std::string timeoutText = "10";
    double timeoutSeconds = 10;
    int i = 1;
    for (; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if (option == "--dir")
            dir = argv[i + 1];
        else if (option == "--timeout")
        {
            timeoutText = argv[i + 1];
            char* end = nullptr;
            timeoutSeconds = std::strtod(timeoutText.c_str(), &end);
            if (end == timeoutText.c_str() || *end != 0 || !std::isfinite(timeoutSeconds) ||
                timeoutSeconds <= 0 || timeoutSeconds > 86400)
                return usage();
        }
        else
            break;
    }
    if (i >= argc)
        return usage();
    // Words travel each ended by a line feed, so a name may hold spaces and an empty word
    // reaches the driver as one; a line feed inside a word would split it.
    std::string command;
    for (; i < argc; ++i)
    {
        const std::string word = argv[i];
        if (word.find('\n') != std::string::npos)
        {
            std::cerr << "zumo-simctl: a word may not hold a line feed\n";
            return 2;
        }
        command += word + "\n";
    }

    if (dir.empty())
    {
        std::cerr << "zumo-simctl: no runtime folder: set " << simwire::runtimeDirVariable
                  << " to the one zumo-simdriver serves\n";
        return 2;
    }
    // One deadline for the connection (a driver that accepts nobody leaves it waiting in the
    // queue) and the whole reply, however many parts it comes in.
    const simwire::Deadline deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(timeoutSeconds));
    std::string reply;
    auto received = simwire::ReceiveResult::timedOut;
    const int fd = simwire::connectTo(dir + "/" + simwire::controlSocketName, deadline);
    if (fd >= 0)
    {
        received = simwire::sendPacket(fd, command.data(), command.size())
                       ? simwire::receiveControlReply(fd, reply, deadline)
                       : simwire::ReceiveResult::closed;
        ::close(fd);
    }
    else if (errno != ETIMEDOUT)
    {
        std::cerr << "zumo-simctl: no simulated driver at " << dir << "\n";
        return 2;
    }
    if (received == simwire::ReceiveResult::timedOut)
    {
        std::cerr << "zumo-simctl: no answer from the simulated driver at " << dir << " within "
                  << timeoutText << " s\n";
        return 2;
    }
    if (received != simwire::ReceiveResult::received)
    {
        std::cerr << "zumo-simctl: no reply\n";
        return 2;
    }
    std::cout << reply << "\n";
    return reply.rfind("ok", 0) == 0 ? 0 : 1;
}
