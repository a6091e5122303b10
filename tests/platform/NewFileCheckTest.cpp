// Asking the system whether a new file can be made: made and removed at once, or the reason.
#include "platform/NewFileCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool exists(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0;
}

TEST(NewFileCheck, MakesAndRemovesOrSaysWhy)
{
    char folderTemplate[] = "/tmp/zumo-newfile-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(folderTemplate));
    const std::string folder = folderTemplate;
    const std::string taken = folder + "/taken";
    std::ofstream(taken) << "kept";

    using P = platform::newfile::Problem;
    struct Case
    {
        std::string path;
        P problem;
    };
    const Case cases[] = {
        {folder + "/new", P::none},
        {taken, P::exists},
        {folder + "/missing/new", P::folderMissing},
        {taken + "/new", P::folderMissing},
        {folder + "/" + std::string(300, 'n'), P::nameTooLong},
        {"", P::invalidName},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path.substr(0, 60));
        const auto answer = platform::newfile::check(c.path);
        EXPECT_EQ(c.problem, answer.problem) << answer.systemText;
        EXPECT_EQ(c.problem == P::none, answer.systemText.empty()) << answer.systemText;
    }
    EXPECT_FALSE(exists(folder + "/new")) << "the file made to ask is gone";
    std::ifstream in(taken);
    std::string text;
    in >> text;
    EXPECT_EQ("kept", text);
    EXPECT_FALSE(exists(folder + "/missing"));

    ::unlink(taken.c_str());
    ::rmdir(folder.c_str());
}
} // namespace
