// Whole-path helpers over the key and value calls, the same for both backends.
#include "platform/Registry.h"

#include <vector>

namespace platform::registry
{
namespace
{
// Splits "ROOT\key\...\value" into its root key, key path and value name.
bool splitValuePath(const std::string& valuePath, Key& root, std::string& keyPath,
                    std::string& valueName)
{
    // The root is the text before the first backslash and the value name the text after the last,
    // so "HKEY_CURRENT_USER\Software\App\value" gives root currentUser, keyPath "Software\App" and
    // valueName "value".
    auto firstSlash = valuePath.find('\\');
    auto lastSlash = valuePath.rfind('\\');
    if (firstSlash == std::string::npos)
        return false;
    std::string rootName = valuePath.substr(0, firstSlash);
    if (rootName == "HKEY_CURRENT_USER")
        root = currentUser();
    else if (rootName == "HKEY_LOCAL_MACHINE")
        root = localMachine();
    else if (rootName == "HKEY_CLASSES_ROOT")
        root = classesRoot();
    else
        return false;
    // With a single backslash, as in "HKEY_CLASSES_ROOT\name", keyPath is empty and the value sits
    // directly under the root. A trailing backslash gives an empty valueName, which is the key's
    // default value.
    keyPath = firstSlash == lastSlash
                  ? std::string()
                  : valuePath.substr(firstSlash + 1, lastSlash - firstSlash - 1);
    valueName = valuePath.substr(lastSlash + 1);
    return true;
}
} // namespace

std::string getStringValue(const std::string& valuePath, const std::string& defaultValue)
{
    Key root = nullptr;
    std::string keyPath, valueName;
    if (!splitValuePath(valuePath, root, keyPath, valueName))
        return defaultValue;
    Key key = nullptr;
    if (openKey(root, keyPath, false, key) != success)
        return defaultValue;
    std::string result = defaultValue;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // The first query passes null data only to learn the size. A value of any type other than
    // string keeps the default.
    if (queryValue(key, valueName, &type, nullptr, size) == success && type == typeString)
    {
        // The extra zero byte past size makes the buffer end in a zero even when the stored string
        // has no terminator of its own.
        std::vector<char> buffer(static_cast<std::size_t>(size) + 1, 0);
        if (queryValue(key, valueName, &type, buffer.data(), size) == success && type == typeString)
            result = std::string(buffer.data()); // up to the first zero, stored or added
    }
    // Every path that opened the key reaches this close, including a missing value or one that is
    // not a string.
    closeKey(key);
    return result;
}

bool setStringValue(const std::string& valuePath, const std::string& value)
{
    Key root = nullptr;
    std::string keyPath, valueName;
    if (!splitValuePath(valuePath, root, keyPath, valueName))
        return false;
    Key key = nullptr;
    if (createKey(root, keyPath, key) != success)
        return false;
    // The size counts the terminating zero, as setValue expects for a string.
    long rc = setValue(key, valueName, typeString, value.c_str(),
                       static_cast<std::uint32_t>(value.size() + 1));
    closeKey(key);
    return rc == success;
}
} // namespace platform::registry
