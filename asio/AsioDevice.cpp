/*
 * Reads each device interface's stored hardware record and name, opens the interface file, and
 * speaks two driver protocols over it. Fixed-size DriverRequest blocks handle stream set-up:
 * mapping the shared block, reserving channels, buffer size, event, start and stop. HwCommandFrame
 * transactions handle polling and clock setting. Construction opens the handle, checks that the
 * driver answers a driver-information request and closes it again on success, with valid and
 * silent telling the outcome. The recursive mutex serialises the locking requests that share the
 * handle and the one command frame. AsioDeviceList enumerates present interfaces, keeps the valid
 * accepted ones in reverse order of enumeration and shuts down the rest.
 */
#include "asio/AsioDevice.h"

#include "BuildSettings.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace asio
{
namespace
{
// Word index counts 4-byte units; memcpy lets the bytes sit at any alignment, and the value comes
// out in host byte order.
std::uint32_t getWord(const std::uint8_t* bytes, std::size_t word)
{
    std::uint32_t v;
    std::memcpy(&v, bytes + word * 4, 4);
    return v;
}
} // namespace

std::uint32_t HwInfoImage::word(int i) const
{
    return getWord(bytes, std::size_t(i));
}

platform::Guid deviceInterfaceGuid()
{
    platform::Guid g{buildsettings::interfaceGuidData1,
                     buildsettings::interfaceGuidData2,
                     buildsettings::interfaceGuidData3,
                     {}};
    // The initialiser left data4 zeroed; its 8 bytes are filled here in one copy.
    std::memcpy(g.data4, buildsettings::interfaceGuidData4, 8);
    return g;
}

AsioDevice::AsioDevice(const std::string& interfacePath, platform::DeviceInterfaceSet& set,
                       std::uint32_t index)
{
    // Copying at most sizeof path - 1 bytes leaves the last byte as the zero from the initialiser,
    // so a longer interface path is cut but still terminated.
    std::strncpy(path, interfacePath.c_str(), sizeof path - 1);
    frame.version = 1; // never changes

    // When the key cannot be opened the device keeps its zeroed record and empty name, stays valid
    // and still goes on to open the handle.
    if (auto key = set.openKey(index))
    {
        // size goes in as the buffer's room and comes back as the bytes read; a missing record
        // makes the device invalid before any file is opened.
        std::uint32_t size = hwInfoImageBytes;
        if (key->readValue("hwinfo_caps", info.bytes, size) != platform::ValueResult::ok)
        {
            valid = 0;
            return;
        }
        char text[sizeof name] = {};
        size = sizeof text;
        if (key->readValue("unique_name", text, size) == platform::ValueResult::ok && size > 0)
        {
            // A 10-byte value whose tenth byte is its terminator keeps all nine characters; text
            // is sized as name, so name always ends terminated.
            text[size - 1] = 0; // the last byte read becomes the terminator
            std::memcpy(name, text, sizeof name);
        }
        else
            std::strcpy(name, "Marrowick");
    }

    // Four bytes per physical channel plus 64, capped at the buffer: 18 outputs and 10 inputs give
    // 28 * 4 + 64 = 176 bytes, while 120 channels would give 544 and are cut to 468.
    pollReplySize = std::min<std::uint32_t>(
        (info.word(hwinfo::physicalOutputs) + info.word(hwinfo::physicalInputs)) * 4 + 64,
        std::uint32_t(pollReplyBytes));

    // A file that cannot be opened leaves valid 0 with silent false, so the list does not count
    // the device as not answering.
    open();
    if (!valid)
        return;
    // On success the handle is closed again, so a listed device sits closed until a stream opens
    // it.
    if (!getDriverInfo())
    {
        valid = 0;
        silent = true;
    }
    else
        close();
}

AsioDevice::~AsioDevice() = default;

void AsioDevice::open()
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    // openCount is only ever 0 or 1, so one close after any number of opens closes the file.
    if (openCount != 0)
        return;
    handle = platform::DeviceFile::open(path);
    if (!handle)
        valid = 0;
    else
        openCount = 1;
}

void AsioDevice::close()
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    // Closing a device that is not open does nothing.
    if (openCount > 0 && --openCount == 0)
        handle.reset();
}

