// getSamplePosition reads the master's period counter and time stamp while the kernel driver
// may be writing the next period: it hands out a pair of one period or an error.
#include "asio/AsioZumo.h"
#include "platform/DeviceFile.h"
#include "simdriver/Protocol.h"
#include "tests/asio/AsioFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using namespace sim::proto;

class SamplePositionTest : public asiotest::AsioFixture
{
protected:
    void SetUp() override
    {
        AsioFixture::SetUp();
        id = plug("marrowick2");
        driver().device(id).setStreamStepMode(true);
        // The block as the kernel driver writes it, through a handle of the test's own that
        // maps it before the driver does (so the driver's handle owns it).
        file = platform::DeviceFile::open(driver().interfacePath(id));
        ASSERT_TRUE(file);
        std::uint32_t map[16] = {0, 2, reqMapStreamBlock, 1};
        std::uint32_t returned = 0;
        ASSERT_TRUE(file->control(ioctlDriverRequest, map, 64, map, 64, &returned));
        blockMem =
            static_cast<std::uint8_t*>(file->resolveMapped(std::uint64_t{map[5]} << 32 | map[4]));
        ASSERT_NE(blockMem, nullptr);

        asioDriver = asio::AsioZumo::createInstance(nullptr);
        ASSERT_EQ(asioDriver->init(nullptr), 1);
        asio::AsioLong granularity = 0;
        asioDriver->getBufferSize(&size, &size, &size, &granularity);
        asio::AsioBufferInfo info{1, 0, {nullptr, nullptr}};
        ASSERT_EQ(asioDriver->createBuffers(&info, 1, size, &callbacks), asio::aseOk);
        ASSERT_EQ(asioDriver->start(), asio::aseOk);
    }
    void TearDown() override
    {
        if (asioDriver != nullptr)
            asioDriver->Release();
        file.reset();
        AsioFixture::TearDown();
    }

    std::uint32_t* word(std::size_t offset) const
    {
        return reinterpret_cast<std::uint32_t*>(blockMem + offset);
    }

    static void bufferSwitch(asio::AsioLong, asio::AsioBool) {}
    static asio::AsioLong message(asio::AsioLong, asio::AsioLong, void*, double*) { return 0; }

    sim::DeviceId id = 0;
    std::unique_ptr<platform::DeviceFile> file;
    std::uint8_t* blockMem = nullptr;
    asio::AsioCallbacks callbacks{bufferSwitch, nullptr, message, nullptr};
    asio::AsioZumo* asioDriver = nullptr;
    asio::AsioLong size = 0;
};

TEST_F(SamplePositionTest, APairOfOnePeriodOrAnErrorThatLeavesTheHostsValues)
{
    for (int p = 0; p < 3; ++p)
        ASSERT_TRUE(driver().device(id).stepPeriod());
    std::int64_t periodStamp = 0;
    std::memcpy(&periodStamp, blockMem + block::periodTimeStamp, 8);

    asio::AsioSamples position{};
    asio::AsioTimeStamp stamp{};
    ASSERT_EQ(asioDriver->getSamplePosition(&position, &stamp), asio::aseOk);
    EXPECT_EQ(position.lo, 2u * std::uint32_t(size));
    EXPECT_EQ(position.hi, 0u);
    EXPECT_EQ(std::int64_t(std::uint64_t(stamp.hi) << 32 | stamp.lo), periodStamp);

    // The kernel driver stopped in the middle of writing a period (the sequence word odd):
    // no pair can be trusted, and the host's values stay as they were.
    std::uint32_t* sequence = word(block::positionSequence);
    const std::uint32_t even = __atomic_load_n(sequence, __ATOMIC_ACQUIRE);
    ASSERT_EQ(even % 2, 0u);
    __atomic_store_n(sequence, even + 1, __ATOMIC_RELEASE);
    *word(block::periodCounter) = 7;
    asio::AsioSamples keptPosition{11, 12};
    asio::AsioTimeStamp keptStamp{13, 14};
    EXPECT_EQ(asioDriver->getSamplePosition(&keptPosition, &keptStamp), asio::aseSpNotAdvancing);
    EXPECT_EQ(keptPosition.hi, 11u);
    EXPECT_EQ(keptPosition.lo, 12u);
    EXPECT_EQ(keptStamp.hi, 13u);
    EXPECT_EQ(keptStamp.lo, 14u);

    // A kernel driver that never writes the sequence word leaves it 0.
    __atomic_store_n(sequence, 0u, __ATOMIC_RELEASE);
    ASSERT_EQ(asioDriver->getSamplePosition(&position, &stamp), asio::aseOk);
    EXPECT_EQ(position.lo, 7u * std::uint32_t(size));
}
} // namespace
