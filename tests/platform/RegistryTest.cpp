/*
 * Tests a file-backed registry in which keys are folders and values are '#'-prefixed files under a
 * root folder named by an environment variable. Names match regardless of case but keep the
 * spelling they were first stored with. The fixture makes a fresh root for each test and points
 * the variable at it. Later tests replace the table of file-write system calls through
 * setSystemCalls to record or fail single calls. They check that a value is flushed before its
 * rename and its folder after it, that failures keep the old value and leave no extra file, and
 * that files of killed writers are removed by the next write while those of a running process
 * stay.
 */
#include "platform/Registry.h"
#include "platform/posix/FileWriteCalls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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
        // Removes the whole tree even when a test failed midway.
        std::filesystem::remove_all(root);
    }

    // Creates the key, sets a value and closes the key again.
    void put(const std::string& keyPath, const std::string& name, std::uint32_t type,
             const std::string& data)
    {
        // A failed ASSERT here returns only from put, not from the test, but still marks the test
        // as failed.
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
    // Sorting makes the comparison independent of the order in which the directory is listed.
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
    // The rules follow RegQueryValueEx: without a buffer only the size is reported; with one that
    // is too small the result is moreData and size becomes the size needed. Tracing {true, 4}: 4 <
    // 5 gives moreData with size 5.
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
        // "BLOB" finds the value stored as "blob", since value names ignore case.
        EXPECT_EQ(reg::queryValue(key, "BLOB", &type, c.withBuffer ? buffer : nullptr, size),
                  c.expectedResult);
        EXPECT_EQ(size, c.expectedSize);
        EXPECT_EQ(type, reg::typeBinary);
        if (c.withBuffer && c.expectedResult == reg::success)
        {
            EXPECT_EQ(std::memcmp(buffer, "\x01\x02\x03\x04\x05", 5), 0);
            // A larger buffer receives only the 5 value bytes, so byte 5 keeps its fill pattern.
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
    // Differently cased names reach the same key and value, so this write replaces 0x10 without
    // making new folders or files.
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

    // Roots are separate trees, so the same path under localMachine is absent, and a failed open
    // leaves key null.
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
    // 12 entries means six key folders and six value files directly below Software, with nothing
    // nested deeper or escaping it.
    EXPECT_EQ(treeBelow(root + "/HKEY_CURRENT_USER/Software").size(), 12u); // 6 keys, 6 values
}

TEST_F(RegistryTest, DeleteValueAndTree)
{
    put("Software\\Zumo\\A\\B", "x", reg::typeString, "1");
    put("Software\\Zumo", "keep", reg::typeString, "2");
    put("Software\\Other", "y", reg::typeString, "3");

    reg::Key zumo = nullptr;
    ASSERT_EQ(reg::openKey(reg::currentUser(), "Software\\Zumo", true, zumo), reg::success);
    // "a" removes key A together with its subkey B, since names ignore case.
    EXPECT_EQ(reg::deleteTree(zumo, "a"), reg::success);
    reg::Key gone = nullptr;
    EXPECT_EQ(reg::openKey(zumo, "A\\B", false, gone), reg::fileNotFound);
    EXPECT_EQ(reg::deleteTree(zumo, "A"), reg::fileNotFound);
    std::uint32_t size = 0;
    EXPECT_EQ(reg::queryValue(zumo, "keep", nullptr, nullptr, size), reg::success);
    // deleteValue also ignores case; a second delete finds nothing.
    EXPECT_EQ(reg::deleteValue(zumo, "KEEP"), reg::success);
    EXPECT_EQ(reg::deleteValue(zumo, "keep"), reg::fileNotFound);
    EXPECT_EQ(reg::queryValue(zumo, "keep", nullptr, nullptr, size), reg::fileNotFound);

    // A handle whose key was deleted under it fails instead of recreating it.
    EXPECT_EQ(reg::deleteTree(reg::currentUser(), "software\\zumo"), reg::success);
    // The handle still names the deleted key, and setValue reports fileNotFound instead of
    // creating the folders again.
    EXPECT_EQ(reg::setValue(zumo, "late", reg::typeString, "x", 2), reg::fileNotFound);
    reg::closeKey(zumo);
    EXPECT_EQ(reg::getStringValue("HKEY_CURRENT_USER\\Software\\Other\\y", ""), "3");
    // Closing a root handle succeeds and leaves the root usable for later calls.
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
    // "10 20" is 5 characters, and the stored zero makes 6 bytes.
    EXPECT_EQ(size, 6u);

    // A string stored without its zero, and a value of another type.
    ASSERT_EQ(reg::setValue(key, "Bare", reg::typeString, "abc", 3), reg::success);
    ASSERT_EQ(reg::setValue(key, "Number", reg::typeDword, "\x01\0\0\0", 4), reg::success);
    reg::closeKey(key);
    // A string stored without a zero is still read back whole.
    EXPECT_EQ(reg::getStringValue("HKEY_CURRENT_USER\\Software\\Zumo\\Tallyscope\\Bare", "d"),
              "abc");
    // A value of a type other than string yields the default.
    EXPECT_EQ(reg::getStringValue("HKEY_CURRENT_USER\\Software\\Zumo\\Tallyscope\\Number", "d"),
              "d");

    // An unknown root name makes the write fail, and a path with no root reads as the default.
    EXPECT_FALSE(reg::setStringValue("HKEY_NOWHERE\\Software\\x", "v"));
    EXPECT_EQ(reg::getStringValue("no root at all", "d"), "d");

    // The folder is read again at each call.
    std::string other = root + "/other";
    ::setenv(reg::registryDirVariable, other.c_str(), 1);
    // The other folder is empty, so the default comes back; the write lands there, and switching
    // back shows the first folder's value unchanged.
    EXPECT_EQ(reg::getStringValue(path, "elsewhere"), "elsewhere");
    ASSERT_TRUE(reg::setStringValue(path, "1 2"));
    ::setenv(reg::registryDirVariable, root.c_str(), 1);
    EXPECT_EQ(reg::getStringValue(path, ""), "10 20");
}

//==============================================================================
// A value is saved as every file is: flushed whole before the rename, the folder after it.
namespace
{
namespace fw = platform::filewrite;

std::vector<std::string> callsSeen; // "flush file SIZE", "rename", "flush folder"
std::string failing;                // the call that fails with EIO; "kill": the file flush
                                    // kills the process

int recordedFsync(int fd)
{
    struct stat info
    {
    };
    EXPECT_EQ(0, ::fstat(fd, &info));
    // fstat tells a folder flush from a file flush and gives the file's size at the moment of
    // flushing.
    if (S_ISDIR(info.st_mode))
        callsSeen.push_back("flush folder");
    else
    {
        callsSeen.push_back("flush file " + std::to_string(info.st_size));
        // Used only in a forked child: the writer dies after flushing its new file and before
        // renaming it.
        if (failing == "kill")
            ::raise(SIGKILL);
        if (failing == "flush file")
        {
            errno = EIO;
            return -1;
        }
    }
    return fw::systemCalls().fsync(fd);
}

int recordedRename(const char* from, const char* to)
{
    callsSeen.push_back("rename");
    if (failing == "rename")
    {
        errno = EIO;
        return -1;
    }
    return fw::systemCalls().rename(from, to);
}

// Copies the current table and replaces only fsync and rename, so every other call behaves as
// usual.
fw::SystemCalls recordingCalls()
{
    fw::SystemCalls table = fw::systemCalls();
    table.fsync = recordedFsync;
    table.rename = recordedRename;
    return table;
}
// Built once, at static initialisation; setSystemCalls receives its address, so it must outlive
// every use.
const fw::SystemCalls recording = recordingCalls();

// Names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Reads at most 8 bytes of Level and returns exactly the size reported.
std::string levelOf(reg::Key key)
{
    char buffer[8] = {};
    std::uint32_t size = sizeof buffer;
    EXPECT_EQ(reg::queryValue(key, "Level", nullptr, buffer, size), reg::success);
    return std::string(buffer, size);
}
} // namespace

TEST_F(RegistryTest, AValueReachesTheDiskBeforeItsRename)
{
    struct Case
    {
        const char* failing;
        long result;
        std::vector<std::string> calls;
        const char* after;
    };
    // The file is flushed at 8 bytes for the 4-byte value, before the rename. A failed flush or
    // rename gives accessDenied and keeps "old!", and a call that fails is the last one made.
    const Case cases[] = {
        {"", reg::success, {"flush file 8", "rename", "flush folder"}, "new!"},
        {"flush file", reg::accessDenied, {"flush file 8"}, "old!"},
        {"rename", reg::accessDenied, {"flush file 8", "rename"}, "old!"},
    };
    const std::string folder = root + "/HKEY_CURRENT_USER/Software/Zumo";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.failing);
        // Each case starts again from "old!", so a case does not depend on the one before it.
        put("Software\\Zumo", "Level", reg::typeBinary, "old!");
        reg::Key key = nullptr;
        ASSERT_EQ(reg::openKey(reg::currentUser(), "Software\\Zumo", true, key), reg::success);
        callsSeen.clear();
        failing = c.failing;
        fw::setSystemCalls(&recording);
        const long result = reg::setValue(key, "Level", reg::typeBinary, "new!", 4);
        fw::setSystemCalls(nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(callsSeen, c.calls);
        EXPECT_EQ(levelOf(key), c.after);
        reg::closeKey(key);
        // Nothing beside the value, which only its owner may read.
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"#Level"});
        struct stat info
        {
        };
        ASSERT_EQ(0, ::stat((folder + "/#Level").c_str(), &info));
        // The value file may be read and written by its owner only.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

