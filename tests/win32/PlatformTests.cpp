// The Windows backend of the platform layer, on Wine: the facilities that need no kernel
// driver.
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Event.h"
#include "platform/FileWrite.h"
#include "platform/Folders.h"
#include "platform/Module.h"
#include "platform/NewFileCheck.h"
#include "platform/Processes.h"
#include "platform/Registry.h"
#include "platform/SafeFile.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace reg = platform::registry;

namespace
{
constexpr const char* testKey = "Software\\ZumoWin32PlatformTests";

TEST(Win32Registry, ValuesRoundTripAndTreesGo)
{
    reg::Key key = nullptr;
    ASSERT_EQ(reg::success,
              reg::createKey(reg::currentUser(), std::string(testKey) + "\\a\\b", key));
    const std::uint32_t rate = 96000;
    ASSERT_EQ(reg::success, reg::setValue(key, "Sample rate", reg::typeDword, &rate, 4));
    ASSERT_EQ(reg::success, reg::setValue(key, "Name", reg::typeString, "zumo", 5));

    std::uint32_t type = 0, value = 0, size = 4;
    EXPECT_EQ(reg::success, reg::queryValue(key, "Sample rate", &type, &value, size));
    EXPECT_EQ(reg::typeDword, type);
    EXPECT_EQ(rate, value);
    // Too small a buffer: more data, and the size needed.
    char text[2];
    size = sizeof text;
    EXPECT_EQ(reg::moreData, reg::queryValue(key, "Name", &type, text, size));
    EXPECT_EQ(5u, size);
    size = 4;
    EXPECT_EQ(reg::fileNotFound, reg::queryValue(key, "Missing", &type, &value, size));
    reg::closeKey(key);

    EXPECT_EQ(reg::success, reg::deleteTree(reg::currentUser(), testKey));
    EXPECT_EQ(reg::fileNotFound, reg::openKey(reg::currentUser(), testKey, false, key));
}

TEST(Win32Clock, CounterAdvancesAtItsFrequency)
{
    platform::Clock& clock = platform::clock();
    ASSERT_GT(clock.performanceFrequency(), 0);
    const std::int64_t before = clock.performanceCounter();
    const std::uint32_t startMs = clock.milliseconds();
    clock.sleep(20);
    EXPECT_GT(clock.performanceCounter(), before);
    EXPECT_GE(std::uint32_t(clock.milliseconds() - startMs), 15u);
}

TEST(Win32Event, SignalFromAnotherThreadEndsTheWaitAndResets)
{
    auto event = platform::StreamEvent::create();
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(platform::StreamEvent::WaitResult::timeout, event->wait(0));
    std::thread signaller([&] { event->signal(); });
    EXPECT_EQ(platform::StreamEvent::WaitResult::signalled, event->wait(INFINITE));
    signaller.join();
    // Auto-reset: the successful wait took the signal.
    EXPECT_EQ(platform::StreamEvent::WaitResult::timeout, event->wait(0));
}

TEST(Win32Modules, LoadedModulesAreFoundByFileName)
{
    EXPECT_NE(std::string::npos, platform::loadedModulePath("KERNEL32.DLL").find("kernel32"));
    EXPECT_TRUE(platform::loadedModulePath("nosuchmodule.dll").empty());
    EXPECT_FALSE(platform::processImagePath().empty());
}

TEST(Win32Processes, OwnWindowLeadsToThisProcessAndItsImage)
{
    HWND window = CreateWindowExA(0, "STATIC", "zumo probe", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(GetCurrentProcessId(),
              platform::windowProcessId(reinterpret_cast<platform::TopLevelWindow>(window)));

    platform::ProcessHandle process = platform::openProcessForQuery(GetCurrentProcessId());
    ASSERT_NE(nullptr, process);
    std::string path;
    ASSERT_TRUE(platform::processImageFileName(process, path));
    EXPECT_EQ("win32_platform_tests.exe", platform::imageFileNamePart(path));
    EXPECT_EQ(platform::ProcessState::stillActive, platform::processState(process));
    platform::closeProcessHandle(process);
    DestroyWindow(window);
}

// The About box's rows: the file versions of the files we build, from their resources.
TEST(Win32Folders, FileVersionsOfOurFiles)
{
    struct Case
    {
        const char* file;
        std::uint32_t mostSignificant, leastSignificant;
    };
    const Case cases[] = {
        {ZUMO_ASIO_FILE, ZUMO_ASIO_VERSION_MS, ZUMO_ASIO_VERSION_LS},
        {ZUMO_CONSOLE_FILE, ZUMO_PROGRAM_VERSION_MS, ZUMO_PROGRAM_VERSION_LS},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        folders::FileVersion version;
        ASSERT_TRUE(folders::readFileVersion(juce::File(c.file), version));
        EXPECT_EQ(c.mostSignificant, version.mostSignificant);
        EXPECT_EQ(c.leastSignificant, version.leastSignificant);
    }
    folders::FileVersion none;
    EXPECT_FALSE(
        folders::readFileVersion(juce::File(ZUMO_ASIO_FILE).getSiblingFile("nothing.dll"), none));
    EXPECT_TRUE(folders::systemFolder().isDirectory());
}

// Saves into a documents folder whose name lies outside the ANSI code page: written through
// the wide API, replaced in one step, a read-only file refused, a killed save's leftover
// removed by the next save.
TEST(Win32SafeFile, NonAsciiFolderReadOnlyTargetAndLeftovers)
{
    const juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory)
            .getChildFile(juce::CharPointer_UTF8("Zumo \xd0\x94\xd0\xbe\xd0\xba "
                                                 "\xc3\x84\xc3\xb6 \xe6\x97\xa5\xe6\x9c\xac"));
    folder.deleteRecursively();
    ASSERT_TRUE(folder.createDirectory());
    const juce::File report = folder.getChildFile("Tallyscope report.txt");

    EXPECT_TRUE(safefile::appendContents(report, std::string("one\r\n")));
    EXPECT_TRUE(safefile::appendContents(report, std::string("two\r\n")));
    EXPECT_EQ(juce::String("one\r\ntwo\r\n"), report.loadFileAsString());
    EXPECT_TRUE(safefile::replaceContents(report, std::string("new")));
    EXPECT_EQ(juce::String("new"), report.loadFileAsString());
    EXPECT_EQ(1, folder.getNumberOfChildFiles(juce::File::findFiles, "*"));

    ASSERT_TRUE(report.setReadOnly(true));
    EXPECT_TRUE(safefile::isReadOnly(report));
    safefile::Writer refused(report);
    EXPECT_TRUE(refused.write(std::string("lost")));
    EXPECT_FALSE(refused.commit());
    EXPECT_EQ(safefile::Writer::Failure::replace, refused.failure());
    EXPECT_EQ(juce::String("new"), report.loadFileAsString());
    ASSERT_TRUE(report.setReadOnly(false));
    EXPECT_FALSE(safefile::isReadOnly(report));

    const juce::File leftover = folder.getChildFile(".Tallyscope report.txt.tmp-1f2e3d4c");
    ASSERT_TRUE(leftover.replaceWithText("half a report"));
    EXPECT_TRUE(safefile::appendContents(report, std::string("\r\nmore")));
    EXPECT_EQ(juce::String("new\r\nmore"), report.loadFileAsString());
    EXPECT_FALSE(leftover.exists());
    EXPECT_EQ(1, folder.getNumberOfChildFiles(juce::File::findFiles, "*"));
    EXPECT_TRUE(folder.deleteRecursively());
}

// Asking whether a new file can be made: it is made and gone again, or the reason comes
// back with the system's text. A name too long is told as such, whichever error the system
// gives for it.
TEST(Win32NewFileCheck, MakesAndRemovesOrSaysWhy)
{
    const juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("Zumo new file");
    folder.deleteRecursively();
    ASSERT_TRUE(folder.createDirectory());
    const juce::File taken = folder.getChildFile("taken.bin");
    ASSERT_TRUE(taken.replaceWithText("kept"));

    using P = platform::newfile::Problem;
    const std::pair<juce::File, P> cases[] = {
        {folder.getChildFile("new.bin"), P::none},
        {taken, P::exists},
        {folder.getChildFile("missing").getChildFile("new.bin"), P::folderMissing},
        // Windows says "not found" of a name too long for a folder that is there.
        {folder.getChildFile(juce::String::repeatedString("n", 300)), P::nameTooLong},
    };
    for (const auto& [file, problem] : cases)
    {
        SCOPED_TRACE(file.getFileName().substring(0, 40).toStdString());
        const auto answer = platform::newfile::check(file.getFullPathName().toStdString());
        EXPECT_EQ(problem, answer.problem) << answer.systemText;
        EXPECT_EQ(problem == P::none, answer.systemText.empty()) << answer.systemText;
    }
    EXPECT_EQ("\"" + juce::String::repeatedString("n", 57) +
                  "...\" is too long for a file name in this folder.",
              dialogs::whyNoNewFile(folder.getChildFile(juce::String::repeatedString("n", 300))));
    EXPECT_EQ("The folder \"" + folder.getChildFile("missing").getFullPathName() +
                  "\" does not exist.",
              dialogs::whyNoNewFile(folder.getChildFile("missing").getChildFile("new.bin")));
    EXPECT_FALSE(folder.getChildFile("new.bin").exists()) << "the file made to ask is gone";
    EXPECT_EQ(juce::String("kept"), taken.loadFileAsString());
    EXPECT_EQ(1, folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"));
    EXPECT_TRUE(folder.deleteRecursively());
}

// The new file takes the identity of the one it replaces: its attributes stay.
TEST(Win32SafeFile, ASaveKeepsTheTargetsAttributes)
{
    const juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("Zumo attributes");
    folder.deleteRecursively();
    ASSERT_TRUE(folder.createDirectory());
    const juce::File session = folder.getChildFile("first take.bin");
    const std::wstring path = session.getFullPathName().toWideCharPointer();
    ASSERT_TRUE(safefile::replaceContents(session, std::string("old")));
    ASSERT_NE(0, ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN));

    EXPECT_TRUE(safefile::replaceContents(session, std::string("new")));
    EXPECT_TRUE(safefile::appendContents(session, std::string(" more")));
    EXPECT_EQ(juce::String("new more"), session.loadFileAsString());
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
    EXPECT_NE(0u, attributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(1, folder.getNumberOfChildFiles(juce::File::findFiles, "*"));
    EXPECT_TRUE(folder.deleteRecursively());
}

juce::File freshFolder(const char* name)
{
    const juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name);
    folder.deleteRecursively();
    EXPECT_TRUE(folder.createDirectory());
    return folder;
}

// The name a save of `file` gives its new file (the folder must hold no other new file).
juce::String newFileNameOf(const juce::File& file)
{
    const safefile::Writer writer(file);
    juce::String name;
    for (const auto& entry : juce::RangedDirectoryIterator(file.getParentDirectory(), false, "*",
                                                           juce::File::findFiles))
        if (entry.getFile() != file && entry.getFile().getFileName().startsWith("."))
            name = entry.getFile().getFileName();
    return name;
}

// A replace moves the old file to a backup name while it swaps the files. Left there (the
// move back failed, or the save was killed), the next save of the target puts it back when
// the target is missing and removes it otherwise; another file's backup stays.
TEST(Win32SafeFile, TheNextSavePutsABackupBackOrRemovesIt)
{
    const juce::File folder = freshFolder("Zumo backups");
    const juce::File session = folder.getChildFile("session.bin");
    const juce::String own = newFileNameOf(session);
    const juce::String others = newFileNameOf(folder.getChildFile("other.bin"));
    ASSERT_TRUE(own.isNotEmpty());
    ASSERT_NE(own, others);
    struct Case
    {
        juce::String name;
        bool targetThere;
        bool cleared;
        const char* after;
    };
    const Case cases[] = {
        {own + platform::filewrite::backupSuffix, false, true, "backup new"},
        {own + platform::filewrite::backupSuffix, true, true, "saved new"},
        {own, true, true, "saved new"},
        {others + platform::filewrite::backupSuffix, false, false, "new"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        session.deleteFile();
        if (c.targetThere)
        {
            ASSERT_TRUE(session.replaceWithText("saved "));
        }
        const juce::File leftover = folder.getChildFile(c.name);
        ASSERT_TRUE(leftover.replaceWithText("backup "));
        EXPECT_TRUE(safefile::appendContents(session, std::string("new")));
        EXPECT_EQ(juce::String(c.after), session.loadFileAsString());
        EXPECT_NE(c.cleared, leftover.exists());
        EXPECT_EQ(c.cleared ? 1 : 2, folder.getNumberOfChildFiles(juce::File::findFiles, "*"));
        leftover.deleteFile();
    }
    // Replaced in place, nothing is left under the backup name.
    EXPECT_TRUE(safefile::replaceContents(session, std::string("again")));
    EXPECT_EQ(juce::String("again"), session.loadFileAsString());
    EXPECT_EQ(1, folder.getNumberOfChildFiles(juce::File::findFiles, "*"));
    EXPECT_TRUE(folder.deleteRecursively());
}

// Two saves of one file at once, ordered through the step hook so that, were they not held
// apart, the second's commit would come between the first's read of the target and its
// commit: the second starts once the first has paused, and the first goes on once the second
// waits for it or has reached its own pause. Both report success and the file ends as one
// order of the two gives it.
namespace inturn
{
thread_local int role = 0; // 1: the first save, 2: the second
thread_local bool met = false;
safefile::Step firstPause, secondPause;
HANDLE firstPaused, secondReached, firstDone; // manual-reset events

void hook(safefile::Step step)
{
    if (met)
        return;
    if (role == 1 && step == firstPause)
    {
        met = true;
        ::SetEvent(firstPaused);
        ::WaitForSingleObject(secondReached, INFINITE);
    }
    else if (role == 2 && (step == safefile::Step::waiting || step == secondPause))
    {
        met = true;
        ::SetEvent(secondReached);
        // One that waits for the first does so on its own.
        if (step != safefile::Step::waiting)
            ::WaitForSingleObject(firstDone, INFINITE);
    }
}
// The platform clock while the two saves wait for each other: its sleeps are real but no
// time passes on it, so that a save's wait for the other's lock never runs out (after
// lockWaitMs it would go on without the lock) however slow the machine is.
class StoppedTime : public platform::Clock
{
public:
    std::uint32_t milliseconds() override { return 0; }
    std::int64_t performanceCounter() override { return 0; }
    std::int64_t performanceFrequency() override { return 1000; }
    void sleep(std::uint32_t ms) override { ::Sleep(ms); }
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   std::uint32_t ms, bool (*ready)(void*), void* context) override
    {
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return ready(context); });
    }
};
} // namespace inturn

