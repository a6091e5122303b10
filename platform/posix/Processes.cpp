// Processes on Linux: pidfds as handles, /proc for image names, and a forced exit through
// ptrace. The real parent of the target is not us, so its end is seen on the pidfd.
#include "platform/Processes.h"
#include "platform/posix/ProcessesPosix.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform
{
using posixdetail::Process;

namespace
{
thread_local std::uint32_t lastError = 0;

Process* asProcess(ProcessHandle handle)
{
    return static_cast<Process*>(handle);
}

std::uint32_t errorFromErrno(int error)
{
    switch (error)
    {
    case ESRCH:
        return errorProcessAborted;
    case EPERM:
    case EACCES:
        return errorAccessDenied;
    default:
        return errorGenFailure;
    }
}

// Called directly: glibc 2.36 declares pidfd_open without C linkage for C++.
int openPidfd(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

bool hasEnded(int pidfd)
{
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

pid_t waitForStop(pid_t pid, int& status)
{
    for (;;)
    {
        pid_t r = waitpid(pid, &status, __WALL);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}
// Runs the redirected target until it reaches its exit, then lets it go. Resumed by its
// tracer, a target runs even when it was stopped (SIGSTOP), as a remote thread runs in a
// process whose threads are suspended on Windows; a detach alone would leave it stopped,
// and the wait for its end would never return. Let go at its exit rather than reaped by
// us, its real parent learns of the end as usual.
bool resumeIntoExit(pid_t pid, long signal)
{
    for (;;)
    {
        if (ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(signal)) != 0)
            return errno == ESRCH; // ended meanwhile (SIGKILL)
        int status = 0;
        if (waitForStop(pid, status) != pid)
            return false;
        if (WIFEXITED(status) || WIFSIGNALED(status))
            return true;
        const int event = status >> 16;
        if (event == PTRACE_EVENT_EXIT)
        {
            ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
            return true;
        }
        // A signal that arrives on the way is passed on; a stop (group-stop, shown as an
        // event stop) is resumed.
        signal = event == 0 ? WSTOPSIG(status) : 0;
    }
}
} // namespace

std::uint32_t lastErrorValue()
{
    return lastError;
}

void setLastErrorValue(std::uint32_t error)
{
    lastError = error;
}

std::string systemErrorText(std::uint32_t error)
{
    // This system's own text for the condition that the error value stands for.
    switch (error)
    {
    case errorAccessDenied:
        return std::strerror(EACCES);
    case errorInvalidHandle:
        return std::strerror(EBADF);
    case errorNotSupported:
        return std::strerror(ENOTSUP);
    case errorProcessAborted:
        return std::strerror(ESRCH);
    default:
        return std::strerror(EIO);
    }
}

ProcessHandle openProcessForQuery(ProcessId process)
{
    if (process == 0 || process > static_cast<ProcessId>(INT_MAX))
        return nullptr;
    const auto pid = static_cast<pid_t>(process);
    int fd = openPidfd(pid);
    if (fd < 0)
    {
        setLastErrorValue(errorFromErrno(errno));
        return nullptr;
    }
    return new Process{pid, fd};
}

ProcessHandle duplicateWithAllAccess(ProcessHandle process)
{
    int fd = fcntl(asProcess(process)->pidfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    return new Process{asProcess(process)->pid, fd};
}

void closeProcessHandle(ProcessHandle process)
{
    if (process == nullptr)
        return;
    close(asProcess(process)->pidfd);
    delete asProcess(process);
}

bool processImageFileName(ProcessHandle process, std::string& path)
{
    const auto* p = asProcess(process);
    const std::string link = "/proc/" + std::to_string(p->pid) + "/exe";
    char buffer[260];
    ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    // Same limit as the Windows call: the path and its terminator fit 260 characters.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer))
        return false;
    // Read after the process ended, the pid may already belong to another one.
    if (hasEnded(p->pidfd))
        return false;
    path.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

std::string imageFileNamePart(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

ProcessState processState(ProcessHandle process)
{
    pollfd p{asProcess(process)->pidfd, POLLIN, 0};
    const int r = poll(&p, 1, 0);
    if (r < 0 || (p.revents & (POLLERR | POLLNVAL)) != 0)
        return ProcessState::unknown;
    return r == 1 ? ProcessState::ended : ProcessState::stillActive;
}

bool startRemoteExit(ProcessHandle process, std::uint32_t exitCode)
{
    const pid_t pid = asProcess(process)->pid;
    if (hasEnded(asProcess(process)->pidfd))
    {
        setLastErrorValue(errorProcessAborted);
        return false;
    }
    // Seize rather than attach: no SIGSTOP is left behind for the target to see. The exit
    // is traced so that the target can be let go there (below).
    if (ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT)) != 0)
    {
        setLastErrorValue(errorFromErrno(errno));
        return false;
    }
    int status = 0;
    if (ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0 || waitForStop(pid, status) != pid)
    {
        setLastErrorValue(errorFromErrno(errno));
        ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        return false;
    }
    if (!WIFSTOPPED(status))
    {
        setLastErrorValue(errorProcessAborted); // it ended on its own meanwhile
        return false;
    }
    // A signal that arrived at the same moment is passed on, not swallowed.
    const bool eventStop = (status >> 16) == PTRACE_EVENT_STOP;
    const long pendingSignal = eventStop ? 0 : WSTOPSIG(status);

    std::uint32_t error = 0;
    if (!posixdetail::redirectToExitGroup(pid, exitCode, error))
    {
        ptrace(PTRACE_DETACH, pid, nullptr, reinterpret_cast<void*>(pendingSignal));
        setLastErrorValue(error);
        return false;
    }
    if (!resumeIntoExit(pid, pendingSignal))
    {
        setLastErrorValue(errorFromErrno(errno));
        return false;
    }
    return true;
}

void waitForProcessEnd(ProcessHandle process)
{
    pollfd p{asProcess(process)->pidfd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR)
    {
    }
}
} // namespace platform
