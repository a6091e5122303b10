// Runs a fuzz target over files, as libFuzzer would replay them: every file named, and
// every file of every folder named. Lets the normal build check each target's corpus.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace
{
bool isFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool runFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    // A copy of exactly the input's size, so that a read past its end is caught.
    std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    int files = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (!isFolder(arg))
        {
            ok = runFile(arg) && ok;
            ++files;
            continue;
        }
        DIR* dir = ::opendir(arg.c_str());
        if (dir == nullptr)
            return 1;
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.')
                names.push_back(arg + "/" + e->d_name);
        ::closedir(dir);
        for (const auto& name : names)
        {
            ok = runFile(name) && ok;
            ++files;
        }
    }
    std::printf("%d inputs run\n", files);
    // An empty corpus checks nothing: treat it as a failure.
    return ok && files > 0 ? 0 : 1;
}
