// Windows: the toolkit turns the session's end into systemRequestedQuit itself.
#include "console/app/OsQuitRequest.h"

struct OsQuitRequest::Impl
{
};

OsQuitRequest::OsQuitRequest(std::function<void()>) {}

OsQuitRequest::~OsQuitRequest() = default;
