#include "firmware/demo/DemoImages.h"

#include "firmware/FirmwareTable.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

namespace demodat
{
namespace
{
constexpr std::uint32_t dspCode = 0, armCode = 1, otherCode = 2, fpgaConfiguration = 3;
constexpr std::uint32_t backupMark = 0xE;
// The boot loader sits in the first 8 KiB sector; every other image gets a 64 KiB sector
// of its own from here on, well below the upper session area at 0x1F0000.
constexpr std::uint32_t firstImageSector = 0x20000, imageSector = 0x10000;
constexpr std::uint32_t bootstrapQuads = 1024;
// Longer than 2048 quadlets, so that the progress window names each image's version.
constexpr std::uint32_t codeQuads = 3072;
constexpr std::uint32_t armFileQuads = 1024, armRelocatedQuads = 4096;

bool contains(const std::string& name, const char* part)
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(part) != std::string::npos;
}

bool endsWith(const std::string& name, const char* end)
{
    const std::string e(end);
    return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
}

// Words that differ from image to image and from erased flash.
std::vector<std::uint32_t> pattern(std::uint32_t count, const std::string& name)
{
    std::uint32_t state = 2166136261u; // FNV-1a of the name seeds it
    for (unsigned char c : name)
        state = (state ^ c) * 16777619u;
    std::vector<std::uint32_t> words(count);
    for (auto& w : words)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        w = state & 0x7FFFFFFFu;
    }
    return words;
}

DemoImage makeImage(const std::string& name, std::uint32_t sector)
{
    DemoImage image;
    image.name = name;
    image.version = firmwareVersionWord(5, 8, 0);
    std::uint32_t quads = codeQuads;
    if (name == "bootstrap")
    {
        image.type = armCode;
        image.start = 0;
        quads = bootstrapQuads;
    }
    else
    {
        image.start = firstImageSector + sector * imageSector;
        if (endsWith(name, "_E"))
        {
            image.type = armCode;
            image.version |= backupMark;
        }
        else if (contains(name, "fpga"))
        {
            image.type = fpgaConfiguration;
            image.version = firmwareVersionWord(4, 3, 0);
        }
        else if (contains(name, "arm"))
        {
            // As ARM code ships: a short file relocated to its full length, with the version
            // and the trailer in its last two quadlets.
            image.type = armCode;
            quads = armFileQuads;
            image.relocatedLength = armRelocatedQuads;
            image.trailer = 0x5A0000A5u;
        }
        else if (contains(name, "dsp"))
        {
            image.type = dspCode;
            image.version = firmwareVersionWord(2, 1, 0);
        }
        else
        {
            image.type = otherCode;
        }
    }
    image.data = pattern(quads, name);
    return image;
}
} // namespace

std::vector<DemoImage> demoImages()
{
    std::vector<std::string> names;
    for (const auto& row : firmwareTable)
        for (int i = 0; i < row.imageCount; ++i)
            if (std::find(names.begin(), names.end(), row.imageNames[i]) == names.end())
                names.emplace_back(row.imageNames[i]);
    std::vector<DemoImage> images;
    std::uint32_t sector = 0;
    for (const auto& name : names)
    {
        images.push_back(makeImage(name, sector));
        if (name != "bootstrap")
            ++sector;
    }
    return images;
}

std::string datText(const DemoImage& image)
{
    std::vector<std::uint32_t> header(64, 0);
    header[0] = image.type;
    header[1] = image.start;
    header[2] = static_cast<std::uint32_t>(image.data.size());
    header[3] = image.trailer;
    header[5] = image.version;
    header[6] = image.relocatedLength != 0 ? 1 : 0;
    header[7] = image.relocatedLength;

    std::string text = "1651\r\n1\r\n0\r\n0\r\n0\r\n";
    auto put = [&text](const std::vector<std::uint32_t>& words)
    {
        char word[16];
        for (std::size_t i = 0; i < words.size(); ++i)
        {
            std::snprintf(word, sizeof word, "%08x", words[i]);
            text += word;
            // Eight quadlets a line; the file ends with a line end, as the reader drops
            // the last byte.
            text += (i % 8 == 7 || i + 1 == words.size()) ? "\r\n" : " ";
        }
    };
    put(header);
    put(image.data);
    return text;
}

bool writeDemoImages(const std::string& folder, std::string& error)
{
    for (const auto& image : demoImages())
    {
        const std::string path = folder + "/" + image.name + ".dat";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << datText(image);
        out.close();
        if (!out)
        {
            error = "cannot write " + path;
            return false;
        }
    }
    return true;
}
} // namespace demodat
