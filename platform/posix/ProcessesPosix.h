// Internal to the Linux backend of platform/Processes.h.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace platform::posixdetail
{
// A process handle: the pid and a pidfd that pins it, so that a reused pid never
// names another process.
struct Process
{
    pid_t pid;
    int pidfd;
};

// Makes the stopped-and-seized process call exit_group(exitCode) once it runs again.
// Machine-specific; false with a Windows error value when it cannot.
bool redirectToExitGroup(pid_t pid, std::uint32_t exitCode, std::uint32_t& error);
} // namespace platform::posixdetail
