#include "QuitTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quittest
{
PrivateXServer::PrivateXServer()
{
    // Display numbers from a high, per-process base: left to itself Xvfb takes the lowest
    // free one, :0, which is where the toolkit goes when DISPLAY is unset, so other test
    // programs running at the same time would find this server and lose it mid-test. A
    // number already taken makes the server exit at once; -displayfd 1 writes the number
    // to our pipe when the server is ready.
    const int base = 400 + static_cast<int>(getpid() % 2000) * 8;
    for (int attempt = 0; attempt < 32 && display_.empty(); ++attempt)
    {
        const std::string number = std::to_string(base + attempt);
        server_ = std::make_unique<TestProcess>(
            std::vector<std::string>{"/usr/bin/Xvfb", ":" + number, "-displayfd", "1", "-nolisten",
                                     "tcp", "-screen", "0", "640x480x24"});
        std::string line;
        if (server_->started() && server_->readLine(line, 20000) && line == number)
            display_ = ":" + line;
    }
}

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zumo-quit-XXXXXX").string();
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
    if (!(scopeFile >> scope) || scope == 0)
        return {};
    if (scope >= 3)
        return "kernel.yama.ptrace_scope is 3: no process may be traced";
    // Scopes 1 and 2 still allow a tracer with CAP_SYS_PTRACE.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) == 0 &&
        (data[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective & CAP_TO_MASK(CAP_SYS_PTRACE)) != 0)
        return {};
    return "kernel.yama.ptrace_scope is " + std::to_string(scope) +
           " and this process lacks CAP_SYS_PTRACE";
}
} // namespace quittest
