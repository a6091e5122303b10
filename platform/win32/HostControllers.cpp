// Host controllers on Windows: the present members of the IEEE 1394 setup class.
#include "platform/HostControllers.h"

#include <windows.h>

#include <setupapi.h>

#include <vector>

namespace platform
{
namespace
{
// GUID_DEVCLASS_1394, spelled out so that no devguid.h initialisation is needed.
const GUID ieee1394Class = {
    0x6bdd1fc1, 0x810f, 0x11d0, {0xbe, 0xc7, 0x08, 0x00, 0x2b, 0xe2, 0x09, 0x2f}};
} // namespace

std::vector<std::string> listHostControllers()
{
    std::vector<std::string> ids;
    HDEVINFO set = ::SetupDiGetClassDevsA(&ieee1394Class, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return ids;
    std::vector<char> buffer(1024, 0);
    for (DWORD index = 0;;)
    {
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof(data);
        if (!::SetupDiEnumDeviceInfo(set, index, &data))
            break;
        DWORD required = 0;
        if (::SetupDiGetDeviceInstanceIdA(set, &data, buffer.data(),
                                          static_cast<DWORD>(buffer.size()), &required))
        {
            buffer.back() = 0;
            ids.emplace_back(buffer.data());
            ++index;
        }
        else if (required > buffer.size())
            buffer.resize(required, 0); // and read the same member again
        else
            break;
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return ids;
}
} // namespace platform
