// The register work of a forced exit, for x86_64 targets: the stopped process is sent to
// a syscall instruction with exit_group's number and the code in the argument register.
#include "platform/Processes.h"
#include "platform/posix/ProcessesPosix.h"

#include <cerrno>
#include <sys/ptrace.h>

#if defined(__x86_64__)
#include <sys/syscall.h>
#include <sys/user.h>
#endif

namespace platform::posixdetail
{
#if defined(__x86_64__)
bool redirectToExitGroup(pid_t pid, std::uint32_t exitCode, std::uint32_t& error)
{
    user_regs_struct regs{};
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0)
    {
        error = errno == ESRCH ? errorProcessAborted : errorAccessDenied;
        return false;
    }
    // 0x33 is the 64-bit user code segment; a 32-bit process would need other numbers.
    if (regs.cs != 0x33)
    {
        error = errorNotSupported;
        return false;
    }

    // Overwrite the instruction at the stop with "syscall" (0f 05). The text is the
    // process's private copy, and it never runs anything after this call.
    errno = 0;
    long word = ptrace(PTRACE_PEEKTEXT, pid, reinterpret_cast<void*>(regs.rip), nullptr);
    if (errno != 0)
    {
        error = errorAccessDenied;
        return false;
    }
    word = static_cast<long>((static_cast<unsigned long>(word) & ~0xffffUL) | 0x050fUL);
    if (ptrace(PTRACE_POKETEXT, pid, reinterpret_cast<void*>(regs.rip),
               reinterpret_cast<void*>(word)) != 0)
    {
        error = errorAccessDenied;
        return false;
    }

    regs.rax = SYS_exit_group;
    regs.rdi = exitCode;
    // No longer inside a system call, so the kernel's restart handling for an interrupted
    // blocking call never looks at these registers.
    regs.orig_rax = static_cast<unsigned long long>(-1);
    if (ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0)
    {
        error = errno == ESRCH ? errorProcessAborted : errorAccessDenied;
        return false;
    }
    return true;
}
#else
bool redirectToExitGroup(pid_t, std::uint32_t, std::uint32_t& error)
{
    error = errorNotSupported;
    return false;
}
#endif
} // namespace platform::posixdetail
