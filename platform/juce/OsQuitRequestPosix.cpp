// SIGTERM to the message thread: the handler writes one byte into a pipe that the message
// loop watches.
#include "platform/OsQuitRequest.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Set before the handler is installed and reset to -1 before the pipe closes, so the handler only
// writes to an open end.
std::atomic<int> signalPipe{-1}; // write end, read by the signal handler

void onTerminate(int)
{
    // The write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const int fd = signalPipe.load();
    if (fd >= 0)
    {
        const char byte = 1;
        // The pipe is non-blocking: when it is full the byte is dropped, and the bytes already
        // waiting wake the loop anyway.
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved;
}
} // namespace

namespace platform
{
struct OsQuitRequest::Impl
{
    int fds[2] = {-1, -1};
    struct sigaction previous
    {
    };
    bool installed = false;
    std::function<void()> handler;
};

OsQuitRequest::OsQuitRequest(std::function<void()> handler) : impl(std::make_unique<Impl>())
{
    impl->handler = std::move(handler);
    // On failure no SIGTERM handler is installed and the callback never runs.
    if (::pipe2(impl->fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    signalPipe = impl->fds[1];

    Impl* state = impl.get();
    juce::LinuxEventLoop::registerFdCallback(impl->fds[0],
                                             [state](int fd)
                                             {
                                                 char buffer[16];
                                                 // Drains every queued byte, so several signals
                                                 // before one wake-up call the handler once.
                                                 while (::read(fd, buffer, sizeof buffer) > 0)
                                                 {
                                                 }
                                                 if (state->handler)
                                                     state->handler();
                                             });

    struct sigaction action
    {
    };
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // The previous disposition is kept for the destructor to put back.
    impl->installed = ::sigaction(SIGTERM, &action, &impl->previous) == 0;
}

OsQuitRequest::~OsQuitRequest()
{
    if (impl->installed)
        ::sigaction(SIGTERM, &impl->previous, nullptr);
    signalPipe = -1;
    if (impl->fds[0] >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback(impl->fds[0]);
        ::close(impl->fds[0]);
        ::close(impl->fds[1]);
    }
}
} // namespace platform