namespace
{
int failingDup(int)
{
    errno = EIO;
    return -1;
}

int failingFlock(int, int)
{
    errno = EIO;
    return -1;
}

int failingFstat(int, struct stat*)
{
    errno = EIO;
    return -1;
}
} // namespace

// A write whose new file cannot be claimed, locked or checked fails and takes its file with
// it: nothing removes a file of a process that still runs.
TEST_F(RegistryTest, AFailedWriteLeavesNothingInTheKeysFolder)
{
    // Each table makes exactly one of dupCloexec, flock and fstat fail, so each failure path is
    // run once.
    fw::SystemCalls tables[3] = {fw::systemCalls(), fw::systemCalls(), fw::systemCalls()};
    tables[0].dupCloexec = failingDup;
    tables[1].flock = failingFlock;
    tables[2].fstat = failingFstat;
    const std::string folder = root + "/HKEY_CURRENT_USER/Software/Zumo";
    put("Software\\Zumo", "Level", reg::typeBinary, "old!");
    for (const fw::SystemCalls& table : tables)
    {
        // The trace shows the table's index, 0 to 2.
        SCOPED_TRACE(&table - tables);
        reg::Key key = nullptr;
        ASSERT_EQ(reg::openKey(reg::currentUser(), "Software\\Zumo", true, key), reg::success);
        fw::setSystemCalls(&table);
        const long result = reg::setValue(key, "Level", reg::typeBinary, "new!", 4);
        fw::setSystemCalls(nullptr);
        EXPECT_EQ(result, reg::accessDenied);
        EXPECT_EQ(levelOf(key), "old!");
        reg::closeKey(key);
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"#Level"});
    }
}

