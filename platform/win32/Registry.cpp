// The registry on Windows: a thin layer over the advapi32 key and value calls.
#include "platform/Registry.h"

#include <windows.h>

namespace platform::registry
{
struct KeyData
{
    HKEY handle;
    bool predefined;
};

namespace
{
KeyData currentUserKey{HKEY_CURRENT_USER, true};
KeyData localMachineKey{HKEY_LOCAL_MACHINE, true};
KeyData classesRootKey{HKEY_CLASSES_ROOT, true};
} // namespace

Key currentUser()
{
    return &currentUserKey;
}

Key localMachine()
{
    return &localMachineKey;
}

Key classesRoot()
{
    return &classesRootKey;
}

std::string registryRoot()
{
    return {};
}

long openKey(Key parent, const std::string& subKey, bool forWriting, Key& result)
{
    result = nullptr;
    if (parent == nullptr)
        return fileNotFound;
    HKEY handle = nullptr;
    REGSAM access = forWriting ? (KEY_READ | KEY_WRITE) : KEY_READ;
    LONG rc = ::RegOpenKeyExA(parent->handle, subKey.c_str(), 0, access, &handle);
    if (rc == ERROR_SUCCESS)
        result = new KeyData{handle, false};
    return rc;
}

long createKey(Key parent, const std::string& subKey, Key& result)
{
    result = nullptr;
    if (parent == nullptr)
        return fileNotFound;
    HKEY handle = nullptr;
    LONG rc = ::RegCreateKeyExA(parent->handle, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_READ | KEY_WRITE, nullptr, &handle, nullptr);
    if (rc == ERROR_SUCCESS)
        result = new KeyData{handle, false};
    return rc;
}

long closeKey(Key key)
{
    if (key == nullptr)
        return fileNotFound;
    if (key->predefined)
        return success;
    LONG rc = ::RegCloseKey(key->handle);
    delete key;
    return rc;
}

long queryValue(Key key, const std::string& name, std::uint32_t* type, void* data,
                std::uint32_t& size)
{
    if (key == nullptr)
        return fileNotFound;
    DWORD valueType = 0;
    DWORD valueSize = size;
    LONG rc = ::RegQueryValueExA(key->handle, name.c_str(), nullptr, &valueType,
                                 static_cast<LPBYTE>(data), &valueSize);
    if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA)
    {
        size = valueSize;
        if (type != nullptr)
            *type = valueType;
    }
    return rc;
}

long setValue(Key key, const std::string& name, std::uint32_t type, const void* data,
              std::uint32_t size)
{
    if (key == nullptr)
        return fileNotFound;
    return ::RegSetValueExA(key->handle, name.c_str(), 0, type, static_cast<const BYTE*>(data),
                            size);
}

long deleteValue(Key key, const std::string& name)
{
    if (key == nullptr)
        return fileNotFound;
    return ::RegDeleteValueA(key->handle, name.c_str());
}

long deleteTree(Key parent, const std::string& subKey)
{
    if (parent == nullptr)
        return fileNotFound;
    return ::RegDeleteTreeA(parent->handle, subKey.empty() ? nullptr : subKey.c_str());
}
} // namespace platform::registry
