/*
 * Gives tests a throwaway folder and a strict in-process simulated driver bound to it. SetUp
 * creates the folder, exports it in ZUMO_SIMDRIVER_DIR and starts the driver on it. TearDown
 * checks the driver's violations, destroys the driver and only then removes the folder.
 * expectViolations clears the expected violations, so TearDown reports only the rest.
 */
#include "tests/support/SimFixture.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <stdexcept>
#include <unistd.h>

namespace testsupport
{
TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/zumo-XXXXXX";
    // mkdtemp rewrites the six X characters in place, so it needs a writable, NUL-terminated copy
    // of the pattern; an unset or empty TMPDIR falls back to /tmp.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (::mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    dir = buffer.data();
}

// FTW_DEPTH removes a folder's contents before the folder itself, FTW_PHYS removes symbolic links
// instead of following them, and a remove that fails stops the walk.
TempDir::~TempDir()
{
    ::nftw(
        dir.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void SimDriverFixture::SetUp()
{
    temp = std::make_unique<TempDir>();
    ::setenv("ZUMO_SIMDRIVER_DIR", temp->path().c_str(), 1);
    simDriver = std::make_unique<sim::SimDriver>(temp->path());
    simDriver->setStrict(true);
}

void SimDriverFixture::TearDown()
{
    if (simDriver)
    {
        const auto found = simDriver->violations();
        EXPECT_TRUE(found.empty()) << "protocol violations:\n"
                                   << [&]
        {
            std::string all;
            for (const auto& v : found)
                all += "  " + v + "\n";
            return all;
        }();
    }
    simDriver.reset();
    temp.reset();
}

sim::DeviceId SimDriverFixture::plug(const std::string& profileKey)
{
    const sim::Profile* profile = sim::findProfile(profileKey);
    if (profile == nullptr)
    {
        ADD_FAILURE() << "no simulated profile " << profileKey;
        // The unknown profile has already failed the test; 0 is returned in place of a device id
        // and the test carries on.
        return 0;
    }
    return simDriver->plug(*profile);
}

void SimDriverFixture::expectViolations(const std::vector<std::string>& fragments)
{
    const auto found = simDriver->violations();
    EXPECT_EQ(found.size(), fragments.size());
    for (std::size_t i = 0; i < std::min(found.size(), fragments.size()); ++i)
        EXPECT_NE(found[i].find(fragments[i]), std::string::npos)
            << "violation " << i << ": " << found[i] << "\nexpected to contain: " << fragments[i];
    // With 3 violations and 2 fragments, the size check fails, the first two are matched against
    // their fragments, and the third is reported here.
    for (std::size_t i = fragments.size(); i < found.size(); ++i)
        ADD_FAILURE() << "unexpected violation: " << found[i];
    simDriver->clearViolations();
}
} // namespace testsupport
