// Helpers of the tray icon tests: named devices of the in-process simulated driver in a
// real device list, and a listener that records the application messages it receives.
#pragma once

#include "console/state/AppMessages.h"
#include "device/zhwlist.h"
#include "tests/device/DeviceTestSupport.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace traytest
{
struct Received
{
    int id = 0;
    int int2 = -1, int3 = -1;
    zhw::Ptr device;
    juce::String deviceName;    // read through the message's own pointer when handled
    int referencesAtHandle = 0; // the device's count when handled, before we took one
};

class Recorder : public juce::MessageListener
{
public:
    void handleMessage(const juce::Message& message) override
    {
        if (dynamic_cast<const Flush*>(&message) != nullptr)
        {
            ++flushes;
            return;
        }
        auto* m = dynamic_cast<const AppMessage*>(&message);
        ASSERT_NE(nullptr, m) << "not an application message";
        Received r;
        r.id = m->intParameter1;
        r.int2 = m->intParameter2;
        r.int3 = m->intParameter3;
        if (auto* device = static_cast<zhw*>(m->pointerParameter))
        {
            r.deviceName = device->getName();
            r.referencesAtHandle = device->getReferenceCount();
            r.device = device;
        }
        received.push_back(std::move(r));
    }

    // Delivers everything posted so far: messages arrive in the order they were posted,
    // so once a marker posted now is handled, so is everything before it.
    bool deliverPending()
    {
        const int target = flushes + 1;
        postMessage(new Flush);
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (flushes < target && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        return flushes >= target;
    }

    // Pumps until `count` messages arrived (a reply that comes by itself, such as a menu
    // result) or 10 s passed.
    bool waitForMessages(std::size_t count)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (received.size() < count && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        return received.size() >= count;
    }

    std::vector<Received> received;

private:
    struct Flush : public juce::Message
    {
    };
    int flushes = 0;
};

class TrayFixture : public devicetest::DeviceFixture
{
protected:
    void TearDown() override
    {
        recorder.received.clear();
        list.reset();
        DeviceFixture::TearDown();
    }

    sim::DeviceId plugNamed(const std::string& key, const std::string& name)
    {
        sim::SimDriver::PlugOptions options;
        options.uniqueName = name;
        const auto* profile = sim::findProfile(key);
        EXPECT_NE(nullptr, profile) << key;
        return driver().plug(*profile, options);
    }

    // A real device list over what is plugged now, accepting every vendor.
    zhwlist& makeList()
    {
        list = std::make_unique<zhwlist>(0, nullptr);
        return *list;
    }

    static std::vector<juce::String> namesOf(const std::vector<Received>& messages)
    {
        std::vector<juce::String> names;
        for (const auto& r : messages)
            names.push_back(r.deviceName);
        return names;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    Recorder recorder;
    std::unique_ptr<zhwlist> list;
    int quitCalls = 0;
};
} // namespace traytest
