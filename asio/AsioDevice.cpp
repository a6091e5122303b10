#include "asio/AsioDevice.h"

#include "BuildSettings.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstring>

namespace asio
{
namespace
{
std::uint32_t getWord(const std::uint8_t* bytes, std::size_t word)
{
    std::uint32_t v;
    std::memcpy(&v, bytes + word * 4, 4);
    return v;
}
void putWord(std::uint8_t* bytes, std::size_t word, std::uint32_t v)
{
    std::memcpy(bytes + word * 4, &v, 4);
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
    std::memcpy(g.data4, buildsettings::interfaceGuidData4, 8);
    return g;
}

AsioDevice::AsioDevice(const std::string& interfacePath, platform::DeviceInterfaceSet& set,
                       std::uint32_t index)
{
    std::strncpy(path, interfacePath.c_str(), sizeof path - 1);
    putWord(frame, 2, 1); // version word, never changes

    if (auto key = set.openKey(index))
    {
        std::uint32_t size = hwinfoBytes;
        if (key->readValue("hwinfo_caps", info.bytes, size) != platform::ValueResult::ok)
        {
            valid = 0;
            return;
        }
        char text[sizeof name] = {};
        size = sizeof text;
        if (key->readValue("unique_name", text, size) == platform::ValueResult::ok && size > 0)
        {
            text[size - 1] = 0; // the last byte read becomes the terminator
            std::memcpy(name, text, sizeof name);
        }
        else
            std::strcpy(name, "Marrowick");
    }

    pollReplySize = std::min<std::uint32_t>(
        (info.word(hw::physicalOutputs) + info.word(hw::physicalInputs)) * 4 + 64,
        std::uint32_t(pollReplyBytes));

    open();
    if (!getDriverInfo())
        valid = 0;
    else
        close();
}

AsioDevice::~AsioDevice() = default;

void AsioDevice::open()
{
    std::lock_guard<std::recursive_mutex> g(mutex);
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
    if (openCount > 0 && --openCount == 0)
        handle.reset();
}

bool AsioDevice::request(std::uint32_t (&block)[16], const platform::StreamEvent* event)
{
    if (!handle)
        return false;
    std::uint32_t returned = 0;
    if (event != nullptr)
        return handle->controlWithEvent(ioctlDriverRequest, block, 64, block, 64, &returned,
                                        *event);
    return handle->control(ioctlDriverRequest, block, 64, block, 64, &returned);
}

bool AsioDevice::getDriverInfo()
{
    // A block of its own and no lock: it only replaces the kept copy.
    std::uint32_t block[16] = {};
    block[2] = reqGetDriverInfo;
    if (!request(block))
        return false;
    std::memcpy(drvInfo, block + 3, sizeof drvInfo);
    return true;
}

void* AsioDevice::mapStreamBlock()
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    std::uint32_t block[16] = {};
    block[1] = 2;
    block[2] = reqMapStreamBlock;
    block[3] = 1;
    if (!request(block) || block[0] != 0 || block[6] == 0)
        return nullptr;
    return handle->resolveMapped(std::uint64_t{block[5]} << 32 | block[4]);
}

void AsioDevice::releaseStreamBlock()
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    std::uint32_t block[16] = {};
    block[2] = reqReleaseStreamBlock;
    request(block);
}

bool AsioDevice::reserveChannel(bool input, std::uint32_t channel)
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    std::uint32_t block[16] = {};
    block[2] = reqReserveChannel;
    block[3] = input ? 1 : 0;
    block[4] = channel;
    return request(block) && block[0] == 0;
}

void AsioDevice::setBufferSize(std::uint32_t samples)
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    std::uint32_t block[16] = {};
    block[2] = reqSetBufferSize;
    block[3] = samples;
    request(block);
}

bool AsioDevice::setStreamEvent(const platform::StreamEvent& event)
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    std::uint32_t block[16] = {};
    block[2] = reqSetStreamEvent;
    const std::uint64_t value = event.handleValue();
    block[3] = std::uint32_t(value);
    block[4] = std::uint32_t(value >> 32);
    return request(block, &event);
}

bool AsioDevice::startStream()
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    std::uint32_t block[16] = {};
    block[2] = reqStartStream;
    return request(block) && std::int32_t(block[0]) >= 0;
}

bool AsioDevice::stopStream()
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    std::uint32_t block[16] = {};
    block[2] = reqStopStream;
    return request(block) && std::int32_t(block[0]) >= 0;
}

void AsioDevice::signalOutputReady()
{
    // No data and no lock: it follows every output pass on the time-critical path.
    if (handle)
        handle->control(ioctlOutputReady, nullptr, 0, nullptr, 0, nullptr);
}

bool AsioDevice::transact(std::uint32_t inSize, void* out, std::uint32_t outSize)
{
    if (!handle)
        return false;
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        std::uint32_t returned = 0;
        if (!handle->control(ioctlHwCommand, frame, inSize, out, outSize, &returned))
            return false;
        const auto* reply = static_cast<const std::uint8_t*>(out);
        const std::uint32_t status = getWord(reply, 0);
        const std::uint32_t result = getWord(reply, 6);
        if (status == driverStatusBusy || (status == 0 && result == deviceStatusBusy))
        {
            platform::sleepMs(100);
            continue;
        }
        return status == 0 && result == 0;
    }
    return false;
}

const std::uint8_t* AsioDevice::poll()
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    putWord(frame, 1, 6);
    putWord(frame, 4, 0);
    putWord(frame, 5, 1);
    return transact(28, pollReply, pollReplySize) ? pollReply : nullptr;
}

bool AsioDevice::setClock(std::int32_t source, std::int32_t rate)
{
    std::lock_guard<std::recursive_mutex> g(mutex);
    putWord(frame, 1, 9);
    putWord(frame, 4, 3);
    putWord(frame, 5, 0);
    putWord(frame, 7, std::uint32_t(source));
    putWord(frame, 8, std::uint32_t(rate));
    putWord(frame, 9, 0);
    return transact(40, frame, 28);
}

bool AsioDevice::canSampleRate(std::uint32_t rate) const
{
    if ((drvInfo[1] & 1) != 0)
        return rate == drvInfo[2];
    return valid != 0 && info.word(hw::minRate) <= rate && rate <= info.word(hw::maxRate);
}

void AsioDevice::shutdown()
{
    releaseStreamBlock();
    close();
}

AsioDeviceList::AsioDeviceList(const std::vector<std::uint32_t>& vendorIds)
{
    try
    {
        deviceInfoSet = platform::DeviceInterfaceSet::getPresent(deviceInterfaceGuid());
        if (!deviceInfoSet)
            return;
        std::string interfacePath;
        for (std::uint32_t i = 0; deviceInfoSet->getInterfacePath(i, interfacePath); ++i)
        {
            auto device = std::make_unique<AsioDevice>(interfacePath, *deviceInfoSet, i);
            const bool accepted =
                vendorIds.empty() || std::find(vendorIds.begin(), vendorIds.end(),
                                               device->vendorId()) != vendorIds.end();
            if (device->isValid() && accepted)
                devices.insert(devices.begin(), std::move(device));
            else
                device->shutdown();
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