bool AsioDevice::request(DriverRequest& block, std::uint32_t* returned,
                         const platform::StreamEvent* event)
{
    // The block serves as both input and output buffer, so the reply overwrites the request in
    // place.
    if (!handle)
        return false;
    if (event != nullptr)
        return handle->controlWithEvent(IOCTL_DRIVER_REQUEST, &block, sizeof block, &block,
                                        sizeof block, returned, *event);
    return handle->control(IOCTL_DRIVER_REQUEST, &block, sizeof block, &block, sizeof block,
                           returned);
}

bool AsioDevice::getDriverInfo()
{
    // A block of its own and no lock: it only replaces the kept copy. A reply that is cut
    // short or carries a status holds no driver information, and taking its zero words
    // would leave a buffer size of 0 behind.
    DriverRequest block{};
    block.code = GetDriverInfo;
    std::uint32_t returned = 0;
    if (!request(block, &returned) || returned != sizeof block || block.status != 0)
        return false;
    static_assert(sizeof drvInfo == sizeof block.args - 4 * sizeof(std::uint32_t),
                  "driver information is request words 3..11");
    std::memcpy(&drvInfo, block.args, sizeof drvInfo);
    return true;
}

bool AsioDevice::answers()
{
    // No lock, like getDriverInfo: the stream thread asks while a host thread may wait for
    // the device's lock in a request of its own.
    DriverRequest block{};
    block.code = GetDriverInfo;
    // Only whether the call went through counts here; the reply's status is not looked at.
    return request(block);
}

void* AsioDevice::mapStreamBlock()
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    DriverRequest block{};
    block.subCode = 2;
    block.code = MapStreamBlock;
    block.args[0] = 1;
    // Reply: words 4 and 5 the address (low, high), word 6 nonzero when mapped.
    if (!request(block) || block.status != 0 || block.args[3] == 0)
        return nullptr;
    // The address is rebuilt from high and low words, for example high 0x1 and low 0x2000 give
    // 0x100002000, and resolveMapped turns it into a pointer in this process.
    return handle->resolveMapped(std::uint64_t{block.args[2]} << 32 | block.args[1]);
}

void AsioDevice::releaseStreamBlock()
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    DriverRequest block{};
    block.code = ReleaseStreamBlock;
    request(block);
}

bool AsioDevice::reserveChannel(bool input, std::uint32_t channel)
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    DriverRequest block{};
    block.code = ReserveChannel;
    block.args[0] = input ? 1 : 0;
    block.args[1] = channel;
    return request(block) && block.status == 0;
}

void AsioDevice::setBufferSize(std::uint32_t samples)
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    DriverRequest block{};
    block.code = SetBufferSize;
    block.args[0] = samples;
    request(block);
}

bool AsioDevice::setStreamEvent(const platform::StreamEvent& event)
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    DriverRequest block{};
    block.code = SetStreamEvent;
    const std::uint64_t value = event.handleValue();
    // The event's handle value is split into low and high words, for example 0x100000ABC gives
    // args[0] = 0xABC and args[1] = 1.
    block.args[0] = std::uint32_t(value);
    block.args[1] = std::uint32_t(value >> 32);
    return request(block, nullptr, &event);
}

bool AsioDevice::startStream()
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    DriverRequest block{};
    block.code = StartStream;
    // Read as signed, any status below 0x80000000 counts as success, including positive ones.
    return request(block) && std::int32_t(block.status) >= 0;
}

bool AsioDevice::stopStream()
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    DriverRequest block{};
    block.code = StopStream;
    return request(block) && std::int32_t(block.status) >= 0;
}

void AsioDevice::signalOutputReady()
{
    // No data and no lock: it follows every output pass on the time-critical path.
    if (handle)
        handle->control(IOCTL_OUTPUT_READY, nullptr, 0, nullptr, 0, nullptr);
}

