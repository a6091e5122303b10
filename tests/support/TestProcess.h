// Child processes of the tests: spawn with extra environment, read stdout
// lines with a deadline, and wait for the exit on a pidfd.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport
{
class TestProcess
{
public:
    // env: "NAME=value" to set, "NAME" alone to remove.
    TestProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    ~TestProcess(); // kills and reaps a child still running

    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line of stdout without its newline; false at end of output or time-out.
    bool readLine(std::string& line, int timeoutMs = 10000);
    // Waits for the end; false on time-out. status as from waitpid.
    bool waitExit(int& status, int timeoutMs = 10000);
    // True while the process has not ended (it may be a zombie not yet reaped otherwise).
    bool running() const;

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string buffered_;
};

// The exit code when the process exited normally, -1 otherwise.
int exitCodeOf(int status);
} // namespace testsupport
