// Demo firmware images for the simulated devices: one DAT file for every image the firmware
// table names, written at build time beside the console so that its update can be tried.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demodat
{
struct DemoImage
{
    std::string name; // base name, as the firmware table gives it
    std::uint32_t type = 0;
    std::uint32_t start = 0;           // flash byte address
    std::uint32_t version = 0;         // firmware version word
    std::uint32_t relocatedLength = 0; // nonzero: relocated to this many quadlets
    std::uint32_t trailer = 0;
    std::vector<std::uint32_t> data;
};

// Every image of the firmware table, once each, in its first row's order. Images lie in
// flash apart from each other and from both session areas.
std::vector<DemoImage> demoImages();

// The DAT file's text: the magic numbers, the 64 header quadlets, then the data.
std::string datText(const DemoImage& image);

// Writes NAME.dat for every image into the folder (which must exist); false with a
// message when one cannot be written.
bool writeDemoImages(const std::string& folder, std::string& error);
} // namespace demodat
