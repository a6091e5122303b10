/*
 * Creates a uniquely named scratch folder that is removed with its contents at destruction. It
 * also reports whether Yama's ptrace_scope and this process's capabilities allow tracing a process
 * that is not a child; an empty string means they do.
 */
#include "QuitTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quittest
{
TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zumo-quit-XXXXXX").string();
    // mkdtemp replaces the six X characters in place; on failure path_ stays empty, so path()
    // returns "" and the destructor removes nothing.
    if (mkdtemp(pattern.data()) != nullptr)
        path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

std::string ptraceOfNonChildForbidden()
{
    std::ifstream scopeFile("/proc/sys/kernel/yama/ptrace_scope");
    int scope = 0;
    // A missing or unreadable ptrace_scope file is treated like scope 0: no restriction.
    if (!(scopeFile >> scope) || scope == 0)
        return {};
    if (scope >= 3)
        return "kernel.yama.ptrace_scope is 3: no process may be traced";
    // Scopes 1 and 2 still allow a tracer with CAP_SYS_PTRACE.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 capability sets span two 32-bit words; CAP_TO_INDEX and CAP_TO_MASK pick the word
    // and bit of CAP_SYS_PTRACE, and pid 0 in the header means the calling process.
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) == 0 &&
        (data[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective & CAP_TO_MASK(CAP_SYS_PTRACE)) != 0)
        return {};
    return "kernel.yama.ptrace_scope is " + std::to_string(scope) +
           " and this process lacks CAP_SYS_PTRACE";
}
} // namespace quittest
