/*
 * An auto-reset event on a non-blocking eventfd: signal adds one to the kernel counter, and wait
 * polls the descriptor and then reads it, which takes the whole count and sets it back to zero.
 * The descriptor itself is what controlWithEvent hands over with a device request, so another
 * process can signal or wait on the same event.
 */
#include "platform/Event.h"

#include "platform/Processes.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform
{
namespace
{
class EventFd : public StreamEvent
{
public:
    explicit EventFd(int descriptor) : fd(descriptor) {}
    ~EventFd() override { ::close(fd); }

    void signal() override
    {
        std::uint64_t one = 1;
        // Only an interrupted write is retried; any other failure leaves the event unsignalled
        // without a report.
        while (::write(fd, &one, sizeof one) < 0 && errno == EINTR)
        {
        }
    }

    WaitResult wait(std::uint32_t ms) override
    {
        pollfd p{fd, POLLIN, 0};
        for (;;)
        {
            // An infinite wait of 0xFFFFFFFF becomes -1 here, which poll takes as no timeout.
            int n = ::poll(&p, 1, static_cast<int>(ms));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return failedWith(errno);
            if (n == 0)
                return WaitResult::timeout;
            // Reading resets the counter: several signals before one wait wake it once,
            // as an auto-reset event does.
            std::uint64_t count;
            if (::read(fd, &count, sizeof count) == sizeof count)
                return WaitResult::signalled;
            // Between poll and read another waiter may have emptied the counter, so the
            // non-blocking read fails with EAGAIN and the loop polls again.
            if (errno == EAGAIN || errno == EINTR)
                continue; // another waiter took it
            return failedWith(errno);
        }
    }

    std::uint64_t handleValue() const override { return static_cast<std::uint64_t>(fd); }
    int descriptor() const override { return fd; }

private:
    static WaitResult failedWith(int error)
    {
        setLastErrorValue(error == EBADF || error == EINVAL ? errorInvalidHandle : errorGenFailure);
        return WaitResult::failed;
    }

    int fd;
};
} // namespace

// Null when the kernel gives no eventfd; callers get no event to wait on.
std::unique_ptr<StreamEvent> StreamEvent::create()
{
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return nullptr;
    return std::make_unique<EventFd>(fd);
}
} // namespace platform
