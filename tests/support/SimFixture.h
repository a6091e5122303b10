// Test fixtures: a temporary folder, and the simulated driver serving one in-process.
#pragma once

#include "simdriver/SimDriver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace testsupport
{
// A fresh folder under the system's temp folder, removed with everything in it.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return dir; }

private:
    std::string dir;
};

// Points the platform layer at a fresh runtime folder (ZUMO_SIMDRIVER_DIR) and serves it
// with an in-process simulated driver in strict mode. TearDown fails the test when the
// driver recorded any protocol violation.
class SimDriverFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    sim::SimDriver& driver() { return *simDriver; }
    const std::string& runtimeDir() const { return temp->path(); }
    // Plugs the built-in profile with this key (fails the test when unknown).
    sim::DeviceId plug(const std::string& profileKey);
    // For a test that sends off-protocol requests on purpose: the violations recorded so
    // far are exactly these, in order (each line contains its fragment); then forgets them.
    void expectViolations(const std::vector<std::string>& fragments);

private:
    std::unique_ptr<TempDir> temp;
    std::unique_ptr<sim::SimDriver> simDriver;
};
} // namespace testsupport
