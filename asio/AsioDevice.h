// The ASIO driver's own device layer: the list of accepted device interfaces and one
// object per interface that speaks the driver's request protocol for streaming.
#pragma once

#include "asio/StreamBlock.h"
#include "device/HwInfoWords.h"
#include "device/Protocol.h"
#include "platform/DeviceFile.h"
#include "platform/DeviceInterfaces.h"
#include "platform/Event.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace asio
{
// Room for 101 meter words; longer poll replies are cut to it.
constexpr std::size_t pollReplyBytes = 468;

struct HwInfoImage
{
    std::uint8_t bytes[hwInfoImageBytes] = {};
    std::uint32_t word(int i) const;
};

class AsioDevice
{
public:
    // Reads the interface's values and its driver information; isValid() tells the outcome.
    AsioDevice(const std::string& path, platform::DeviceInterfaceSet& set, std::uint32_t index);
    ~AsioDevice();
    AsioDevice(const AsioDevice&) = delete;
    AsioDevice& operator=(const AsioDevice&) = delete;

    // Not counted: a second open does nothing. A handle that cannot be opened makes the
    // device invalid.
    void open();
    void close();
    // True only for a whole reply with status 0; otherwise the kept copy stays as it was.
    bool getDriverInfo();
    // The stream block mapped into this process; null when the driver refused it. Valid
    // until releaseStreamBlock or the handle closes.
    void* mapStreamBlock();
    void releaseStreamBlock();
    // False when the driver refused (another application holds the channel).
    bool reserveChannel(bool input, std::uint32_t channel);
    void setBufferSize(std::uint32_t samples); // outcome ignored
    bool setStreamEvent(const platform::StreamEvent& event);
    bool startStream();
    bool stopStream();
    // No lock: called from the stream thread after every output pass.
    void signalOutputReady();
    // The poll reply, kept in this object until the next poll; null when it failed.
    const std::uint8_t* poll();
    bool setClock(std::int32_t source, std::int32_t rate); // -1 leaves that part unchanged
    // While the driver's rate is locked only that rate; otherwise the record's range.
    bool canSampleRate(std::uint32_t rate) const;
    void shutdown(); // releases the stream block and closes
    bool isValid() const { return valid != 0; }
    // Whether the driver still answers a request on the open handle (a driver-information
    // request whose reply is not kept): false once the device or the driver is gone.
    bool answers();

    const HwInfoImage& hwinfo() const { return info; }
    const DriverInfo& driverInfo() const { return drvInfo; }
    // Whether the device had its values and could be opened, but did not answer the
    // driver-information request when it was made.
    bool notAnswering() const { return silent; }
    const char* uniqueName() const { return name; }
    std::uint32_t vendorId() const
    {
        return info.word(hwinfo::uniqueIdHigh) >> hwinfo::vendorIdShift;
    }

private:
    // One DriverRequest block, in and out; false when the call itself failed.
    bool request(DriverRequest& block, std::uint32_t* returned = nullptr,
                 const platform::StreamEvent* event = nullptr);
    // A command transaction with the retry rule of the streaming driver.
    bool transact(std::uint32_t inSize, void* out, std::uint32_t outSize);

    char path[260] = {};
    int valid = 1;
    HwInfoImage info;
    DriverInfo drvInfo{};
    bool silent = false;
    std::uint32_t pollReplySize = 0;
    alignas(4) std::uint8_t pollReply[pollReplyBytes] = {};
    std::unique_ptr<platform::DeviceFile> handle;
    int openCount = 0;
    std::recursive_mutex mutex;
    HwCommandFrame frame{};
    char name[52] = {};
};

class AsioDeviceList
{
public:
    // Enumerates at once; an empty list of ids accepts every vendor.
    explicit AsioDeviceList(const std::vector<std::uint32_t>& vendorIds);
    ~AsioDeviceList();
    AsioDeviceList(const AsioDeviceList&) = delete;
    AsioDeviceList& operator=(const AsioDeviceList&) = delete;

    AsioDevice* getDevice(std::uint32_t i) const; // null past the end; the list owns it
    std::uint32_t count() const { return std::uint32_t(devices.size()); }
    // Accepted interfaces left out because they did not answer the driver-information
    // request; the others are listed all the same.
    std::uint32_t notAnsweringCount() const { return notAnswering; }

private:
    void clear();
    std::unique_ptr<platform::DeviceInterfaceSet> deviceInfoSet;
    // Front is device 0: each accepted interface goes in front of those before it.
    std::vector<std::unique_ptr<AsioDevice>> devices;
    std::uint32_t notAnswering = 0;
};

// The driver's interface class.
platform::Guid deviceInterfaceGuid();
} // namespace asio
