// An auto-reset event that can be handed to the driver with a request: the driver signals
// it once per stream period (CreateEvent / SetEvent / WaitForSingleObject). On Linux it
// is an eventfd, which travels to the simulated driver as a descriptor.
#pragma once

#include <cstdint>
#include <memory>

namespace platform
{
class StreamEvent
{
public:
    enum class WaitResult
    {
        signalled,
        timeout,
        failed, // the wait itself failed (WAIT_FAILED)
    };

    // An unnamed auto-reset event, not signalled; null when it cannot be made.
    static std::unique_ptr<StreamEvent> create();

    virtual ~StreamEvent() = default;
    virtual void signal() = 0;
    // Waits in real time at most ms; a successful wait resets the event.
    virtual WaitResult wait(std::uint32_t ms) = 0;
    // The handle's value as it is written into a request block (HANDLE; eventfd number).
    virtual std::uint64_t handleValue() const = 0;
    // The descriptor that a request hands to the driver; -1 on Windows (the handle value
    // in the block is all the kernel needs there).
    virtual int descriptor() const = 0;

protected:
    StreamEvent() = default;
    StreamEvent(const StreamEvent&) = delete;
    StreamEvent& operator=(const StreamEvent&) = delete;
};
} // namespace platform
