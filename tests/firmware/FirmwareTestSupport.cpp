/*
 * Shared helpers for the firmware tests. A global test environment creates one JUCE GUI
 * initialiser before any test and destroys it after the last one. datQuadlets and datText build
 * DAT images, first as quadlets and then as the text that is written to a file, and pattern
 * supplies their data words. FolderOverrides points the executable and documents folders at
 * temporary directories for as long as it lives. FirmwareFixture puts those overrides and a dialog
 * recorder on top of the device fixture, and tears them down in the reverse order.
 */
#include "tests/firmware/FirmwareTestSupport.h"

#include "firmware/FlashThread.h"
#include "platform/Folders.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <dlfcn.h>

namespace fwtest
{
namespace
{
// One message manager for the whole run, owned by the main (message) thread.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // JUCE loads the X libraries itself and unloads them on shutdown; kept mapped, their
        // own allocations stay attributable (tests/firmware/lsan.supp names them).
        for (const char* lib : {"libX11.so.6", "libXext.so.6", "libXcursor.so.1",
                                "libXinerama.so.1", "libXrender.so.1", "libXrandr.so.2"})
            ::dlopen(lib, RTLD_NOW | RTLD_NODELETE);
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// Registered during static initialisation, so it is in place before the tests run; the test
// framework takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment);
} // namespace

std::vector<std::uint32_t> datQuadlets(const DatHeader& header,
                                       const std::vector<std::uint32_t>& data)
{
    // Zero-filled, so header quadlet 4 and quadlets 8 to 63 stay 0.
    std::vector<std::uint32_t> q(64 + data.size(), 0);
    q[0] = header.type;
    q[1] = header.start;
    q[2] = header.length != 0 ? header.length : static_cast<std::uint32_t>(data.size());
    q[3] = header.trailer;
    q[5] = header.version;
    q[6] = header.relocate;
    q[7] = header.relocatedLength;
    for (std::size_t i = 0; i < data.size(); ++i)
        q[64 + i] = data[i];
    return q;
}

std::string datText(const std::vector<std::uint32_t>& quadlets, const std::string& sep)
{
    // Every quadlet, the last one included, is followed by sep, so the text ends with sep.
    std::string text = "1651" + sep + "1" + sep + "0" + sep + "0" + sep + "0" + sep;
    char word[16];
    for (std::uint32_t q : quadlets)
    {
        std::snprintf(word, sizeof word, "%08x", q);
        text += word;
        text += sep;
    }
    return text;
}

std::vector<std::uint32_t> pattern(std::size_t count, std::uint32_t seed)
{
    std::vector<std::uint32_t> words(count);
    for (std::size_t i = 0; i < count; ++i)
        words[i] = (seed << 20) ^ static_cast<std::uint32_t>(i * 0x9E3779B1u) ^ 0x00010000u;
    return words;
}

void writeFile(const juce::File& file, const std::string& text)
{
    ASSERT_TRUE(file.replaceWithData(text.data(), text.size())) << file.getFullPathName();
}

FolderOverrides::FolderOverrides()
{
    folders::setExecutableFolderOverride(juce::File(exe.path()));
    folders::setDocumentsFolderOverride(juce::File(docs.path()));
}

FolderOverrides::~FolderOverrides()
{
    folders::setExecutableFolderOverride({});
    folders::setDocumentsFolderOverride({});
}

void FirmwareFixture::SetUp()
{
    DeviceFixture::SetUp();
    folders = std::make_unique<FolderOverrides>();
    dialogs = std::make_unique<testsupport::DialogRecorder>();
}

void FirmwareFixture::TearDown()
{
    // Reverse of SetUp, so the recorder and the folder overrides go before the device fixture they
    // were built on.
    dialogs.reset();
    folders.reset();
    DeviceFixture::TearDown();
}

juce::StringArray FirmwareFixture::logLines() const
{
    return juce::StringArray::fromLines(firmwareUpdateLogFile().loadFileAsString());
}
} // namespace fwtest
