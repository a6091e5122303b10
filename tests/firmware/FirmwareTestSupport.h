// Fixtures for the firmware updater: generated DAT files in a temp "executable" folder,
// the update log in a temp documents folder, and boxes answered by a recorder.
#pragma once

#include "tests/device/DeviceTestSupport.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/SimFixture.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fwtest
{
// The 64 header quadlets of a DAT image.
struct DatHeader
{
    std::uint32_t type = 1;
    std::uint32_t start = 0;
    std::uint32_t length = 0; // 0: the number of data quadlets
    std::uint32_t trailer = 0;
    std::uint32_t version = 0;
    std::uint32_t relocate = 0;
    std::uint32_t relocatedLength = 0;
};

// Header then data, as quadlets.
std::vector<std::uint32_t> datQuadlets(const DatHeader& header,
                                       const std::vector<std::uint32_t>& data);
// The file text: the five magic numbers, then every quadlet in hex, each followed by sep.
std::string datText(const std::vector<std::uint32_t>& quadlets, const std::string& sep = " ");
// Distinct, non-erased words.
std::vector<std::uint32_t> pattern(std::size_t count, std::uint32_t seed);

void writeFile(const juce::File& file, const std::string& text);

// Redirects the executable and documents folders to temp folders for one test.
class FolderOverrides
{
public:
    FolderOverrides();
    ~FolderOverrides();
    juce::File exeFolder() const { return juce::File(exe.path()); }
    juce::File documents() const { return juce::File(docs.path()); }

private:
    testsupport::TempDir exe, docs;
};

// The simulated driver, the folders and a dialog recorder.
class FirmwareFixture : public devicetest::DeviceFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    juce::StringArray logLines() const;

    std::unique_ptr<FolderOverrides> folders;
    std::unique_ptr<testsupport::DialogRecorder> dialogs;
};
} // namespace fwtest
