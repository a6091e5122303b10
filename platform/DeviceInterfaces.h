// Enumeration of the present device interfaces of a class, and their registry values.
#pragma once

#include "platform/Types.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform
{
enum class ValueResult
{
    ok,       // the value was read; size holds its length in bytes
    missing,  // no such value (or the key cannot be read)
    moreData, // the value is longer than the buffer; size holds the length needed,
              // the buffer's contents are undefined
};

// The registry key of one device interface (SetupDiOpenDeviceInterfaceRegKey).
class InterfaceKey
{
public:
    virtual ~InterfaceKey() = default;
    // RegQueryValueEx: reads at most `size` bytes of value `name` into `buffer`.
    virtual ValueResult readValue(const char* name, void* buffer, std::uint32_t& size) = 0;
};

// A device-information set of the present interfaces of one class
// (SetupDiGetClassDevs with DIGCF_PRESENT | DIGCF_DEVICEINTERFACE).
class DeviceInterfaceSet
{
public:
    // Null when the set cannot be made.
    static std::unique_ptr<DeviceInterfaceSet> getPresent(const Guid& interfaceClass);

    virtual ~DeviceInterfaceSet() = default;

    // The path of interface number `index` (SetupDiEnumDeviceInterfaces and
    // SetupDiGetDeviceInterfaceDetail); false when there is no such interface or its
    // detail cannot be read. Indexes run in the set's defined order.
    virtual bool getInterfacePath(std::uint32_t index, std::string& path) = 0;

    // The registry key of interface number `index`; null when it cannot be opened.
    virtual std::unique_ptr<InterfaceKey> openKey(std::uint32_t index) = 0;
};
} // namespace platform
