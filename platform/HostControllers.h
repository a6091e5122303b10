// The IEEE 1394 host controllers of this machine.
#pragma once

#include <string>
#include <vector>

namespace platform
{
// Device instance ids of the present host controllers, in enumeration order; empty when
// there are none or the list cannot be made.
std::vector<std::string> listHostControllers();
} // namespace platform
