// Commands from several threads: the device lock keeps each transaction whole, so every
// thread reads back exactly what it set, and different devices run side by side.
#include "DeviceTestSupport.h"

#include <thread>

using devicetest::DeviceFixture;

namespace
{
class Concurrency : public DeviceFixture
{
};

// Sets and reads back gains of its own channels; returns the number of mismatches.
int exercise(zhw& device, int firstChannel, int iterations)
{
    int mismatches = 0;
    for (int i = 0; i < iterations; ++i)
    {
        const int channel = firstChannel + i % 4;
        const float dB = -static_cast<float>((i * 7 + firstChannel) % 90);
        if (device.setOutputGain(channel, dB) != 0)
            ++mismatches;
        float readBack = 1.0f;
        if (device.getOutputGain(channel, readBack) != 0 || readBack != gainToDb(dbToGain(dB)))
            ++mismatches;

        const float pan = static_cast<float>((i + firstChannel) % 256) / 255.0f;
        if (device.setMonitorPan(firstChannel, channel, pan) != 0)
            ++mismatches;
        float panBack = -1.0f;
        if (device.getMonitorPan(firstChannel, channel, panBack) != 0 ||
            panBack != panToFloat(floatToPan(pan)))
            ++mismatches;
        if (i % 16 == 0 && device.poll() != 0)
            ++mismatches;
    }
    return mismatches;
}
} // namespace

TEST_F(Concurrency, FramesNeverInterleave)
{
    sim::DeviceId firstId = 0, secondId = 0;
    plug("kestrane12");
    plug("kestrane8");
    zhwlist list(0, nullptr);
    const auto devices = list.getSnapshot();
    ASSERT_EQ(2u, devices.size());
    firstId = driver().devices()[0];
    secondId = driver().devices()[1];
    zhw::Ptr first = list.find(driver().interfacePath(firstId).c_str());
    zhw::Ptr second = list.find(driver().interfacePath(secondId).c_str());
    ASSERT_EQ(0, first->open());
    ASSERT_EQ(0, second->open());

    constexpr int iterations = 300;
    int results[3] = {-1, -1, -1};
    std::thread a([&] { results[0] = exercise(*first, 0, iterations); });
    std::thread b([&] { results[1] = exercise(*first, 4, iterations); });
    std::thread c([&] { results[2] = exercise(*second, 0, iterations); });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(0, results[0]);
    EXPECT_EQ(0, results[1]);
    EXPECT_EQ(0, results[2]);

    // The device holds what each thread set last.
    const int last = iterations - 1;
    EXPECT_EQ(dbToGain(-static_cast<float>((last * 7 + 4) % 90)),
              driver().device(firstId).outputGain(4 + last % 4));
    first->close();
    second->close();
}
