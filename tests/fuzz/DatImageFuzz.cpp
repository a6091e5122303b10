// DAT firmware image files: the text of one file as the updater reads it.
#include "firmware/FlashThread.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const juce::File file =
        juce::File(fuzzsupport::scratchFolder()).getChildFile("image.dat");
    // The thread is never started: only its parser runs.
    static FlashThread* thread = []
    {
        auto* t = new FlashThread(nullptr, nullptr, juce::Array<juce::File*>(), 0, false);
        t->setCurrentImageFile(&file);
        return t;
    }();
    juce::MemoryBlock block(data, size);
    if (thread->loadDat(block))
    {
        const std::uint32_t length = thread->getDataLength();
        const std::uint32_t* image = thread->getImage();
        std::uint32_t sum = thread->getStartAddress() + thread->getImageVersion();
        for (int i = 0; i < thread->getQuadletCount(); ++i)
            sum += image[i];
        fuzzsupport::keep(sum + length);
    }
    return 0;
}
