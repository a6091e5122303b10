// A console state over a device of the in-process simulated driver, with a virtual clock
// that moves on with every request the driver answers.
#pragma once

#include "console/state/ConsoleState.h"
#include "platform/Clock.h"
#include "tests/device/DeviceTestSupport.h"

#include <cstring>
#include <memory>
#include <vector>

namespace consoletest
{
class StateFixture : public devicetest::DeviceFixture
{
protected:
    static constexpr std::uint32_t msPerRequest = 10;

    void SetUp() override
    {
        DeviceFixture::SetUp();
        // The read loops retry without sleeping: time passes only as requests are answered.
        driver().setRequestObserver([this](const sim::LogEntry&) { clock->advance(msPerRequest); });
    }
    void TearDown() override
    {
        driver().setRequestObserver(nullptr);
        state.reset();
        device = nullptr;
        DeviceFixture::TearDown();
    }

    void openDevice(const std::string& key)
    {
        device = plugDevice(key, &id);
        ASSERT_NE(nullptr, device.get());
        ASSERT_EQ(0, device->open());
        state = std::make_unique<ConsoleState>(device.get());
    }

    // The image at one moment, under the state's lock: a hardware thread may be storing reads.
    std::vector<std::uint8_t> imageBytes() const
    {
        std::vector<std::uint8_t> bytes(image::bytes);
        state->copyImage(reinterpret_cast<std::uint32_t*>(bytes.data()));
        return bytes;
    }

    sim::SimDevice& model() { return driver().device(id); }

    // Properties files and components need a message manager.
    juce::ScopedJuceInitialiser_GUI juceInit;
    platform::ScopedVirtualClock clock;
    sim::DeviceId id = 0;
    zhw::Ptr device;
    std::unique_ptr<ConsoleState> state;
};
} // namespace consoletest
