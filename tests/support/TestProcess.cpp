/*
 * Spawns a child with an edited copy of this process's environment and its stdout on a pipe, then
 * reads that pipe line by line and learns of the exit through a pidfd. readLine keeps partial
 * output between calls. waitExit and running poll the pidfd, and once waitExit has reaped the
 * child, the destructor only closes descriptors.
 */
#include "tests/support/TestProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport
{
namespace
{
int openPidfd(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& changes)
{
    std::vector<std::string> result;
    for (char** e = environ; *e != nullptr; ++e)
        result.emplace_back(*e);
    for (const auto& change : changes)
    {
        const auto eq = change.find('=');
        // The key keeps its '=' so that changing FOO leaves FOOBAR alone; a change without '='
        // uses the whole string as the name and only removes it.
        const std::string key = change.substr(0, eq) + "=";
        for (auto it = result.begin(); it != result.end();)
            it = it->compare(0, key.size(), key) == 0 ? result.erase(it) : it + 1;
        if (eq != std::string::npos)
            result.push_back(change);
    }
    return result;
}
} // namespace

TestProcess::TestProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    int fds[2];
    // Both pipe ends close on exec, and the dup2 onto fd 1 gives the child a copy without that
    // flag, so only its stdout stays open. On failure nothing is spawned and every descriptor
    // stays -1.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);

    std::vector<std::string> envStrings = mergedEnvironment(env);
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path; args and envp point into argv
    // and envStrings, which outlive the call.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0)
    {
        pid_ = pid;
        pidfd_ = openPidfd(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so that reading reaches end of output once the child has
    // closed its own.
    close(fds[1]);
    out_ = fds[0];
}

TestProcess::~TestProcess()
{
    if (pid_ > 0 && !reaped_)
    {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (pidfd_ >= 0)
        close(pidfd_);
    if (out_ >= 0)
        close(out_);
}

bool TestProcess::readLine(std::string& line, int timeoutMs)
{
    for (;;)
    {
        const auto nl = buffered_.find('\n');
        if (nl != std::string::npos)
        {
            line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return true;
        }
        pollfd p{out_, POLLIN, 0};
        // The time-out applies to each wait on the pipe, not to the whole line.
        if (poll(&p, 1, timeoutMs) != 1)
            return false;
        char chunk[512];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

bool TestProcess::waitExit(int& status, int timeoutMs)
{
    if (pid_ <= 0 || reaped_)
        return false;
    pollfd p{pidfd_, POLLIN, 0};
    // The pidfd turns readable once the child has ended, so waitpid then returns at once.
    if (poll(&p, 1, timeoutMs) != 1)
        return false;
    reaped_ = waitpid(pid_, &status, 0) == pid_;
    return reaped_;
}

bool TestProcess::running() const
{
    if (pid_ <= 0 || reaped_)
        return false;
    pollfd p{pidfd_, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

int exitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace testsupport
