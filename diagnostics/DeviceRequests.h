// The diagnostic requests and commands of one device: the streaming counters, their
// reset and the driver's event log.
#pragma once

#include "device/zhw.h"

#include <cstdint>

namespace diag
{
using EventLogEntry = ::EventLogEntry;

// The tool's view of one device's diagnostic requests; the device object sends them.
class DeviceRequests
{
public:
    explicit DeviceRequests(zhw::Ptr device) : dev(std::move(device)) {}

    zhw& device() const { return *dev; }

    HwCommandResult readStatistics(std::uint32_t& fifoLevel, std::uint32_t& p5,
                                   std::uint32_t& underruns, std::uint32_t& overflows,
                                   std::uint32_t& syncCount)
    {
        return dev->readStatistics(fifoLevel, p5, underruns, overflows, syncCount);
    }
    void resetStatistics() { dev->resetStatistics(); }
    int readEventLogEntry(std::uint32_t index, EventLogEntry& entry)
    {
        return dev->readEventLogEntry(index, entry);
    }

private:
    zhw::Ptr dev;
};
} // namespace diag
