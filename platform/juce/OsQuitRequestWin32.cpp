// Windows: the toolkit turns the session's end into systemRequestedQuit itself.
#include "platform/OsQuitRequest.h"

namespace platform
{
struct OsQuitRequest::Impl
{
};

OsQuitRequest::OsQuitRequest(std::function<void()>) {}

OsQuitRequest::~OsQuitRequest() = default;
} // namespace platform
