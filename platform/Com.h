// Our own declarations of the COM basics an in-process server needs: result codes,
// IUnknown and IClassFactory, with the vtable order COM defines.
#pragma once

#include "platform/Types.h"

#include <cstdint>

namespace platform::com
{
using HResult = std::int32_t;

constexpr HResult sOk = 0;
constexpr HResult sFalse = 1;
constexpr HResult eNoInterface = static_cast<HResult>(0x80004002);
constexpr HResult ePointer = static_cast<HResult>(0x80004003);
constexpr HResult eOutOfMemory = static_cast<HResult>(0x8007000E);
constexpr HResult eInvalidArg = static_cast<HResult>(0x80070057);
constexpr HResult classENoAggregation = static_cast<HResult>(0x80040110);
constexpr HResult classEClassNotAvailable = static_cast<HResult>(0x80040111);

// {00000000-0000-0000-C000-000000000046}
constexpr Guid iidIUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00000001-0000-0000-C000-000000000046}
constexpr Guid iidIClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

#if defined(_WIN32)
#define ZUMO_STDCALL __stdcall
// A function that the server's module exports, under its plain name.
#define ZUMO_EXPORT extern "C" __declspec(dllexport)
#else
#define ZUMO_STDCALL
#define ZUMO_EXPORT extern "C" __attribute__((visibility("default")))
#endif

struct IUnknown
{
    virtual HResult ZUMO_STDCALL QueryInterface(const Guid& iid, void** object) = 0;
    virtual std::uint32_t ZUMO_STDCALL AddRef() = 0;
    virtual std::uint32_t ZUMO_STDCALL Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown
{
    virtual HResult ZUMO_STDCALL CreateInstance(IUnknown* outer, const Guid& iid,
                                                void** object) = 0;
    virtual HResult ZUMO_STDCALL LockServer(std::int32_t lock) = 0;

protected:
    ~IClassFactory() = default;
};
} // namespace platform::com
