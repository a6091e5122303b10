// Shared by the process tests: a private X server, a private runtime folder, and whether
// this machine lets a process trace one that is not its child.
#pragma once

#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestProcess.h"

#include <memory>
#include <string>

namespace quittest
{
using testsupport::exitCodeOf;
using testsupport::TestProcess;
using PrivateXServer = testsupport::PrivateDisplay;

// A fresh folder under the temp folder, removed with its contents at destruction.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Empty when tracing a non-child is allowed here, else why not.
std::string ptraceOfNonChildForbidden();
} // namespace quittest
