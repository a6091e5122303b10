// What the fuzz targets share: a private scratch folder for the process, with HOME and
// the registry stand-in pointed into it, so no target touches the user's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport
{
// Created on first use and removed at exit.
const std::string& scratchFolder();
// Keeps a value the target computed, so the code that made it is not optimised away.
void keep(std::uint64_t value);
// Writes bytes to path (replacing it).
void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size);
} // namespace fuzzsupport
