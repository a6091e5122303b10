// The in-process server's entry points, as the driver file exports them.
#pragma once

#include "platform/Com.h"

ZUMO_EXPORT platform::com::HResult ZUMO_STDCALL DllRegisterServer();
ZUMO_EXPORT platform::com::HResult ZUMO_STDCALL DllUnregisterServer();
ZUMO_EXPORT platform::com::HResult ZUMO_STDCALL DllGetClassObject(const platform::Guid& classId,
                                                                  const platform::Guid& iid,
                                                                  void** object);
ZUMO_EXPORT platform::com::HResult ZUMO_STDCALL DllCanUnloadNow();
ZUMO_EXPORT int ZUMO_STDCALL DllMain(void* instance, unsigned long reason, void* reserved);

namespace asio
{
// The registration work of the entry points: 0 on success, else an error code of ours
// (1: the driver file is not loaded under its name; 2: a key could not be written;
// 3: a key could not be removed).
long registerAsioDriver(const platform::Guid& classId, const char* fileName,
                        const char* registryName, const char* description,
                        const char* threadingModel);
long unregisterAsioDriver(const platform::Guid& classId, const char* fileName,
                          const char* registryName);
} // namespace asio
