// Whether the system makes a new file under a name, and if not why: asked the way a save
// would make it, by creating the file, which must not exist yet, and removing it at once.
// Paths are UTF-8 (wide paths on Windows).
#pragma once

#include <string>

namespace platform::newfile
{
enum class Problem
{
    none,          // the file was made (and removed again)
    exists,        // something of that name is there already
    folderMissing, // a folder of the path does not exist, or is no folder
    nameTooLong,   // the name, or the whole path, is longer than the system takes
    invalidName,   // the system takes no file of that name
    accessDenied,  // no permission to create files in the folder
    readOnlyDisk,  // the folder's disk cannot be written
    diskFull,      // no room left on the disk, or over the user's quota
    other,
};

struct Answer
{
    Problem problem = Problem::none;
    std::string systemText; // the system's own description of the failure; empty with none
};

Answer check(const std::string& path);

// Where a check stands; the test hook below is called after each of these steps.
enum class Step
{
    made,     // the probe exists under the name asked about
    setAside, // the name's file is off the name, to be removed if it is the probe (POSIX)
};
// Tests: a function called after every step of every check (null: none). Set while no check
// runs.
void setStepHook(void (*hook)(Step));
} // namespace platform::newfile
