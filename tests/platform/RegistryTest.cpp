#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <vector>

namespace reg = platform::registry;

namespace
{
// A fresh registry folder that ZUMO_REGISTRY_DIR points at for one test.
class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zumo-registry-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        ::setenv(reg::registryDirVariable, root.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv(reg::registryDirVariable);
        std::filesystem::remove_all(root);
    }

    // Creates the key, sets a value and closes the key again.
    void put(const std::string& keyPath, const std::string& name, std::uint32_t type,
             const std::string& data)
    {
        reg::Key key = nullptr;
        ASSERT_EQ(reg::createKey(reg::currentUser(), keyPath, key), reg::success);
        ASSERT_EQ(
            reg::setValue(key, name, type, data.data(), static_cast<std::uint32_t>(data.size())),
            reg::success);
        reg::closeKey(key);
    }

    std::string root;
};

// Every regular file and folder below `dir`, relative to it.
std::vector<std::string> treeBelow(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        names.push_back(std::filesystem::relative(entry.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

TEST_F(RegistryTest, QuerySizeRules)
{
    put("Software\\Zumo", "blob", reg::typeBinary, std::string("\x01\x02\x03\x04\x05", 5));
    reg::Key key = nullptr;
    ASSERT_EQ(reg::openKey(reg::currentUser(), "Software\\Zumo", false, key), reg::success);

    struct Case
    {
        bool withBuffer;
        std::uint32_t size;
        long expectedResult;
        std::uint32_t expectedSize;
    };
    const Case cases[] = {
        {false, 0, reg::success, 5},  // no buffer: the size only
        {false, 99, reg::success, 5}, // no buffer: the size only, whatever size said
        {true, 4, reg::moreData, 5},  // too small: the size needed
        {true, 0, reg::moreData, 5},  {true, 5, reg::success, 5}, // exact
        {true, 8, reg::success, 5},                               // larger: the size written
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "buffer " << c.withBuffer << " size " << c.size);
        std::uint8_t buffer[8];
        std::memset(buffer, 0xEE, sizeof(buffer));
        std::uint32_t type = 0;
        std::uint32_t size = c.size;
        EXPECT_EQ(reg::queryValue(key, "BLOB", &type, c.withBuffer ? buffer : nullptr, size),
                  c.expectedResult);
        EXPECT_EQ(size, c.expectedSize);
        EXPECT_EQ(type, reg::typeBinary);
        if (c.withBuffer && c.expectedResult == reg::success)
        {
            EXPECT_EQ(std::memcmp(buffer, "\x01\x02\x03\x04\x05", 5), 0);
            EXPECT_EQ(buffer[5], 0xEE); // nothing written past the value
        }
    }
    std::uint32_t size = 0;
    EXPECT_EQ(reg::queryValue(key, "missing", nullptr, nullptr, size), reg::fileNotFound);
    reg::closeKey(key);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling)
{
    put("Software\\Zumo\\Tallyscope", "WindowX", reg::typeDword, std::string("\x10\0\0\0", 4));
    put("SOFTWARE\\zumo\\TALLYSCOPE", "windowx", reg::typeDword, std::string("\x20\0\0\0", 4));

    reg::Key key = nullptr;
    ASSERT_EQ(reg::openKey(reg::currentUser(), "software\\ZUMO\\tallyScope", true, key),
              reg::success);
    std::uint32_t value = 0;
    std::uint32_t size = sizeof(value);
    std::uint32_t type = 0;
    ASSERT_EQ(reg::queryValue(key, "WINDOWX", &type, &value, size), reg::success);
    EXPECT_EQ(value, 0x20u); // the second write replaced the first
    EXPECT_EQ(type, reg::typeDword);
    reg::closeKey(key);

    // One folder per key, one file per value, under the names first used.
    EXPECT_EQ(treeBelow(root), (std::vector<std::string>{
                                   "HKEY_CURRENT_USER",
                                   "HKEY_CURRENT_USER/Software",
                                   "HKEY_CURRENT_USER/Software/Zumo",
                                   "HKEY_CURRENT_USER/Software/Zumo/Tallyscope",
                                   "HKEY_CURRENT_USER/Software/Zumo/Tallyscope/#WindowX",
                               }));

    EXPECT_EQ(reg::openKey(reg::localMachine(), "Software\\Zumo", false, key), reg::fileNotFound);
    EXPECT_EQ(key, nullptr);
}

TEST_F(RegistryTest, NamesCannotLeaveTheirKey)
{
    // Names that are paths on Linux stay names of one key or value.
    for (const char* name : {"..", "../..", ".", "a/b", "#x", "%2F"})
    {
        SCOPED_TRACE(name);
        put(std::string("Software\\") + name, name, reg::typeString, "v");
        reg::Key key = nullptr;
        ASSERT_EQ(reg::openKey(reg::currentUser(), std::string("Software\\") + name, false, key),
                  reg::success);
        char buffer[4] = {};
        std::uint32_t size = sizeof(buffer);
        EXPECT_EQ(reg::queryValue(key, name, nullptr, buffer, size), reg::success);
        EXPECT_EQ(std::string(buffer, size), "v");
        reg::closeKey(key);
    }
    for (const auto& entry : treeBelow(root))
        EXPECT_EQ(entry.rfind("HKEY_CURRENT_USER", 0), 0u) << entry;
    EXPECT_EQ(treeBelow(root + "/HKEY_CURRENT_USER/Software").size(), 12u); // 6 keys, 6 values
}

TEST_F(RegistryTest, DeleteValueAndTree)
{
    put("Software\\Zumo\\A\\B", "x", reg::typeString, "1");
    put("Software\\Zumo", "keep", reg::typeString, "2");
    put("Software\\Other", "y", reg::typeString, "3");

    reg::Key zumo = nullptr;
    ASSERT_EQ(reg::openKey(reg::currentUser(), "Software\\Zumo", true, zumo), reg::success);
    EXPECT_EQ(reg::deleteTree(zumo, "a"), reg::success);
    reg::Key gone = nullptr;
    EXPECT_EQ(reg::openKey(zumo, "A\\B", false, gone), reg::fileNotFound);
    EXPECT_EQ(reg::deleteTree(zumo, "A"), reg::fileNotFound);
    std::uint32_t size = 0;
    EXPECT_EQ(reg::queryValue(zumo, "keep", nullptr, nullptr, size), reg::success);
    EXPECT_EQ(reg::deleteValue(zumo, "KEEP"), reg::success);
    EXPECT_EQ(reg::deleteValue(zumo, "keep"), reg::fileNotFound);
    EXPECT_EQ(reg::queryValue(zumo, "keep", nullptr, nullptr, size), reg::fileNotFound);

    // A handle whose key was deleted under it fails instead of recreating it.
    EXPECT_EQ(reg::deleteTree(reg::currentUser(), "software\\zumo"), reg::success);
    EXPECT_EQ(reg::setValue(zumo, "late", reg::typeString, "x", 2), reg::fileNotFound);
    reg::closeKey(zumo);
    EXPECT_EQ(reg::getStringValue("HKEY_CURRENT_USER\\Software\\Other\\y", ""), "3");
    EXPECT_EQ(reg::closeKey(reg::currentUser()), reg::success); // roots stay usable
    EXPECT_EQ(reg::getStringValue("HKEY_CURRENT_USER\\Software\\Other\\y", ""), "3");
}

TEST_F(RegistryTest, StringHelpers)
{
    const std::string path = "HKEY_CURRENT_USER\\Software\\Zumo\\Tallyscope\\WindowPos";
    EXPECT_EQ(reg::getStringValue(path, "default"), "default");
    ASSERT_TRUE(reg::setStringValue(path, "10 20"));
    EXPECT_EQ(reg::getStringValue(path, "default"), "10 20");

    // Stored with its terminating zero, as REG_SZ.
    reg::Key key = nullptr;
    ASSERT_EQ(reg::openKey(reg::currentUser(), "Software\\Zumo\\Tallyscope", false, key),
              reg::success);
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(reg::queryValue(key, "WindowPos", &type, nullptr, size), reg::success);
    EXPECT_EQ(type, reg::typeString);
    EXPECT_EQ(size, 6u);

    // A string stored without its zero, and a value of another type.
    ASSERT_EQ(reg::setValue(key, "Bare", reg::typeString, "abc", 3), reg::success);
    ASSERT_EQ(reg::setValue(key, "Number", reg::typeDword, "\x01\0\0\0", 4), reg::success);
    reg::closeKey(key);
    EXPECT_EQ(reg::getStringValue("HKEY_CURRENT_USER\\Software\\Zumo\\Tallyscope\\Bare", "d"),
              "abc");
    EXPECT_EQ(reg::getStringValue("HKEY_CURRENT_USER\\Software\\Zumo\\Tallyscope\\Number", "d"),
              "d");

    EXPECT_FALSE(reg::setStringValue("HKEY_NOWHERE\\Software\\x", "v"));
    EXPECT_EQ(reg::getStringValue("no root at all", "d"), "d");

    // The folder is read again at each call.
    std::string other = root + "/other";
    ::setenv(reg::registryDirVariable, other.c_str(), 1);
    EXPECT_EQ(reg::getStringValue(path, "elsewhere"), "elsewhere");
    ASSERT_TRUE(reg::setStringValue(path, "1 2"));
    ::setenv(reg::registryDirVariable, root.c_str(), 1);
    EXPECT_EQ(reg::getStringValue(path, ""), "10 20");
}
