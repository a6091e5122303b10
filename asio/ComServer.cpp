/*
 * Makes the module a COM in-process server for one driver class. DllRegisterServer and
 * DllUnregisterServer write or delete two keys, both named by the class id in upper case: the
 * class key under the classes root, and the driver key under SOFTWARE\ASIO in the local machine
 * hive. DllGetClassObject hands out the single static ClassFactory. Its CreateInstance builds an
 * AsioZumo and queries it for the requested interface. In DllCanUnloadNow, the LockServer count
 * and the live object count together decide whether the module may be unloaded.
 */
#include "asio/ComServer.h"

#include "asio/AsioSettings.h"
#include "asio/AsioZumo.h"
#include "platform/Module.h"
#include "platform/Registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace asio
{
namespace reg = platform::registry;
namespace com = platform::com;

namespace
{
std::string classIdText(const platform::Guid& classId)
{
    // Upper case, so the key written at registration and the key deleted at removal use the same
    // text.
    std::string text = platform::guidToString(classId);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

bool setString(reg::Key key, const std::string& name, const std::string& value)
{
    // The byte count includes the terminating null, so a value of n characters is stored as n + 1
    // bytes. An empty name sets the key's default value.
    return reg::setValue(key, name, reg::typeString, value.c_str(),
                         std::uint32_t(value.size() + 1)) == reg::success;
}

// The class factory of the one class this module serves.
class ClassFactory : public com::IClassFactory
{
public:
    com::HResult ZUMO_STDCALL QueryInterface(const platform::Guid& iid, void** object) override
    {
        if (object == nullptr)
            return com::ePointer;
        // Only IUnknown and IClassFactory are answered; any other id clears the out pointer and
        // fails.
        if (iid == com::iidIUnknown || iid == com::iidIClassFactory)
        {
            *object = static_cast<com::IClassFactory*>(this);
            AddRef();
            return com::sOk;
        }
        *object = nullptr;
        return com::eNoInterface;
    }
    // Static: the factory lives as long as the module.
    std::uint32_t ZUMO_STDCALL AddRef() override { return 2; }
    std::uint32_t ZUMO_STDCALL Release() override { return 1; }

    com::HResult ZUMO_STDCALL CreateInstance(com::IUnknown* outer, const platform::Guid& iid,
                                             void** object) override
    {
        if (object == nullptr)
            return com::ePointer;
        *object = nullptr;
        // Aggregation is refused: a non-null outer unknown fails before any driver is made.
        if (outer != nullptr)
            return com::classENoAggregation;
        AsioZumo* driver = AsioZumo::createInstance(nullptr);
        if (driver == nullptr)
            return com::eOutOfMemory;
        const com::HResult result = driver->QueryInterface(iid, object);
        // The reference from createInstance is released whether or not the query succeeded. On
        // success, the caller holds the reference that QueryInterface added.
        driver->Release();
        return result;
    }

    com::HResult ZUMO_STDCALL LockServer(std::int32_t lock) override
    {
        // Any nonzero value locks, and each unlock undoes one lock. DllCanUnloadNow needs the
        // count back at zero.
        if (lock != 0)
            ++serverLocks();
        else
            --serverLocks();
        return com::sOk;
    }
};

ClassFactory factory;
} // namespace

long registerAsioDriver(const platform::Guid& classId, const char* fileName,
                        const char* registryName, const char* description,
                        const char* threadingModel)
{
    std::string path = platform::loadedModulePath(fileName);
    // Returns 1 when no loaded module goes by fileName, before any key is touched.
    if (path.empty())
        return 1;
    std::transform(path.begin(), path.end(), path.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const std::string id = classIdText(classId);

    reg::Key classKey = nullptr, server = nullptr, driverKey = nullptr;
    long result = 0;
    if (reg::createKey(reg::classesRoot(), "CLSID\\" + id, classKey) != reg::success)
        return 2;
    // The class key's default value is the description; InprocServer32 gets the lower-cased module
    // path and the threading model.
    if (!setString(classKey, "", description) ||
        reg::createKey(classKey, "InprocServer32", server) != reg::success)
        result = 2;
    else
    {
        if (!setString(server, "", path) || !setString(server, "ThreadingModel", threadingModel))
            result = 2;
        reg::closeKey(server);
    }
    // Both keys are closed before the result is checked, so a failed write leaves no handle open.
    // The ASIO key is only made when the class key was written in full.
    reg::closeKey(classKey);
    if (result != 0)
        return result;

    if (reg::createKey(reg::localMachine(), std::string("SOFTWARE\\ASIO\\") + registryName,
                       driverKey) != reg::success)
        return 2;
    if (!setString(driverKey, "CLSID", id) || !setString(driverKey, "Description", description))
        result = 2;
    reg::closeKey(driverKey);
    return result;
}

long unregisterAsioDriver(const platform::Guid& classId, const char* fileName,
                          const char* registryName)
{
    (void)fileName;
    // Both trees are deleted even if the first fails. A key that is already missing counts as
    // removed, so unregistering twice still returns 0; for example, a = fileNotFound and b =
    // success give 0.
    const long a = reg::deleteTree(reg::classesRoot(), "CLSID\\" + classIdText(classId));
    const long b =
        reg::deleteTree(reg::localMachine(), std::string("SOFTWARE\\ASIO\\") + registryName);
    const auto ok = [](long r) { return r == reg::success || r == reg::fileNotFound; };
    return ok(a) && ok(b) ? 0 : 3;
}
} // namespace asio

using namespace asio;

platform::com::HResult ZUMO_STDCALL DllRegisterServer()
{
    const long r =
        registerAsioDriver(asioClassId(), driverFileName, driverName, driverName, "Apartment");
    if (r == 0)
        return platform::com::sOk;
    char text[64];
    std::snprintf(text, sizeof text, "Register Server failed ! (%ld)", r);
    messageBox(text);
    return -1;
}

platform::com::HResult ZUMO_STDCALL DllUnregisterServer()
{
    const long r = unregisterAsioDriver(asioClassId(), driverFileName, driverName);
    if (r == 0)
        return platform::com::sOk;
    char text[64];
    std::snprintf(text, sizeof text, "Unregister Server failed ! (%ld)", r);
    messageBox(text);
    return -1;
}

platform::com::HResult ZUMO_STDCALL DllGetClassObject(const platform::Guid& classId,
                                                      const platform::Guid& iid, void** object)
{
    if (object == nullptr)
        return platform::com::ePointer;
    *object = nullptr;
    // Only the one class id is served, from the static factory.
    if (classId != asioClassId())
        return platform::com::classEClassNotAvailable;
    return factory.QueryInterface(iid, object);
}

platform::com::HResult ZUMO_STDCALL DllCanUnloadNow()
{
    // The module can be unloaded only when no driver object is alive and no LockServer lock is
    // held.
    return liveObjects() == 0 && serverLocks() == 0 ? platform::com::sOk : platform::com::sFalse;
}

int ZUMO_STDCALL DllMain(void*, unsigned long, void*)
{
    // Returns 1 for every reason; the module does no attach or detach work here.
    return 1;
}