bool AsioDevice::transact(std::uint32_t inSize, void* out, std::uint32_t outSize)
{
    if (!handle)
        return false;
    // Up to ten attempts, with 100 ms of sleep after each busy reply, so a device busy throughout
    // costs about a second before this gives up.
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        std::uint32_t returned = 0;
        if (!handle->control(IOCTL_HW_COMMAND, &frame, inSize, out, outSize, &returned))
            return false;
        const auto* reply = static_cast<const std::uint8_t*>(out);
        // Status and result come from the reply buffer at the frame's offsets, because out is the
        // frame itself for setClock but pollReply for poll.
        const std::uint32_t status = getWord(reply, offsetof(HwCommandFrame, status) / 4);
        const std::uint32_t result = getWord(reply, offsetof(HwCommandFrame, result) / 4);
        // Busy can come from the driver's status or, with a zero status, from the device's result.
        if (status == DriverStatusBusy || (status == 0 && result == DeviceStatusBusy))
        {
            platform::sleepMs(100);
            continue;
        }
        // Any other nonzero status or result ends the retries at once.
        return status == 0 && result == 0;
    }
    return false;
}

const std::uint8_t* AsioDevice::poll()
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    // Only the header goes out; the reply fills pollReply up to pollReplySize and is overwritten
    // by the next poll.
    frame.length = 6;
    frame.category = CatHwInfo;
    frame.command = 1; // Poll
    return transact(hwFrameHeaderBytes, pollReply, pollReplySize) ? pollReply : nullptr;
}

bool AsioDevice::setClock(std::int32_t source, std::int32_t rate)
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    frame.length = 9;
    frame.category = CatDeviceControl;
    frame.command = 0; // SetClock
    frame.p[0] = std::uint32_t(source);
    frame.p[1] = std::uint32_t(rate);
    frame.p[2] = 0;
    // The header and three parameter words go out, and the reply comes back into the frame itself
    // with only the header size.
    return transact(hwFrameHeaderBytes + 3 * 4, &frame, hwFrameHeaderBytes);
}

bool AsioDevice::canSampleRate(std::uint32_t rate) const
{
    // The lock flag wins even on an invalid device; otherwise the range is inclusive, so
    // 44100..96000 accepts 96000 and refuses 192000.
    if ((drvInfo.flags & DriverFlagRateLocked) != 0)
        return rate == drvInfo.sampleRate;
    return valid != 0 && info.word(hwinfo::minRate) <= rate && rate <= info.word(hwinfo::maxRate);
}

void AsioDevice::shutdown()
{
    // The release request needs the handle, so it goes before close.
    releaseStreamBlock();
    close();
}

AsioDeviceList::AsioDeviceList(const std::vector<std::uint32_t>& vendorIds)
{
    // An exception while enumerating shuts down the devices already kept and drops the set before
    // rethrowing, since the destructor does not run for a constructor that throws.
    try
    {
        deviceInfoSet = platform::DeviceInterfaceSet::getPresent(deviceInterfaceGuid());
        if (!deviceInfoSet)
            return;
        std::string interfacePath;
        // Enumeration ends at the first index without an interface path.
        for (std::uint32_t i = 0; deviceInfoSet->getInterfacePath(i, interfacePath); ++i)
        {
            auto device = std::make_unique<AsioDevice>(interfacePath, *deviceInfoSet, i);
            const bool accepted =
                vendorIds.empty() || std::find(vendorIds.begin(), vendorIds.end(),
                                               device->vendorId()) != vendorIds.end();
            if (device->isValid() && accepted)
                devices.insert(devices.begin(), std::move(device));
            else
            {
                // Only accepted interfaces are counted, so a refused vendor that also failed to
                // answer adds nothing.
                if (accepted && device->notAnswering())
                    ++notAnswering;
                device->shutdown();
            }
        }
    }
    catch (...)
    {
        clear();
        throw;
    }
}

AsioDeviceList::~AsioDeviceList()
{
    clear();
}

void AsioDeviceList::clear()
{
    // Each device is shut down before it is destroyed, and the set goes last, after the devices
    // made from it.
    for (auto& d : devices)
        d->shutdown();
    devices.clear();
    deviceInfoSet.reset();
}

AsioDevice* AsioDeviceList::getDevice(std::uint32_t i) const
{
    return i < devices.size() ? devices[i].get() : nullptr;
}
} // namespace asio
