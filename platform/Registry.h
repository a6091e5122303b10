// The registry: keys and typed values under the current user, the machine and the
// classes root. On Linux a file tree stands in for it (a folder per key, a file per
// value) under registryRoot(); tests point it at a temp folder.
#pragma once

#include <cstdint>
#include <string>

namespace platform::registry
{
// An open key. The predefined roots below are never closed.
struct KeyData;
using Key = KeyData*;

Key currentUser();  // HKEY_CURRENT_USER
Key localMachine(); // HKEY_LOCAL_MACHINE
Key classesRoot();  // HKEY_CLASSES_ROOT

// Value types, with Windows' numbers.
constexpr std::uint32_t typeString = 1; // REG_SZ
constexpr std::uint32_t typeBinary = 3; // REG_BINARY
constexpr std::uint32_t typeDword = 4;  // REG_DWORD

// Result codes, with Windows' numbers (ERROR_SUCCESS, ...).
constexpr long success = 0;
constexpr long fileNotFound = 2;
constexpr long accessDenied = 5;
constexpr long moreData = 234;

// RegOpenKeyExA: subKey may hold several levels separated by '\'; names ignore case.
long openKey(Key parent, const std::string& subKey, bool forWriting, Key& result);
// RegCreateKeyExA: opens or creates one or more levels.
long createKey(Key parent, const std::string& subKey, Key& result);
// RegCloseKey (a predefined root is left alone).
long closeKey(Key key);
// RegQueryValueExA: data may be null to learn the size; a value longer than size gives
// moreData with size set to the length needed. type may be null. An empty name is the
// key's default value.
long queryValue(Key key, const std::string& name, std::uint32_t* type, void* data,
                std::uint32_t& size);
// RegSetValueExA. A string's data includes its terminating zero.
long setValue(Key key, const std::string& name, std::uint32_t type, const void* data,
              std::uint32_t size);
long deleteValue(Key key, const std::string& name);
// RegDeleteTreeA-style: the key with everything below it.
long deleteTree(Key parent, const std::string& subKey);

// Whole-path helpers in the toolkit's style ("HKEY_CURRENT_USER\Software\App\value"):
// read a string value, or the default when it is missing; write one, creating the keys.
std::string getStringValue(const std::string& valuePath, const std::string& defaultValue);
bool setStringValue(const std::string& valuePath, const std::string& value);

// Linux: the folder that holds the tree (environment variable ZUMO_REGISTRY_DIR, else
// $XDG_CONFIG_HOME/zumo-registry, else ~/.config/zumo-registry). Unused on Windows.
constexpr const char* registryDirVariable = "ZUMO_REGISTRY_DIR";
std::string registryRoot();
} // namespace platform::registry
