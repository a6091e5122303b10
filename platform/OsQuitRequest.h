// The operating system asking the program to end (SIGTERM here; on Windows the toolkit
// reports the session's end itself), delivered on the message thread.
#pragma once

#include <functional>
#include <memory>

namespace platform
{
class OsQuitRequest
{
public:
    // One object at a time; the handler runs on the message thread.
    explicit OsQuitRequest(std::function<void()> handler);
    ~OsQuitRequest();

    OsQuitRequest(const OsQuitRequest&) = delete;
    OsQuitRequest& operator=(const OsQuitRequest&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace platform
