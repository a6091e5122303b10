#include "device/SysVolume.h"

#include <mutex>

namespace
{
std::mutex factoryMutex;
SysVolume::Factory& currentFactory()
{
    static SysVolume::Factory factory;
    return factory;
}
} // namespace

void SysVolume::setFactory(Factory factory)
{
    std::lock_guard<std::mutex> guard(factoryMutex);
    currentFactory() = std::move(factory);
}

std::unique_ptr<SysVolume> SysVolume::create(zhw& device)
{
    Factory factory;
    {
        std::lock_guard<std::mutex> guard(factoryMutex);
        factory = currentFactory();
    }
    // Called outside the mutex: the object may send commands to the device.
    return factory ? factory(device) : nullptr;
}
