// Our built files carry their version record on Linux too, and the file-version reader
// finds it: the console's and the ASIO driver's rows of the About box read from these.
#include "platform/Folders.h"

#include <gtest/gtest.h>

namespace
{
struct Case
{
    const char* file;
    std::uint32_t mostSignificant, leastSignificant;
};

TEST(VersionRecord, BuiltFilesCarryTheirVersions)
{
    const Case cases[] = {
        {ZUMO_CONSOLE_FILE, ZUMO_PROGRAM_VERSION_MS, ZUMO_PROGRAM_VERSION_LS},
        {ZUMO_ASIO_FILE, ZUMO_ASIO_VERSION_MS, ZUMO_ASIO_VERSION_LS},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        folders::FileVersion version;
        ASSERT_TRUE(folders::readFileVersion(juce::File(c.file), version));
        EXPECT_EQ(c.mostSignificant, version.mostSignificant);
        EXPECT_EQ(c.leastSignificant, version.leastSignificant);
    }
}
} // namespace
