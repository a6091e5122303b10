// Device objects on the in-process simulated driver.
#pragma once

#include "device/zhwlist.h"

#include "tests/support/SimFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace devicetest
{
class DeviceFixture : public testsupport::SimDriverFixture
{
protected:
    // The object of a plugged device, found by a scan that accepts every vendor.
    zhw::Ptr deviceFor(sim::DeviceId id)
    {
        zhwlist list(0, nullptr);
        zhw::Ptr device = list.find(driver().interfacePath(id).c_str());
        EXPECT_NE(nullptr, device.get()) << "device " << id << " not listed";
        return device;
    }

    zhw::Ptr plugDevice(const std::string& key, sim::DeviceId* idOut = nullptr)
    {
        const sim::DeviceId id = plug(key);
        if (idOut != nullptr)
            *idOut = id;
        return deviceFor(id);
    }

    // The requests of one device logged since the last call.
    std::vector<sim::LogEntry> takeLog(sim::DeviceId id)
    {
        std::vector<sim::LogEntry> entries;
        for (auto& e : driver().requestLog())
            if (e.device == id)
                entries.push_back(std::move(e));
        driver().clearRequestLog();
        return entries;
    }
};
} // namespace devicetest
