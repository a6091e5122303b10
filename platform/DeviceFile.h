// A device interface opened as a file, and the control calls made on it.
#pragma once

#include "platform/Event.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform
{
class DeviceFile
{
public:
    // Opens a device interface path for reading and writing, shared (CreateFile with
    // OPEN_EXISTING). Returns null when the path cannot be opened.
    static std::unique_ptr<DeviceFile> open(const std::string& path);

    virtual ~DeviceFile() = default; // closes the handle

    // DeviceIoControl, synchronous. `in` and `out` may be the same buffer: the reply
    // overwrites the request in place. Returns false when the call failed; `returned`
    // (when given) receives the number of bytes written to `out`. On failure `out` is
    // left as it was.
    virtual bool control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                         std::uint32_t outSize, std::uint32_t* returned) = 0;

    // Turns an address that the driver put into a reply word into a pointer in this
    // process; null when the word names no memory mapped through this handle. A word past
    // the start of a mapping (inside it) gives the pointer at that offset, as an address
    // would. Mappings live as long as the handle.
    virtual void* resolveMapped(std::uint64_t word) = 0;

    // As control(), handing the driver an event that it keeps and signals later. The
    // event's handle value must also be in the request block; on Windows that is all the
    // driver needs, on Linux the event's descriptor travels with the request.
    virtual bool controlWithEvent(std::uint32_t code, const void* in, std::uint32_t inSize,
                                  void* out, std::uint32_t outSize, std::uint32_t* returned,
                                  const StreamEvent& event)
    {
        (void)event;
        return control(code, in, inSize, out, outSize, returned);
    }

protected:
    DeviceFile() = default;
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;
};
} // namespace platform
