// single-instance-probe NAME [WORDS...]: claims NAME with the words as command line and
// prints "primary" or "secondary". The primary prints "received TEXT" for every hand-over
// and ends after receiving "quit".
#include "platform/SingleInstance.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

int main(int argc, char* argv[])
{
    if (argc < 2)
        return 2;
    std::string commandLine;
    for (int i = 2; i < argc; ++i)
        commandLine += (i > 2 ? " " : "") + std::string(argv[i]);

    std::mutex mutex;
    std::condition_variable cv;
    bool quit = false;
    platform::SingleInstance instance(argv[1]);
    const bool primary = instance.claim(commandLine,
                                        [&](const std::string& text)
                                        {
                                            std::printf("received %s\n", text.c_str());
                                            std::fflush(stdout);
                                            std::lock_guard<std::mutex> lock(mutex);
                                            quit = quit || text == "quit";
                                            cv.notify_all();
                                        });
    std::printf(primary ? "primary\n" : "secondary\n");
    std::fflush(stdout);
    if (primary)
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return quit; });
    }
    return 0;
}