TEST(Win32SafeFile, SavesOfOneFileTakeEffectInTurn)
{
    using safefile::Step;
    const juce::File folder = freshFolder("Zumo in turn");
    const juce::File report = folder.getChildFile("Tallyscope report.txt");
    struct Case
    {
        const char* name;
        bool targetThere;
        Step firstPause;
        bool secondReplaces;
        Step secondPause;
        const char* after;
    };
    const Case cases[] = {
        {"two appends", true, Step::created, false, Step::closed, "old\r\nfirst\r\nsecond\r\n"},
        {"two appends, new file", false, Step::created, false, Step::closed, "first\r\nsecond\r\n"},
        {"an append, then a replace", true, Step::closed, true, Step::replaced, "second\r\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        report.deleteFile();
        if (c.targetThere)
        {
            ASSERT_TRUE(safefile::replaceContents(report, std::string("old\r\n")));
        }
        inturn::firstPaused = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        inturn::secondReached = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        inturn::firstDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        inturn::firstPause = c.firstPause;
        inturn::secondPause = c.secondPause;
        inturn::StoppedTime stoppedTime;
        platform::setClock(&stoppedTime);
        safefile::setStepHook(inturn::hook);
        bool secondSaved = false;
        std::thread second(
            [&]
            {
                inturn::role = 2;
                ::WaitForSingleObject(inturn::firstPaused, INFINITE);
                secondSaved = c.secondReplaces
                                  ? safefile::replaceContents(report, std::string("second\r\n"))
                                  : safefile::appendContents(report, std::string("second\r\n"));
            });
        inturn::role = 1;
        inturn::met = false;
        const bool firstSaved = safefile::appendContents(report, std::string("first\r\n"));
        inturn::role = 0;
        ::SetEvent(inturn::firstDone);
        second.join();
        safefile::setStepHook(nullptr);
        platform::setClock(nullptr);
        ::CloseHandle(inturn::firstPaused);
        ::CloseHandle(inturn::secondReached);
        ::CloseHandle(inturn::firstDone);

        EXPECT_TRUE(inturn::met) << "the first save did not pause";
        EXPECT_TRUE(firstSaved);
        EXPECT_TRUE(secondSaved);
        EXPECT_EQ(juce::String(c.after), report.loadFileAsString());
        EXPECT_EQ(1, folder.getNumberOfChildFiles(juce::File::findFiles, "*"));
    }
    EXPECT_TRUE(folder.deleteRecursively());
}

// Another program holds the target's lock and does not let it go: a handle of this program
// that locks the byte saves lock, or a save paused on another thread. A save waits for it
// no longer than lockWaitMs on the platform clock (a virtual one here: its sleeps return at
// once and are counted), then goes on without the lock, as saves did before there was one,
// and writes the right contents. The paused save, let go on, finds at its commit that the
// target changed and appends to what is there.
namespace held
{
thread_local bool pauses = false; // this thread's save pauses once it holds the lock
HANDLE paused, goOn;              // manual-reset events
std::atomic<bool> sawWaiting{false};

void hook(safefile::Step step)
{
    if (pauses && step == safefile::Step::created)
    {
        pauses = false;
        ::SetEvent(paused);
        ::WaitForSingleObject(goOn, INFINITE);
    }
    else if (step == safefile::Step::waiting)
        sawWaiting = true;
}
} // namespace held

TEST(Win32SafeFile, ALockHeldElsewhereHoldsASaveBackNoLongerThanTheBound)
{
    const juce::File folder = freshFolder("Zumo held");
    const juce::File report = folder.getChildFile("Tallyscope report.txt");
    const std::wstring path = report.getFullPathName().toWideCharPointer();
    enum class How
    {
        replace,
        append,
        pieces,
    };
    for (const bool bySave : {false, true})
    {
        for (const How how : {How::replace, How::append, How::pieces})
        {
            SCOPED_TRACE(::testing::Message()
                         << (bySave ? "a paused save, " : "a handle, ") << static_cast<int>(how));
            ASSERT_TRUE(safefile::replaceContents(report, std::string("old\r\n")));
            held::paused = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
            held::goOn = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
            safefile::setStepHook(held::hook);
            HANDLE handle = INVALID_HANDLE_VALUE;
            std::thread saver;
            std::atomic<bool> pausedSaved{false};
            bool holding = false;
            if (bySave)
            {
                saver = std::thread(
                    [&]
                    {
                        held::pauses = true;
                        pausedSaved = safefile::appendContents(report, std::string("paused\r\n"));
                    });
                holding = ::WaitForSingleObject(held::paused, 10000) == WAIT_OBJECT_0;
            }
            else
            {
                handle = ::CreateFileW(path.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                OVERLAPPED farByte{}; // the one byte saves lock (win32/FileWrite.cpp)
                farByte.OffsetHigh = 0x7fffffffu;
                holding = handle != INVALID_HANDLE_VALUE &&
                          ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                                       0, 1, 0, &farByte) != 0;
            }
            EXPECT_TRUE(holding);

            bool saved = false;
            std::uint64_t slept = 0;
            held::sawWaiting = false;
            if (holding)
            {
                platform::ScopedVirtualClock clock;
                switch (how)
                {
                case How::replace:
                    saved = safefile::replaceContents(report, std::string("new\r\n"));
                    break;
                case How::append:
                    saved = safefile::appendContents(report, std::string("new\r\n"));
                    break;
                case How::pieces:
                {
                    safefile::Writer writer(report);
                    saved = writer.write(std::string("new\r\n")) && writer.commit();
                    break;
                }
                }
                slept = clock->totalSleptMs();
            }
            EXPECT_TRUE(saved);
            EXPECT_TRUE(held::sawWaiting);
            EXPECT_GT(slept, 0u);
            EXPECT_LE(slept, platform::filewrite::lockWaitMs);
            const std::string written = how == How::append ? "old\r\nnew\r\n" : "new\r\n";
            EXPECT_EQ(juce::String(written), report.loadFileAsString());

            if (bySave)
            {
                ::SetEvent(held::goOn);
                saver.join();
                EXPECT_TRUE(pausedSaved);
                EXPECT_EQ(juce::String(written + "paused\r\n"), report.loadFileAsString());
            }
            else if (handle != INVALID_HANDLE_VALUE)
                ::CloseHandle(handle);
            safefile::setStepHook(nullptr);
            ::CloseHandle(held::paused);
            ::CloseHandle(held::goOn);
            EXPECT_EQ(1, folder.getNumberOfChildFiles(juce::File::findFiles, "*"));
        }
    }
    EXPECT_TRUE(folder.deleteRecursively());
}

// The new file's name does not grow with the target's: a name of 255 characters, the most a
// file name may have, is saved too. A folder is never replaced.
TEST(Win32SafeFile, ALongestNameIsSavedAndAFolderIsNot)
{
    const juce::File folder = freshFolder("Zumo names");
    const juce::File file = folder.getChildFile(juce::String::repeatedString("n", 251) + ".bin");
    ASSERT_EQ(255, file.getFileName().length());
    EXPECT_TRUE(safefile::appendContents(file, std::string("one ")));
    EXPECT_TRUE(safefile::appendContents(file, std::string("two")));
    EXPECT_EQ(juce::String("one two"), file.loadFileAsString());
    EXPECT_TRUE(safefile::replaceContents(file, std::string("new")));
    EXPECT_EQ(juce::String("new"), file.loadFileAsString());
    EXPECT_EQ(1, folder.getNumberOfChildFiles(juce::File::findFiles, "*"));

    const juce::File sub = folder.getChildFile("sub");
    ASSERT_TRUE(sub.createDirectory());
    EXPECT_FALSE(safefile::isReadOnly(sub));
    EXPECT_FALSE(safefile::replaceContents(sub, std::string("x")));
    EXPECT_FALSE(safefile::appendContents(sub, std::string("x")));
    EXPECT_TRUE(sub.isDirectory());
    EXPECT_EQ(1, folder.getNumberOfChildFiles(juce::File::findFiles, "*"));
    EXPECT_TRUE(folder.deleteRecursively());
}
} // namespace
