/*
 * Tests DeviceInterfaceSet, a snapshot of the interface folders of one class under the runtime's
 * interfaces folder, and the keys opened from it, whose readValue follows size rules close to a
 * registry read: the caller passes the buffer's size and gets back the value's length.
 */
#include "platform/DeviceInterfaces.h"
#include "FakeDriver.h"

#include <gtest/gtest.h>

#include <cstring>

#include <fstream>
#include <sys/stat.h>

using namespace platform;
using namespace platformtest;

TEST(DeviceInterfaces, MissingClassFolderGivesEmptySet)
{
    TempRuntime runtime;
    // A class with no folder still gives a set, one that is empty.
    auto set = DeviceInterfaceSet::getPresent(testClass());
    ASSERT_NE(set, nullptr);
    std::string path;
    EXPECT_FALSE(set->getInterfacePath(0, path));
    EXPECT_EQ(set->openKey(0), nullptr);
}

TEST(DeviceInterfaces, ByteOrderSkippingDotFoldersAndOtherClasses)
{
    TempRuntime runtime;
    runtime.addInterface(testClass(), "b-dev");
    runtime.addInterface(testClass(), "a-dev");
    runtime.addInterface(testClass(), "B-dev");
    runtime.addInterface(testClass(), ".coming");
    runtime.addInterface(otherClass(), "0-other");
    // A plain file in the class folder, unlike a folder, is no interface.
    std::ofstream(runtime.classFolder(testClass()) + "/0-file") << "x"; // not an interface

    auto set = DeviceInterfaceSet::getPresent(testClass());
    ASSERT_NE(set, nullptr);
    std::vector<std::string> paths;
    std::string path;
    for (std::uint32_t i = 0; set->getInterfacePath(i, path); ++i)
        paths.push_back(path);
    std::string folder = runtime.classFolder(testClass());
    EXPECT_EQ(folder, runtime.path() + "/interfaces/{ce673374-f59e-42bd-b7f9-911e01b40c3e}");
    // The order is by byte value: 'B' (0x42) sorts before 'a' (0x61) and 'a' before 'b'; the dot
    // folder, the plain file and the other class's folder are left out.
    EXPECT_EQ(paths,
              (std::vector<std::string>{folder + "/B-dev", folder + "/a-dev", folder + "/b-dev"}));

    // The set is a snapshot: an interface made later is not in it.
    runtime.addInterface(testClass(), "0-late");
    // "0-late" would sort first, yet the set still holds only three entries.
    EXPECT_FALSE(set->getInterfacePath(3, path));
}

TEST(DeviceInterfaces, RegistrySizeRules)
{
    TempRuntime runtime;
    runtime.addInterface(testClass(), "dev",
                         {{"hwinfo_caps", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
                          {"unique_name", "Zumo 1"}});
    auto set = DeviceInterfaceSet::getPresent(testClass());
    auto key = set->openKey(0);
    ASSERT_NE(key, nullptr);

    std::uint8_t buffer[16];
    std::memset(buffer, 0xEE, sizeof(buffer));
    std::uint32_t size = 8; // exact fit
    ASSERT_EQ(key->readValue("hwinfo_caps", buffer, size), ValueResult::ok);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[7], 8);
    // Byte 8 keeps 0xEE, so nothing was written past the value's 8 bytes.
    EXPECT_EQ(buffer[8], 0xEE);

    size = 16; // a shorter value fills only the start
    std::memset(buffer, 0, sizeof(buffer));
    ASSERT_EQ(key->readValue("unique_name", buffer, size), ValueResult::ok);
    // 6 is the length of "Zumo 1" with no terminator; the buffer was zeroed first so the string
    // comparison finds its end.
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "Zumo 1");

    size = 5; // one byte too short
    // A buffer one byte short gives moreData and reports the 6 bytes needed.
    EXPECT_EQ(key->readValue("unique_name", buffer, size), ValueResult::moreData);
    EXPECT_EQ(size, 6u);

    size = 16;
    EXPECT_EQ(key->readValue("no_such_value", buffer, size), ValueResult::missing);
    // Names that are not stored values, among them a path that steps out of the interface folder,
    // report missing.
    EXPECT_EQ(key->readValue("device.sock", buffer, size), ValueResult::missing);
    EXPECT_EQ(key->readValue("../dev/unique_name", buffer, size), ValueResult::missing);
}

TEST(DeviceInterfaces, KeyOfInterfaceGoneAfterSnapshotCannotOpen)
{
    TempRuntime runtime;
    std::string folder = runtime.addInterface(testClass(), "dev");
    auto set = DeviceInterfaceSet::getPresent(testClass());
    // The interface folder is removed after the snapshot was taken.
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    std::string path;
    EXPECT_TRUE(set->getInterfacePath(0, path)); // the detail was part of the snapshot
    EXPECT_EQ(set->openKey(0), nullptr);
}
