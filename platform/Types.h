// Basic Windows-shaped types shared by the platform facilities.
#pragma once

#include <cstdint>
#include <string>

namespace platform
{
// A COM/SetupAPI GUID, laid out as Windows lays it out.
struct Guid
{
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

bool operator==(const Guid& a, const Guid& b);
inline bool operator!=(const Guid& a, const Guid& b)
{
    return !(a == b);
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", lower case.
std::string guidToString(const Guid& g);
// Accepts the form above with or without braces, any case.
bool guidFromString(const std::string& text, Guid& out);

using WParam = std::uintptr_t;
using LParam = std::intptr_t;

// Window message numbers and device-change events, with the values Windows gives them.
constexpr std::uint32_t wmClose = 0x0010;
constexpr std::uint32_t wmDeviceChange = 0x0219;
constexpr std::uint32_t wmUser = 0x0400;

constexpr std::uint32_t dbtDeviceArrival = 0x8000;
constexpr std::uint32_t dbtDeviceQueryRemove = 0x8001;
constexpr std::uint32_t dbtDeviceQueryRemoveFailed = 0x8002;
constexpr std::uint32_t dbtDeviceRemovePending = 0x8003;
constexpr std::uint32_t dbtDeviceRemoveComplete = 0x8004;

constexpr std::uint32_t dbtDevtypDeviceInterface = 5;

// The record a WM_DEVICECHANGE lParam points at (DEV_BROADCAST_HDR).
struct DevBroadcastHeader
{
    std::uint32_t size;
    std::uint32_t deviceType;
    std::uint32_t reserved;
};

// DEV_BROADCAST_DEVICEINTERFACE_A: the header, the class and a zero-terminated name.
struct DevBroadcastDeviceInterface
{
    std::uint32_t size;
    std::uint32_t deviceType;
    std::uint32_t reserved;
    Guid classGuid;
    char name[1];
};

static_assert(sizeof(Guid) == 16, "GUID layout");
static_assert(sizeof(DevBroadcastDeviceInterface) == 32, "broadcast record layout");
} // namespace platform
