// zumo-simctl: sends one command to a running simulated driver and prints its reply.
#include "simdriver/wire/Wire.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::string dir = simwire::runtimeDir();
    std::string command;
    int i = 1;
    if (i + 1 < argc && std::string(argv[i]) == "--dir")
    {
        dir = argv[i + 1];
        i += 2;
    }
    if (i >= argc)
    {
        std::cerr << "usage: zumo-simctl [--dir D] COMMAND... (\"help\" lists them)\n";
        return 2;
    }
    // Words travel one per line, so a name may hold spaces.
    for (; i < argc; ++i)
        command += std::string(argv[i]) + "\n";

    if (dir.empty())
    {
        std::cerr << "zumo-simctl: no runtime folder: set " << simwire::runtimeDirVariable
                  << " to the one zumo-simdriver serves\n";
        return 2;
    }
    const int fd = simwire::connectTo(dir + "/" + simwire::controlSocketName);
    if (fd < 0)
    {
        std::cerr << "zumo-simctl: no simulated driver at " << dir << "\n";
        return 2;
    }
    std::vector<std::uint8_t> reply;
    std::vector<int> fds;
    if (!simwire::sendPacket(fd, command.data(), command.size()) ||
        !simwire::receivePacket(fd, reply, fds))
    {
        std::cerr << "zumo-simctl: no reply\n";
        return 2;
    }
    const std::string text(reply.begin(), reply.end());
    std::cout << text << "\n";
    return text.rfind("ok", 0) == 0 ? 0 : 1;
}
