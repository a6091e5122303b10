#include "device/zhw.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Encodings, GainEdgeValues)
{
    EXPECT_EQ(-144.0f, gainToDb(0));
    EXPECT_EQ(0.0f, gainToDb(0x01000000));
    EXPECT_EQ(0x01000000u, dbToGain(0.0f));
    EXPECT_EQ(1u, dbToGain(-144.0f));
    // Far below the smallest step the word is 0, which reads back as -144 dB.
    EXPECT_EQ(0u, dbToGain(-200.0f));
    // Halving and doubling are exact in 8.24.
    EXPECT_NEAR(-6.0206f, gainToDb(0x00800000), 1e-4f);
    EXPECT_NEAR(6.0206f, gainToDb(0x02000000), 1e-4f);
    // The whole unsigned range is a level: no sign from the top bit.
    EXPECT_NEAR(48.1648f, gainToDb(0xFFFFFFFFu), 1e-3f);
    EXPECT_EQ(0xFFFFFFFFu, dbToGain(60.0f));
}

TEST(Encodings, GainRoundTripStaysWithinTheWordsResolution)
{
    for (float dB = -96.0f; dB <= 12.0f; dB += 0.25f)
    {
        const std::uint32_t gain = dbToGain(dB);
        // Within half a word of rounding, plus single-precision noise.
        const double halfStep = 20.0 * std::log10(1.0 + 0.5 / gain);
        EXPECT_NEAR(dB, gainToDb(gain), halfStep + 1e-4) << dB;
        // Below -24 dB one word's step is larger than the result's precision, so the next
        // word must read higher: nothing is lost on the way in.
        if (gain < (1u << 20))
        {
            EXPECT_GT(gainToDb(gain + 1), gainToDb(gain)) << dB;
        }
    }
}

TEST(Encodings, PanEdgeValuesAndTies)
{
    EXPECT_EQ(0u, floatToPan(0.0f));
    EXPECT_EQ(128u, floatToPan(0.5f)); // 127.5 rounds to even
    EXPECT_EQ(255u, floatToPan(1.0f));
    EXPECT_EQ(1.0f, panToFloat(255));
    EXPECT_EQ(0.0f, panToFloat(0));
    // Out-of-range positions are held to the ends instead of wrapping.
    EXPECT_EQ(0u, floatToPan(-0.25f));
    EXPECT_EQ(255u, floatToPan(1.5f));
    for (std::uint32_t w = 0; w <= 255; ++w)
        EXPECT_EQ(w, floatToPan(panToFloat(w))) << w;
}

TEST(CheckResult, MapsDriverAndDeviceOutcomes)
{
    struct Case
    {
        bool succeeded;
        std::uint32_t status;
        std::uint32_t result;
        HwCommandResult expected;
    };
    // A failed call gives 1 whatever the frame holds; device busy counts as done.
    const Case cases[] = {
        {true, 0, 0, 0},           {false, 0, 0, 1},          {true, 0, 12, 0},
        {true, 0x102, 0, -1},      {true, 0x102, 5, -1},      {true, 0xC0120090, 12, -1},
        {true, 0xC0120090, 0, -1}, {false, 0xC0120090, 0, 1}, {true, 7, 0, 1},
        {true, 7, 12, 1},          {true, 0, 5, 2},           {true, 0, 0xFFFFFFFF, 2},
    };
    for (const auto& c : cases)
    {
        HwCommandFrame reply{};
        reply.status = c.status;
        reply.result = c.result;
        EXPECT_EQ(c.expected, zhw::checkResult(c.succeeded, reply))
            << "succeeded " << c.succeeded << " status " << std::hex << c.status << " result "
            << c.result;
    }
}
