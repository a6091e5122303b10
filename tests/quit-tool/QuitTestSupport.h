// Shared by the process tests: a private X server, a private runtime folder, and whether
// this machine lets a process trace one that is not its child.
#pragma once

#include "TestProcess.h"

#include <memory>
#include <string>

namespace quittest
{
// An Xvfb of our own; it reports its display number once it accepts clients.
class PrivateXServer
{
public:
    PrivateXServer();
    bool ok() const { return !display_.empty(); }
    // ":N"
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<TestProcess> server_;
    std::string display_;
};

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
