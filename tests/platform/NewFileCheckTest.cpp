// Asking the system whether a new file can be made: made and removed at once, or the reason.
#include "platform/NewFileCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Step = platform::newfile::Step;

// True when stat succeeds for the path, whatever kind of entry it is.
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
    // A path under a regular file counts as folderMissing just like a path under a missing folder;
    // 300 characters is more than a single name may hold on common Linux file systems.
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
        // systemText is empty exactly when there is no problem, and holds the system's reason
        // otherwise.
        EXPECT_EQ(c.problem == P::none, answer.systemText.empty()) << answer.systemText;
    }
    // The probe file made for the "/new" case must be gone again, and the taken file keeps its
    // content.
    EXPECT_FALSE(exists(folder + "/new")) << "the file made to ask is gone";
    std::ifstream in(taken);
    std::string text;
    in >> text;
    EXPECT_EQ("kept", text);
    // The check never creates the folders a path needs.
    EXPECT_FALSE(exists(folder + "/missing"));

    ::unlink(taken.c_str());
    ::rmdir(folder.c_str());
}

// What the test does at a step of the check (as another program would at that moment).
std::function<void(Step)> atStep;
// setStepHook takes a plain function pointer, so this free function forwards to atStep, which can
// capture each case's folder and path.
void callAtStep(Step step)
{
    if (atStep)
        atStep(step);
}

std::string contentOf(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// Every file of the folder, by name, with its first line.
std::map<std::string, std::string> filesIn(const std::string& folder)
{
    std::map<std::string, std::string> files;
    // A folder that cannot be opened yields an empty map.
    if (DIR* dir = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                files[name] = contentOf(folder + "/" + name);
        }
        ::closedir(dir);
    }
    return files;
}

// Only contents are compared because the names of set-aside files are not known in advance; a
// multiset keeps duplicate texts.
std::multiset<std::string> contents(const std::map<std::string, std::string>& files)
{
    std::multiset<std::string> out;
    for (const auto& [name, text] : files)
        out.insert(text);
    return out;
}

// The probe is removed, and nothing else: not a file that another program renames onto the
// name while the check runs, nor one made under the name once that file is set aside.
TEST(NewFileCheck, RemovesTheProbeAndNothingElse)
{
    struct Case
    {
        const char* name;
        std::function<void(const std::string& folder, const std::string& path, Step)> other;
        // Maps "take" to its first line when a file of that name remains afterwards.
        std::map<std::string, std::string> atName; // the name's file afterwards, if any
        std::multiset<std::string> kept;           // every file's content afterwards
    };
    // Writing under another name and renaming makes a complete file appear at the name in one
    // step, as another program saving a file would.
    const auto renameOnto = [](const std::string& folder, const std::string& path)
    {
        writeFile(folder + "/theirs.tmp", "theirs");
        ASSERT_EQ(0, ::rename((folder + "/theirs.tmp").c_str(), path.c_str()));
    };
    const Case cases[] = {
        {"nobody else", [](const std::string&, const std::string&, Step) {}, {}, {}},
        {"a file renamed onto the name once the probe is made",
         [&](const std::string& folder, const std::string& path, Step step)
         {
             if (step == Step::made)
                 renameOnto(folder, path);
         },
         {{"take", "theirs"}},
         {"theirs"}},
        {"that file set aside and a newer one made under the name",
         [&](const std::string& folder, const std::string& path, Step step)
         {
             // At any step other than made the test writes "newer" under the name, after the check
             // has set the renamed file aside, and both files must survive.
             if (step == Step::made)
                 renameOnto(folder, path);
             else
                 writeFile(path, "newer");
         },
         {{"take", "newer"}},
         {"newer", "theirs"}},
        {"the probe removed by another program",
         [](const std::string&, const std::string& path, Step step)
         {
             // The check must still answer none when another program has already removed its
             // probe.
             if (step == Step::made)
             {
                 ASSERT_EQ(0, ::unlink(path.c_str()));
             }
         },
         {},
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        char folderTemplate[] = "/tmp/zumo-newfile-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(folderTemplate));
        const std::string folder = folderTemplate;
        const std::string path = folder + "/take";
        // atStep refers to this iteration's folder and path; it is cleared, like the hook, before
        // they go out of scope.
        atStep = [&](Step step) { c.other(folder, path, step); };
        // The hook is installed only around the call so later tests run the check without it.
        platform::newfile::setStepHook(&callAtStep);
        const auto answer = platform::newfile::check(path);
        platform::newfile::setStepHook(nullptr);
        atStep = nullptr;

        EXPECT_EQ(platform::newfile::Problem::none, answer.problem) << answer.systemText;
        const auto files = filesIn(folder);
        // Every file that the other program left must survive and the probe must be gone; a
        // missing or extra content fails this.
        EXPECT_EQ(c.kept, contents(files)) << "a file was removed, or the probe left";
        std::map<std::string, std::string> atName;
        if (const auto it = files.find("take"); it != files.end())
            atName.insert(*it);
        EXPECT_EQ(c.atName, atName);
        // Everything is removed so that rmdir can delete the folder.
        for (const auto& [name, text] : files)
            ::unlink((folder + "/" + name).c_str());
        ::rmdir(folder.c_str());
    }
}
} // namespace
