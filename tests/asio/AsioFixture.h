// The simulated driver with the registry stand-in in the same temp folder, and helpers
// for profiles made to measure.
#pragma once

#include "simdriver/Profiles.h"
#include "tests/support/SimFixture.h"

#include <cstdlib>
#include <string>

namespace asiotest
{
class AsioFixture : public testsupport::SimDriverFixture
{
protected:
    void SetUp() override
    {
        SimDriverFixture::SetUp();
        ::setenv("ZUMO_REGISTRY_DIR", (runtimeDir() + "/registry").c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("ZUMO_REGISTRY_DIR");
        SimDriverFixture::TearDown();
    }

    static sim::Profile profile(const std::string& key)
    {
        const sim::Profile* p = sim::findProfile(key);
        EXPECT_NE(p, nullptr) << key;
        return p != nullptr ? *p : sim::Profile{};
    }

    // A maker's device with these groups and counts that follow them.
    static sim::Profile withGroups(std::vector<sim::GroupSpec> inputs,
                                   std::vector<sim::GroupSpec> outputs, std::uint32_t flags = 0,
                                   std::uint32_t modelId = 0xDC4)
    {
        sim::Profile p = profile("marrowick4");
        p.flags = flags;
        p.modelId = modelId;
        p.inputGroups = std::move(inputs);
        p.outputGroups = std::move(outputs);
        p.recordSingle = p.playbackSingle = 0;
        for (const auto& g : p.inputGroups)
            p.recordSingle += g.channels;
        for (const auto& g : p.outputGroups)
            p.playbackSingle += g.channels;
        p.recordDouble = p.recordSingle;
        p.playbackDouble = p.playbackSingle;
        return p;
    }
};
} // namespace asiotest
