// Sample conversion, channel maps and channel names of one device's stream.
#include "asio/AsioStream.h"
#include "asio/AsioZumo.h"
#include "tests/asio/AsioFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using asiotest::AsioFixture;

TEST(SampleConversion, InputWordsAreBigEndianSamplesInTheLowThreeBytes)
{
    struct Case
    {
        std::uint8_t frame[4];
        std::uint8_t host[4];
    } cases[] = {
        {{0x40, 0x12, 0x34, 0x56}, {0x00, 0x56, 0x34, 0x12}},
        {{0x00, 0xFF, 0xFF, 0xFF}, {0x00, 0xFF, 0xFF, 0xFF}}, // -1 in 24 bits stays negative
        {{0xFF, 0x80, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x80}},
    };
    for (const Case& c : cases)
    {
        std::uint32_t word;
        std::memcpy(&word, c.frame, 4);
        const std::int32_t sample = asio::inputSample(&word);
        std::uint8_t bytes[4];
        std::memcpy(bytes, &sample, 4);
        EXPECT_EQ(0, std::memcmp(bytes, c.host, 4)) << std::hex << sample;
    }
}

TEST(SampleConversion, OutputWordsCarryTheTop24BitsWithoutSignExtension)
{
    struct Case
    {
        std::uint32_t sample;
        std::uint8_t frame[4];
    } cases[] = {
        {0x12345678, {0x56, 0x34, 0x12, 0x00}},
        {0xFFFFFF00, {0xFF, 0xFF, 0xFF, 0x00}},
        {0x80000000, {0x00, 0x00, 0x80, 0x00}},
    };
    for (const Case& c : cases)
    {
        const std::uint32_t word = asio::outputWord(std::int32_t(c.sample));
        std::uint8_t bytes[4];
        std::memcpy(bytes, &word, 4);
        EXPECT_EQ(0, std::memcmp(bytes, c.frame, 4)) << std::hex << c.sample;
    }
}

class ChannelNameTest : public AsioFixture
{
protected:
    // Plugs the profile and names the channels through a stream of the device.
    std::string name(const sim::Profile& p, bool isInput, std::uint32_t channel, bool hostFlag,
                     std::size_t size = 32)
    {
        driver().plug(p);
        asio::AsioDeviceList list(asio::acceptedVendorIds());
        EXPECT_EQ(list.count(), 1u);
        asio::AsioStream stream(*list.getDevice(0), hostFlag);
        char text[64] = {};
        stream.getChannelName(1, text, size, isInput, channel);
        stream.release();
        driver().unplug(driver().devices().front(), false);
        return text;
    }
};

TEST_F(ChannelNameTest, AdatGroupsAreLetteredByTheirPositionAfterTheFirst)
{
    const auto p = withGroups({{0, 8}, {2, 8}, {2, 8}}, {{0, 2}, {1, 2}, {2, 8}, {6, 2}, {2, 8}});
    EXPECT_EQ(name(p, true, 8, false), "ADAT A In 1");
    EXPECT_EQ(name(p, true, 16, false), "ADAT B In 1");
    EXPECT_EQ(name(p, true, 23, false), "ADAT B In 8");
    EXPECT_EQ(name(p, true, 1, true), "Analog In 2-3");
    // Outputs: the letter counts group positions, a group of another kind in between too.
    EXPECT_EQ(name(p, false, 4, false), "ADAT A Out 1");
    EXPECT_EQ(name(p, false, 12, false), "I2S Out 1");
    EXPECT_EQ(name(p, false, 14, false), "ADAT C Out 1");
}

TEST_F(ChannelNameTest, GroupsOfOneAndStringsAndGuitarInterfaces)
{
    const auto spdif = withGroups({{0, 2}, {1, 1}}, {{0, 4}});
    EXPECT_EQ(name(spdif, true, 2, false), "S/PDIF In");
    EXPECT_EQ(name(spdif, true, 2, true), "S/PDIF In");

    const auto strings = withGroups({{9, 6}, {7, 1}}, {{0, 4}});
    const char* single[] = {"Low E String", "A String", "D String",
                            "G String",     "B String", "High E String"};
    for (std::uint32_t k = 0; k < 6; ++k)
        EXPECT_EQ(name(strings, true, k, false), single[k]);
    EXPECT_EQ(name(strings, true, 0, true), "Low E and A Strings");
    EXPECT_EQ(name(strings, true, 1, true), "Low E and A Strings");
    EXPECT_EQ(name(strings, true, 5, true), "B and High E Strings");

    const auto guitar = withGroups({{9, 8}, {7, 1}, {8, 1}}, {{0, 4}}, 0, 0xDCB2);
    EXPECT_EQ(name(guitar, true, 2, true), "D and G Strings");
    EXPECT_EQ(name(guitar, true, 6, true), "Guitar and Piezo In"); // string index 6
    EXPECT_EQ(name(guitar, true, 8, true), "Guitar and Piezo In");
    EXPECT_EQ(name(guitar, true, 8, false), "Guitar In");
}

TEST_F(ChannelNameTest, OutputNamesForStereoDevicesAndRoutingMaps)
{
    const auto stereo = withGroups({{0, 2}}, {{0, 2}});
    EXPECT_EQ(name(stereo, false, 0, false), "Left");
    EXPECT_EQ(name(stereo, false, 1, false), "Right");
    EXPECT_EQ(name(stereo, false, 1, true), "Out");

    const auto routed = withGroups({{0, 2}}, {{0, 8}, {1, 2}}, 1u << 7);
    EXPECT_EQ(name(routed, false, 0, false), "Playback 1");
    EXPECT_EQ(name(routed, false, 9, true), "Playback 10");

    const auto headphones = withGroups({{0, 2}}, {{0, 2}, {5, 2}});
    EXPECT_EQ(name(headphones, false, 3, false), "Headphones Out 2");
    EXPECT_EQ(name(headphones, false, 2, true), "Headphones Out 1-2");
}

TEST_F(ChannelNameTest, MapsStopAtSixtyFourChannels)
{
    const auto wide = withGroups({{0, 40}, {2, 40}, {1, 2}}, {{0, 2}});
    driver().plug(wide);
    asio::AsioDeviceList list(asio::acceptedVendorIds());
    bool flag = false;
    asio::AsioStream stream(*list.getDevice(0), flag);
    const auto& map = stream.map();
    EXPECT_EQ(map.input(63).group, 1);
    EXPECT_EQ(map.input(63).index, 23);
    EXPECT_EQ(map.firstAdatInput(), 1);
    EXPECT_EQ(map.output(2).kind, 0xFF);
    stream.release();
}

TEST_F(ChannelNameTest, SeveralDevicesPrefixTheUniqueName)
{
    sim::SimDriver::PlugOptions named;
    named.uniqueName = "Marrowick";
    driver().plug(profile("marrowick2"));
    driver().plug(profile("marrowick2"), named);
    asio::AsioDeviceList list(asio::acceptedVendorIds());
    bool flag = false;
    asio::AsioStream stream(*list.getDevice(0), flag);
    char text[64];
    stream.getChannelName(2, text, 64, true, 0);
    EXPECT_STREQ(text, "Marrowick Analog In 1");
    stream.getChannelName(2, text, 12, true, 0);
    EXPECT_STREQ(text, "Marrowick A");
    stream.release();
}
} // namespace