TEST_F(RegistryTest, TheNextWriteRemovesWhatKilledWritesLeft)
{
    put("Software\\Zumo", "Level", reg::typeBinary, "old!");
    const std::string folder = root + "/HKEY_CURRENT_USER/Software/Zumo";
    // A writer of a process that still runs: its file stays.
    const std::string running = ".tmp-" + std::to_string(::getppid()) + "-7";
    ASSERT_TRUE(std::filesystem::copy_file(folder + "/#Level", folder + "/" + running));

    // Writers killed before their rename, one after the other: each leaves its file, and
    // the next one removes the file of the one before.
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            // In the child the recording table kills the process at the file flush, so its new
            // file stays behind under a name that holds the child's pid.
            failing = "kill";
            fw::setSystemCalls(&recording);
            reg::Key key = nullptr;
            reg::openKey(reg::currentUser(), "Software\\Zumo", true, key);
            reg::setValue(key, "Level", reg::typeBinary, "new!", 4);
            ::_exit(0); // not killed: the test fails below
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        // Any other exit means the child was never killed, and the checks below would be
        // meaningless.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        const std::string killed = ".tmp-" + std::to_string(child) + "-";
        const std::vector<std::string> names = namesIn(folder);
        // Exactly three names: the value, the running writer's file, and only the latest killed
        // child's file. The second child's write removed the first child's file because that
        // process had ended.
        EXPECT_EQ(names.size(), 3u);
        EXPECT_EQ(std::count(names.begin(), names.end(), "#Level"), 1);
        EXPECT_EQ(std::count(names.begin(), names.end(), running), 1);
        EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                [&](const std::string& name)
                                { return name.rfind(killed, 0) == 0; }),
                  1);
    }

    reg::Key key = nullptr;
    ASSERT_EQ(reg::openKey(reg::currentUser(), "Software\\Zumo", true, key), reg::success);
    EXPECT_EQ(levelOf(key), "old!");
    // This write removes the last killed child's file but keeps the running one, leaving two
    // names.
    ASSERT_EQ(reg::setValue(key, "Level", reg::typeBinary, "new!", 4), reg::success);
    EXPECT_EQ(levelOf(key), "new!");
    reg::closeKey(key);
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"#Level", running}));
}
