/*
 * Lists the present device interfaces of one interface class through SetupAPI and gives each one's
 * device path and registry key. getPresent converts the portable Guid to a Windows GUID, asks for
 * a device information set holding only present interfaces, and hands it to a set object that owns
 * it until destroyed. Both lookups find their interface by index, and an index past the last
 * member makes them fail. Each opened key is wrapped in an object that closes it on destruction.
 */
#include "platform/DeviceInterfaces.h"

// windows.h first: the other Windows headers build on its types.
#include <windows.h>

#include <setupapi.h>

#include <cstring>
#include <vector>

namespace platform
{
namespace
{
// Copies the bytes as they are, so Guid must share GUID's field layout; the assert checks only
// that the sizes match.
GUID toWin32(const Guid& g)
{
    static_assert(sizeof(GUID) == sizeof(Guid), "GUID layout");
    GUID result;
    std::memcpy(&result, &g, sizeof(result));
    return result;
}

class RegistryKey : public InterfaceKey
{
public:
    explicit RegistryKey(HKEY k) : key(k) {}
    ~RegistryKey() override { RegCloseKey(key); }

    // size goes in as the buffer's capacity and comes out as the value's length; on moreData it
    // holds the length needed, so the caller can grow the buffer and read again. Every other
    // failure is reported as missing.
    ValueResult readValue(const char* name, void* buffer, std::uint32_t& size) override
    {
        DWORD type = 0;
        DWORD length = size;
        LONG result =
            RegQueryValueExA(key, name, nullptr, &type, static_cast<LPBYTE>(buffer), &length);
        if (result == ERROR_SUCCESS)
        {
            size = length;
            return ValueResult::ok;
        }
        if (result == ERROR_MORE_DATA)
        {
            size = length;
            return ValueResult::moreData;
        }
        return ValueResult::missing;
    }

private:
    HKEY key;
};

class SetupApiSet : public DeviceInterfaceSet
{
public:
    SetupApiSet(HDEVINFO set, const GUID& interfaceClass) : info(set), guid(interfaceClass) {}
    ~SetupApiSet() override { SetupDiDestroyDeviceInfoList(info); }

    bool getInterfacePath(std::uint32_t index, std::string& path) override
    {
        SP_DEVICE_INTERFACE_DATA data;
        if (!enumerate(index, data))
            return false;
        DWORD required = 0;
        // This first call has no buffer and only learns the size needed, so its failure is
        // expected and ignored.
        SetupDiGetDeviceInterfaceDetailA(info, &data, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
            return false;
        std::vector<std::uint8_t> buffer(required);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        // The size field holds the structure's fixed part, not the buffer's size.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (!SetupDiGetDeviceInterfaceDetailA(info, &data, detail, required, nullptr, nullptr))
            return false;
        path = detail->DevicePath;
        return true;
    }

    std::unique_ptr<InterfaceKey> openKey(std::uint32_t index) override
    {
        SP_DEVICE_INTERFACE_DATA data;
        if (!enumerate(index, data))
            return nullptr;
        HKEY key = SetupDiOpenDeviceInterfaceRegKey(info, &data, 0, KEY_READ);
        // Failure is normally INVALID_HANDLE_VALUE; a null key is refused as well.
        if (key == INVALID_HANDLE_VALUE || key == nullptr)
            return nullptr;
        return std::make_unique<RegistryKey>(key);
    }

private:
    // The interface class given at construction filters the enumeration, so index counts only
    // interfaces of that class.
    bool enumerate(std::uint32_t index, SP_DEVICE_INTERFACE_DATA& data)
    {
        std::memset(&data, 0, sizeof(data));
        data.cbSize = sizeof(data);
        return SetupDiEnumDeviceInterfaces(info, nullptr, &guid, index, &data) != FALSE;
    }

    HDEVINFO info;
    GUID guid;
};
} // namespace

std::unique_ptr<DeviceInterfaceSet> DeviceInterfaceSet::getPresent(const Guid& interfaceClass)
{
    GUID guid = toWin32(interfaceClass);
    HDEVINFO set =
        SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<SetupApiSet>(set, guid);
}
} // namespace platform
