// Helpers of the Linux backend for the simulated driver's runtime folder.
#pragma once

#include <string>

namespace platform::posixdetail
{
// Windows interface paths ignore case: when `path` does not exist, its last component is
// looked up ignoring case within its parent folder. Returns the path that exists, or
// `path` unchanged when none does.
std::string resolvePathIgnoringCase(const std::string& path);
} // namespace platform::posixdetail
