// One running instance of a program per user, with the command line of a later start
// handed to the running one.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform
{
class SingleInstance
{
public:
    // Receives a command line handed over by a later start, on a thread of this object;
    // callers post it on to their message thread.
    using Receiver = std::function<void(const std::string& commandLine)>;

    // Names the instance; nothing is taken until claim().
    explicit SingleInstance(std::string name);
    // Stops receiving (waits for a receiver call in progress) and gives the name up.
    ~SingleInstance();

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True: this process is now the instance, and hand-overs go to receiver until
    // destruction. False: another instance holds the name; commandLine has been handed to
    // it when it could be reached, and this process must quit. Call once.
    bool claim(const std::string& commandLine, Receiver receiver);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
} // namespace platform
