/*
 * Tests that check how console session files are saved and loaded. A fixture points the documents
 * folder at a temporary directory, opens a device profile and reads the console state from it, and
 * counts each call to the apply-to-controls callback. A DialogRecorder scripts the file choosers
 * and answers and records every box shown. Each test drives state->save or state->load and then
 * checks the bytes on disk, the messages shown, the chooser requests, and the remembered file name
 * and folder. Some tests replace system calls or cap file sizes for one save and restore them at
 * once. A derived fixture uses a model with a legacy format and builds legacy files to check how
 * they are converted.
 */
#include "tests/console/ConsoleTestSupport.h"

#include "console/state/WindowsVersion.h"
#include "platform/Folders.h"
#include "platform/posix/FileWriteCalls.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Copies the four bytes of v in host byte order to offset. There is no bounds check, so offset + 4
// must lie within b; for example, putWord(b, 4, 13456) writes the size word of a current session
// file.
void putWord(Bytes& b, std::size_t offset, std::uint32_t v)
{
    std::memcpy(b.data() + offset, &v, 4);
}

// Reads the whole file. The result of loadFileAsData is not checked, so a failed read shows up
// only as bytes that differ from the expected ones.
Bytes readAll(const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData(m);
    const auto* p = static_cast<const std::uint8_t*>(m.getData());
    return Bytes(p, p + m.getSize());
}

// ASSERT_TRUE inside a void helper returns only from the helper, so a failed write records a
// failure but the calling test goes on.
void writeAll(const juce::File& f, const Bytes& b)
{
    ASSERT_TRUE(f.replaceWithData(b.data(), b.size()));
}

// Lists only the files directly in folder, not subfolders, and sorts them case-sensitively so that
// comparisons do not depend on directory order.
juce::StringArray fileNamesIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles(juce::File::findFiles, false))
        names.add(f.getFileName());
    names.sort(false);
    return names;
}

// Each test gets a fresh temporary directory, its own documents folder inside it, an opened device
// whose state has been read, and a counter of applies.
class SessionFiles : public consoletest::StateFixture
{
protected:
    // Documents is redirected before the device is opened, so the folder named by sessionFolder()
    // lies inside the temporary directory.
    void SetUp() override
    {
        StateFixture::SetUp();
        documents = juce::File(temp.path()).getChildFile("Documents");
        folders::setDocumentsFolderOverride(documents);
        // Tests start with setVistaOrLater(true) and TearDown sets it back, so a test that
        // switches it off does not affect the tests after it.
        setVistaOrLater(true);
        openDevice(profileKey());
        ASSERT_EQ(0, state->readFromDevice());
        // Loads apply the image once, whether the file is taken or refused (see expectRefused), so
        // the counter shows whether a load reached that point.
        state->setApplyToControls([this](juce::Component*) { ++applied; });
    }
    void TearDown() override
    {
        // An empty File clears the override so later tests get the normal documents folder.
        folders::setDocumentsFolderOverride(juce::File());
        setVistaOrLater(true);
        StateFixture::TearDown();
    }

    // Virtual so that LegacySessions can open a different model from the same setup.
    virtual const char* profileKey() const { return "kestrane12"; }
    // Named "<model name> sessions" under the redirected documents folder.
    juce::File sessionFolder() const
    {
        return documents.getChildFile(device->getCaps().getModelName() + " sessions");
    }

    // The expected file of the current state, built field by field.
    Bytes expectedFile() const
    {
        // Layout: a 64-byte header and then the state image at offset 64, with the whole file
        // zero-padded to 13456 bytes. The word at 4 holds that total length. The refusal cases
        // below show that the words at 0, 12 and 16 are checked on load.
        Bytes b(13456, 0);
        putWord(b, 0, 0x5A756D6F);
        putWord(b, 4, 13456);
        putWord(b, 8, device->getVendorId());
        putWord(b, 12, 0xDC12);
        // Words 20 and 24 stay zero, and so does the rest of the header after word 40.
        putWord(b, 16, 0x00030002);
        putWord(b, 28, static_cast<std::uint32_t>(state->getInputGangMask()));
        putWord(b, 32, static_cast<std::uint32_t>(state->getPlaybackGangMask()));
        putWord(b, 36, static_cast<std::uint32_t>(state->getOutputGangMask()));
        // The reserved header word is carried through: RoundTripRestoresImageMasksAndReservedWord
        // puts 0x77 here and reads it back from the state after a load.
        putWord(b, 40, static_cast<std::uint32_t>(state->getReservedHeaderWord()));
        std::memcpy(b.data() + 64, state->data(), image::bytes);
        return b;
    }

    // Overwrite questions are told apart only by their title.
    static bool isOverwriteQuestion(const dialogs::Box& box)
    {
        return box.title == "File already exists";
    }

    // The console's messages, without the chooser's overwrite questions.
    std::vector<juce::String> messages() const
    {
        std::vector<juce::String> m;
        for (const auto& box : dialogs.boxes())
        {
            if (isOverwriteQuestion(box))
                continue;
            EXPECT_EQ(juce::String("Console settings"), box.title);
            EXPECT_TRUE(box.native);
            m.push_back(box.message);
        }
        return m;
    }

    // Loads a file and checks that a refusal shows `message` and changes nothing.
    void expectRefused(const juce::File& file, const juce::String& message)
    {
        const Bytes before = imageBytes();
        const auto gangs = state->getInputGangMask();
        const int appliedBefore = applied;
        const auto messagesBefore = messages().size();
        dialogs.chooseWith({file});
        state->load(nullptr);
        const auto m = messages();
        // The ASSERT leaves the helper before m.back() could be read from an empty or stale list.
        ASSERT_EQ(messagesBefore + 1, m.size()) << file.getFileName();
        EXPECT_EQ(message, m.back()) << file.getFileName();
        EXPECT_EQ(before, imageBytes()) << file.getFileName();
        EXPECT_EQ(gangs, state->getInputGangMask());
        EXPECT_EQ(appliedBefore + 1, applied); // the unchanged image is sent again
        // Even a refused load remembers the folder the file was chosen from.
        EXPECT_EQ(file.getParentDirectory().getFullPathName(), state->getMostRecentFolder());
    }

    testsupport::TempDir temp;
    testsupport::DialogRecorder dialogs;
    juce::File documents;
    int applied = 0;
};

TEST_F(SessionFiles, SaveWritesHeaderAndImageUnderTheModelExtension)
{
    state->setInputGanged(true, 4);
    state->setOutputAlias(1, "Mon");
    // The name is typed without the extension. The written file gets ".Kestrane 12 session" added,
    // while the remembered name stays "mix".
    const juce::File chosen = sessionFolder().getChildFile("mix");
    dialogs.chooseWith({chosen});
    state->save(nullptr, true);

    // One chooser only: a save request with the model's extension as the pattern.
    const auto requests = dialogs.fileRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_TRUE(requests[0].save);
    EXPECT_EQ(juce::String("Save settings"), requests[0].title);
    EXPECT_EQ(juce::String("*.Kestrane 12 session"), requests[0].pattern);
    // Nothing remembered: the folder, with an empty name field.
    EXPECT_EQ(sessionFolder(), requests[0].initialLocation);
    EXPECT_TRUE(messages().empty());

    // The chooser path created the session folder, which did not exist before the save.
    const juce::File written = sessionFolder().getChildFile("mix.Kestrane 12 session");
    ASSERT_TRUE(written.existsAsFile());
    EXPECT_EQ(expectedFile(), readAll(written));
    EXPECT_EQ(juce::String("mix"), state->getLastFileName());
    EXPECT_EQ(sessionFolder().getFullPathName(), state->getMostRecentFolder());
}

TEST_F(SessionFiles, ChosenNameWithTheExtensionIsKeptAndQuietSaveReusesIt)
{
    // With setVistaOrLater(false), the chooser still starts at the session folder.
    setVistaOrLater(false);
    // The extension is recognised without regard to case: the typed name is written as it is, and
    // "live" is remembered.
    dialogs.chooseWith({sessionFolder().getChildFile("live.kestrane 12 SESSION")});
    state->save(nullptr, true);
    EXPECT_EQ(sessionFolder(), dialogs.fileRequests().at(0).initialLocation);
    EXPECT_TRUE(sessionFolder().getChildFile("live.kestrane 12 SESSION").existsAsFile());
    EXPECT_EQ(juce::String("live"), state->getLastFileName());

    // Quiet save: no chooser, the remembered name with the extension added.
    state->setPlaybackGain(0, -10.0f);
    // No new chooser request (the count stays 1). The quiet save builds its name from the
    // remembered "live" plus the extension in its standard spelling.
    state->save(nullptr, false);
    EXPECT_EQ(1u, dialogs.fileRequests().size());
    const juce::File quiet = sessionFolder().getChildFile("live.Kestrane 12 session");
    EXPECT_EQ(expectedFile(), readAll(quiet));
}

// The name field never starts with the pattern, which Return would take as the name, and a
// name with wildcards is no file name.
TEST_F(SessionFiles, SaveChooserStartsWithTheLastNameAndRefusesWildcards)
{
    dialogs.chooseWith({sessionFolder().getChildFile("live")});
    state->save(nullptr, true);
    // The first save remembered "live", so this chooser starts at live.Kestrane 12 session. The
    // empty File returned writes nothing, as the folder listing below confirms.
    dialogs.chooseWith({juce::File()});
    state->save(nullptr, true);
    ASSERT_EQ(2u, dialogs.fileRequests().size());
    EXPECT_EQ(sessionFolder().getChildFile("live.Kestrane 12 session"),
              dialogs.fileRequests()[1].initialLocation);

    // Each pair is the name typed and the name quoted in the message. The extension is added
    // unless the typed name already ends with it, so "mix?" is quoted as "mix?.Kestrane 12
    // session".
    const std::pair<const char*, const char*> names[] = {
        {"*.Kestrane 12 session", "*.Kestrane 12 session"},
        {"mix?", "mix?.Kestrane 12 session"},
        {"*", "*.Kestrane 12 session"},
    };
    // Each wildcard name gives exactly one new message, leaves the folder with the single file
    // written earlier, and keeps "live" as the remembered name.
    for (const auto& [typed, shown] : names)
    {
        SCOPED_TRACE(typed);
        const auto before = messages().size();
        dialogs.chooseWith({sessionFolder().getChildFile(typed)});
        state->save(nullptr, true);
        ASSERT_EQ(before + 1, messages().size());
        EXPECT_EQ("Unable to open the file.\n\n\"" + juce::String(shown) +
                      "\" is not a valid file name: a file name cannot contain * or ?.",
                  messages().back());
    }
    EXPECT_EQ(juce::StringArray({"live.Kestrane 12 session"}), fileNamesIn(sessionFolder()));
    EXPECT_EQ(juce::String("live"), state->getLastFileName());
}

TEST_F(SessionFiles, QuietSaveUnderALoadedWildcardNameWritesNothing)
{
    // A file of that name from elsewhere, loaded: the quiet save would reuse its name.
    const juce::File odd = sessionFolder().getChildFile("*.Kestrane 12 session");
    // On this file system, * is allowed in a name, so copyFileTo can create the file that the
    // chooser check would refuse.
    ASSERT_TRUE(sessionFolder().createDirectory());
    dialogs.chooseWith({sessionFolder().getChildFile("a")});
    state->save(nullptr, true);
    ASSERT_TRUE(sessionFolder().getChildFile("a.Kestrane 12 session").copyFileTo(odd));
    dialogs.chooseWith({odd});
    state->load(nullptr);
    // Loading remembers the name without the extension, so the quiet save that follows builds its
    // name from "*".
    ASSERT_EQ(juce::String("*"), state->getLastFileName());
    const Bytes before = readAll(odd);

    state->setPlaybackGain(0, -10.0f);
    state->save(nullptr, false);
    // On the quiet path, the message quotes the remembered name without the extension, unlike the
    // chooser path above.
    EXPECT_EQ(juce::String("Unable to open the file.\n\n\"*\" is not a valid file name: a file "
                           "name cannot contain * or ?."),
              messages().back());
    EXPECT_EQ(before, readAll(odd));
}

// A file that cannot be made is reported with what keeps it from being made; nothing is
// written and the remembered name stays.
TEST_F(SessionFiles, SaveThatCannotCreateTheFileSaysWhy)
{
    dialogs.chooseWith({sessionFolder().getChildFile("kept")});
    state->save(nullptr, true);
    // "notes" is a regular file, so "notes/mix" has a parent that exists but is not a folder.
    ASSERT_TRUE(sessionFolder().getChildFile("notes").replaceWithText("a file, not a folder"));
    const juce::String folder = sessionFolder().getFullPathName();
    const juce::String longName = juce::String::repeatedString("a", 300);
    struct Case
    {
        juce::String typed, reason;
    };
    // Only the immediate parent is named: for missing/deeper/mix the message names missing/deeper,
    // not missing. A name of 300 characters is quoted as its first 57 characters followed by
    // "...". /proc/take is an absolute path, and its message carries the system's error text.
    const Case cases[] = {
        {"missing/mix", "The folder \"" + folder + "/missing\" does not exist."},
        {"missing/deeper/mix", "The folder \"" + folder + "/missing/deeper\" does not exist."},
        {"notes/mix", "\"" + folder + "/notes\" is a file, not a folder."},
        {longName, "\"" + juce::String::repeatedString("a", 57) +
                       "...\" is too long for a file name in this folder."},
        // A folder that is there and takes no new files: the system's own reason.
        {"/proc/take", "The system cannot create the file: No such file or directory."},
    };
    for (const auto& c : cases)
    {
        // The trace is cut to 20 characters so that the 300-character name does not fill the
        // output.
        SCOPED_TRACE(c.typed.substring(0, 20));
        const auto before = messages().size();
        dialogs.chooseWith({sessionFolder().getChildFile(c.typed)});
        state->save(nullptr, true);
        ASSERT_EQ(before + 1, messages().size());
        EXPECT_EQ("Unable to open the file.\n\n" + c.reason, messages().back());
    }
    // None of the failed saves created a file or a folder, and the name remembered from the first
    // save is kept.
    EXPECT_EQ(juce::StringArray({"kept.Kestrane 12 session", "notes"}),
              fileNamesIn(sessionFolder()));
    EXPECT_FALSE(sessionFolder().getChildFile("missing").exists());
    EXPECT_EQ(juce::String("kept"), state->getLastFileName());

    // The remembered folder gone: a quiet save says so.
    ASSERT_TRUE(sessionFolder().deleteRecursively());
    state->save(nullptr, false);
    EXPECT_EQ("Unable to open the file.\n\nThe folder \"" + folder + "\" does not exist.",
              messages().back());
    EXPECT_FALSE(sessionFolder().exists());
}

TEST_F(SessionFiles, QuietSaveWithNothingRememberedOpensTheChooser)
{
    state->save(nullptr, false); // the recorder cancels
    ASSERT_EQ(1u, dialogs.fileRequests().size());
    EXPECT_EQ(juce::String("Save settings"), dialogs.fileRequests()[0].title);
    // The cancelled chooser writes no file, so the listing is empty.
    EXPECT_EQ(0, sessionFolder().findChildFiles(juce::File::findFiles, false).size());
}

TEST_F(SessionFiles, RoundTripRestoresImageMasksAndReservedWord)
{
    state->setMonitorGain(3, 4, -12.0f);
    state->setInputAlias(2, "Kick");
    // Gangs are changed both before the save and before the load, so the mask comparison after
    // loading shows that the mask came from the file.
    state->setPlaybackGanged(false, 0);
    const Bytes saved = imageBytes();
    const auto playbackGangs = state->getPlaybackGangMask();
    dialogs.chooseWith({sessionFolder().getChildFile("a")});
    state->save(nullptr, true);

    const juce::File file = sessionFolder().getChildFile("a.Kestrane 12 session");
    Bytes bytes = readAll(file);
    putWord(bytes, 40, 0x77); // reserved word travels into the next save
    writeAll(file, bytes);

    state->setMonitorGain(3, 4, 0.0f);
    state->setInputAlias(2, "Snare");
    // These changes come after the save, so they must all be undone by the load.
    state->setPlaybackGanged(true, 0);
    dialogs.chooseWith({file});
    state->load(nullptr);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(saved, imageBytes());
    EXPECT_EQ(playbackGangs, state->getPlaybackGangMask());
    EXPECT_EQ(0x77, state->getReservedHeaderWord());
    // Saves never call the apply callback, so the single count comes from the load.
    EXPECT_EQ(1, applied);
    EXPECT_EQ(juce::String("a"), state->getLastFileName());

    const auto open = dialogs.fileRequests().back();
    EXPECT_FALSE(open.save);
    EXPECT_EQ(juce::String("Load settings"), open.title);
    // For model 0xDC12, the load pattern adds the legacy ".KR12session" pattern after the current
    // one.
    EXPECT_EQ(juce::String("*.Kestrane 12 session;*.KR12session"), open.pattern);
}

TEST_F(SessionFiles, FileOfTheOtherByteOrderLoadsAlike)
{
    state->setOutputGain(5, -20.0f);
    state->setOutputAlias(5, "Sub");
    const Bytes saved = imageBytes();
    const Bytes native = expectedFile();
    Bytes swapped = native;
    // Only the leading 64 + 7312 bytes are swapped word by word; the zero padding after them is
    // left as written.
    ConsoleState::swapDwords(swapped.data(), 64 + 7312); // header words and image words
    const juce::File file = sessionFolder().getChildFile("be.Kestrane 12 session");
    ASSERT_TRUE(sessionFolder().createDirectory().wasOk());
    writeAll(file, swapped);
    // 0x6F is the low byte of the word written at offset 0. On a little-endian host it is at byte
    // 0 in native order and at byte 3 after the swap, which shows that the swap took place.
    EXPECT_EQ(0x6F, swapped[3]);

    state->setOutputGain(5, 0.0f);
    state->setOutputAlias(5, "");
    dialogs.chooseWith({file});
    state->load(nullptr);
    // The swapped file loads without a message and gives the same image as the native one.
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(saved, imageBytes());
    EXPECT_EQ(juce::String("Sub"), state->getOutputAlias(5));
}

TEST_F(SessionFiles, RefusedFilesShowOneMessageAndChangeNothing)
{
    // Each case writes its own file, so one refused case cannot hide another.
    ASSERT_TRUE(sessionFolder().createDirectory().wasOk());
    state->setInputAlias(0, "keep");
    // The edits show the order of the checks. The three header words are checked first. The
    // version at image offset 8 is checked before the size at image offset 0, so size 0 together
    // with version 513 reports the version. Any length other than 13456, even one byte more or
    // less, is refused as unopenable.
    struct Case
    {
        const char* name;
        std::function<void(Bytes&)> edit;
        const char* message;
    } cases[] = {
        {"other model", [](Bytes& b) { putWord(b, 12, 0xDC8); }, "The file header is invalid."},
        {"other hardware", [](Bytes& b) { putWord(b, 16, 1); }, "The file header is invalid."},
        {"bad magic", [](Bytes& b) { putWord(b, 0, 0x5A756D70); }, "The file header is invalid."},
        {"version 513", [](Bytes& b) { putWord(b, 64 + 8, 513); }, "The session version is wrong."},
        {"size 0 and version 513",
         [](Bytes& b)
         {
             putWord(b, 64, 0);
             putWord(b, 64 + 8, 513);
         },
         "The session version is wrong."},
        {"size 0", [](Bytes& b) { putWord(b, 64, 0); }, "The data is invalid."},
        {"short", [](Bytes& b) { b.resize(13455); }, "Unable to open the file."},
        {"long", [](Bytes& b) { b.push_back(0); }, "Unable to open the file."},
    };
    // Every case starts from the current state's file before its one edit, so only that edit can
    // cause the refusal.
    for (const auto& c : cases)
    {
        Bytes b = expectedFile();
        b[64 + image::inputEntries + 2] = 'X'; // would show if the image were taken
        // A different input gang mask in the file lets expectRefused tell whether the masks were
        // taken from a refused file.
        putWord(b, 28, 0x5555);
        c.edit(b);
        const juce::File file =
            sessionFolder().getChildFile(juce::String(c.name) + ".Kestrane 12 session");
        writeAll(file, b);
        expectRefused(file, c.message);
    }
}

TEST_F(SessionFiles, FolderThatCannotBeMadeStopsSaveAndLoad)
{
    // Documents is a regular file, so the session folder can be neither created nor opened.
    ASSERT_TRUE(documents.replaceWithText("a file where the folder should be"));
    state->save(nullptr, true);
    state->load(nullptr);
    // Save and load each show one message and stop before any chooser. Unlike a refused file, a
    // failed folder does not apply the image, so applied stays 0.
    EXPECT_EQ((std::vector<juce::String>{"Cannot create folder.", "Cannot open folder."}),
              messages());
    EXPECT_TRUE(dialogs.fileRequests().empty());
    EXPECT_EQ(0, applied);
}

TEST_F(SessionFiles, ExistingFileThatCannotBeErasedIsReported)
{
    // A folder made where the remembered file was: the quiet save cannot put the file there.
    dialogs.chooseWith({sessionFolder().getChildFile("mix")});
    state->save(nullptr, true);
    const juce::File blocker = sessionFolder().getChildFile("mix.Kestrane 12 session");
    ASSERT_TRUE(blocker.deleteFile());
    // A folder that is not empty, at the path of the remembered file, cannot be erased to make
    // room for the quiet save.
    ASSERT_TRUE(blocker.getChildFile("inside").create().wasOk()); // a non-empty folder
    state->save(nullptr, false);
    EXPECT_EQ(std::vector<juce::String>{"Unable to erase the existing file."}, messages());
    EXPECT_TRUE(blocker.getChildFile("inside").existsAsFile());

    // A read-only session file (by its mode, which also holds for root) stays as it was.
    const juce::File kept = sessionFolder().getChildFile("kept.Kestrane 12 session");
    ASSERT_TRUE(kept.replaceWithText("an older session"));
    // The file is read-only by its mode, so the expected message does not depend on whether the
    // test runs as root.
    ASSERT_TRUE(kept.setReadOnly(true));
    dialogs.chooseWith({kept});
    state->save(nullptr, true);
    EXPECT_EQ((std::vector<juce::String>{"Unable to erase the existing file.",
                                         "Unable to erase the existing file."}),
              messages());
    EXPECT_EQ(juce::String("an older session"), kept.loadFileAsString());
    // A save that fails keeps "mix" as the remembered name.
    EXPECT_EQ(juce::String("mix"), state->getLastFileName());
    // Only the blocking folder and the read-only file are present, so the failed saves left no
    // other files behind.
    EXPECT_EQ(2, sessionFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"));
}

// Has the signature of fchown but always fails with EPERM, so a save that tries to keep the old
// owner is refused.
int refusedFchown(int, uid_t, gid_t)
{
    errno = EPERM;
    return -1;
}

// Where the system refuses the old file's owner or group to the new one, the message says
// so (not that the file could not be erased), and the file stays as it was.
TEST_F(SessionFiles, AnOwnerThatCannotBeKeptIsReported)
{
    // Giving a file to another user needs root, so elsewhere the test is skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give the session file to another user";
    dialogs.chooseWith({sessionFolder().getChildFile("mix")});
    state->save(nullptr, true);
    const juce::File file = sessionFolder().getChildFile("mix.Kestrane 12 session");
    const Bytes before = readAll(file);
    // The file gets uid and gid 12345, which the replacing save has to give to the new file
    // through fchown.
    ASSERT_EQ(0, ::chown(file.getFullPathName().toRawUTF8(), 12345, 12345));
    state->setOutputGain(0, -20.0f);
    // A copy of the current system call table with only fchown replaced is installed, and it is
    // removed right after the save so that readAll and later tests use the real calls.
    platform::filewrite::SystemCalls refusing = platform::filewrite::systemCalls();
    refusing.fchown = refusedFchown;
    platform::filewrite::setSystemCalls(&refusing);
    state->save(nullptr, false);
    platform::filewrite::setSystemCalls(nullptr);
    EXPECT_EQ(std::vector<juce::String>{"Unable to keep the file's owner and group."}, messages());
    EXPECT_EQ(before, readAll(file));
    // The previous content survives and no second file is left beside it.
    EXPECT_EQ(1, sessionFolder().getNumberOfChildFiles(juce::File::findFiles, "*"));
}

// A session chosen through another user's link in a shared folder (sticky, anybody may
// write) is not saved: the message says why, and the file the link names stays.
TEST_F(SessionFiles, AnotherUsersLinkInASharedFolderIsReported)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a link to another user (lchown)";
    dialogs.chooseWith({sessionFolder().getChildFile("mix")});
    state->save(nullptr, true);
    const juce::File file = sessionFolder().getChildFile("mix.Kestrane 12 session");
    const Bytes before = readAll(file);
    const juce::File shared = juce::File(temp.path()).getChildFile("shared");
    ASSERT_TRUE(shared.createDirectory());
    // Mode 01777: anyone may write in the folder, and the sticky bit is set.
    ASSERT_EQ(0, ::chmod(shared.getFullPathName().toRawUTF8(), 01777));
    const juce::File link = shared.getChildFile("planted.Kestrane 12 session");
    ASSERT_EQ(0, ::symlink(file.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()));
    // lchown changes the owner of the link itself rather than of the file it points to, so the
    // link belongs to another user while the session file does not.
    ASSERT_EQ(0, ::lchown(link.getFullPathName().toRawUTF8(), 12345, 12345));
    state->setOutputGain(0, -20.0f);
    dialogs.chooseWith({link});
    // Even with the overwrite confirmed, the save is refused because of the link's owner.
    dialogs.answerWith({0}); // "Overwrite"
    state->save(nullptr, true);
    EXPECT_EQ(std::vector<juce::String>{"Unable to open the file.\n\nIt is reached through a "
                                        "link that another user put in a shared folder."},
              messages());
    EXPECT_EQ(before, readAll(file));
    // The link itself is left in place, and the file it names keeps its bytes.
    EXPECT_TRUE(link.isSymbolicLink());
    EXPECT_EQ(1, sessionFolder().getNumberOfChildFiles(juce::File::findFiles, "*"));
    EXPECT_EQ(juce::String("mix"), state->getLastFileName());
}

// A folder named like a session is no file to be asked about replacing: the chooser's
// question becomes a message saying it is a folder, and the chooser comes back with the name.
TEST_F(SessionFiles, FolderNamedLikeASessionIsRefusedAsAFolder)
{
    // Creating "inside" also creates the folder that bears the session name.
    const juce::File folder = sessionFolder().getChildFile("take.Kestrane 12 session");
    ASSERT_TRUE(folder.getChildFile("inside").create().wasOk());
    const juce::File typed = sessionFolder().getChildFile("take");
    dialogs.chooseWith({typed}); // then cancelled
    state->save(nullptr, true);

    // messages() is not used here: this box is titled "Save settings", and messages() would flag
    // that title. The box is not an overwrite question either; it has a single OK button.
    const auto boxes = dialogs.boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(juce::String("Save settings"), boxes[0].title);
    EXPECT_EQ(juce::StringArray({"OK"}), boxes[0].buttons);
    EXPECT_EQ(juce::String("\"take.Kestrane 12 session\" is a folder, and a folder cannot be "
                           "saved over: choose another name."),
              boxes[0].message);
    const auto requests = dialogs.fileRequests();
    ASSERT_EQ(2u, requests.size());
    // The second chooser starts at the name as typed, without the extension, and then gets no
    // choice.
    EXPECT_EQ(typed, requests[1].initialLocation);
    EXPECT_TRUE(folder.getChildFile("inside").existsAsFile());
    // Nothing was saved, so no name is remembered.
    EXPECT_EQ(juce::String(""), state->getLastFileName());
}

// What the chooser returns is the name as typed; the file written carries the extension, and
// the question before replacing a file is about that file, asked once.
TEST_F(SessionFiles, OverwriteQuestionIsAboutTheFileWritten)
{
    const juce::String ext = ".Kestrane 12 session";
    // A std::map iterates in key order, so the file checks below always run in the same order.
    const std::map<juce::String, juce::String> seeded = {
        {"first take" + ext, "an older take"},
        {"locked" + ext, "a read-only session"},
        {"notes", "a file without the extension"},
    };
    // For each typed name: the answers to give, the seeded files that should be asked about, the
    // file that should be written, and the other messages that should be shown.
    struct Case
    {
        const char* typed;
        std::initializer_list<int> answers; // to the overwrite questions, in order
        std::vector<juce::String> questions;
        juce::String written; // empty: nothing written
        std::vector<juce::String> messages;
    };
    const Case cases[] = {
        {"new take", {}, {}, "new take" + ext, {}},
        {"first take", {0}, {"first take" + ext}, "first take" + ext, {}},
        {"first take.Kestrane 12 session", {0}, {"first take" + ext}, "first take" + ext, {}},
        // "Cancel" goes back to the chooser, which is then cancelled.
        {"first take", {1}, {"first take" + ext}, "", {}},
        {"notes", {}, {}, "notes" + ext, {}},
        {"locked", {0}, {"locked" + ext}, "", {"Unable to erase the existing file."}},
        {"locked", {1}, {"locked" + ext}, "", {}},
        {"first take?",
         {},
         {},
         "",
         {"Unable to open the file.\n\n\"first take?.Kestrane 12 session\" is not a valid file "
          "name: a file name cannot contain * or ?."}},
        {"*",
         {},
         {},
         "",
         {"Unable to open the file.\n\n\"*.Kestrane 12 session\" is not a valid file name: a "
          "file name cannot contain * or ?."}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases) << ": " << c.typed);
        // A new recorder for each case, so that its boxes and chooser requests belong to this case
        // alone.
        testsupport::DialogRecorder recorder;
        // The folder is rebuilt from the seeded files each time, so a file written in an earlier
        // case cannot match here.
        sessionFolder().deleteRecursively();
        ASSERT_TRUE(sessionFolder().createDirectory().wasOk());
        for (const auto& [name, text] : seeded)
            ASSERT_TRUE(sessionFolder().getChildFile(name).replaceWithText(text));
        ASSERT_TRUE(sessionFolder().getChildFile("locked" + ext).setReadOnly(true));

        const juce::File typed = sessionFolder().getChildFile(c.typed);
        recorder.chooseWith({typed});
        recorder.answerWith(c.answers);
        // The gain differs in each case (case 3 gives -3), so a written file matches
        // expectedFile() only if it was written in this case.
        state->setOutputGain(0, -1.0f * static_cast<float>(&c - cases));
        state->save(nullptr, true);

        std::vector<juce::String> questions, shown;
        for (const auto& box : recorder.boxes())
        {
            if (!isOverwriteQuestion(box))
            {
                shown.push_back(box.message);
                continue;
            }
            EXPECT_EQ(juce::StringArray({"Overwrite", "Cancel"}), box.buttons);
            for (const auto& [name, text] : seeded)
                if (box.message.contains(sessionFolder().getChildFile(name).getFullPathName() +
                                         "\n"))
                    questions.push_back(name);
        }
        EXPECT_EQ(c.questions, questions);
        // A box that is neither a shown message nor a question about a seeded file makes this
        // count differ.
        EXPECT_EQ(recorder.boxes().size(), questions.size() + shown.size())
            << "a question about another file";
        EXPECT_EQ(c.messages, shown);

        // Declined: the chooser comes back with the name as typed.
        const bool declined = c.answers.size() == 1 && *c.answers.begin() == 1;
        const auto requests = recorder.fileRequests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(declined ? 2u : 1u, requests.size());
        // The default extension is given without its leading dot.
        EXPECT_EQ(ext.substring(1), requests[0].defaultExtension);
        if (declined && requests.size() == 2)
        {
            EXPECT_EQ(typed, requests[1].initialLocation);
        }

        juce::StringArray expectedNames;
        for (const auto& [name, text] : seeded)
        {
            expectedNames.add(name);
            // Every seeded file except the one written keeps its text, including "locked" when the
            // attempt to erase it fails.
            if (name != c.written)
            {
                EXPECT_EQ(text, sessionFolder().getChildFile(name).loadFileAsString()) << name;
            }
        }
        if (c.written.isNotEmpty())
        {
            expectedNames.addIfNotAlreadyThere(c.written);
            EXPECT_EQ(expectedFile(), readAll(sessionFolder().getChildFile(c.written)));
            // The remembered name is the written name up to its first dot: "first take.Kestrane 12
            // session" gives "first take".
            EXPECT_EQ(c.written.upToFirstOccurrenceOf(".", false, false), state->getLastFileName());
        }
        expectedNames.sort(false);
        EXPECT_EQ(expectedNames, fileNamesIn(sessionFolder()));
    }
}

TEST_F(SessionFiles, SaveThatCannotBeWrittenWholeReportsAndKeepsThePreviousFile)
{
    // A session saved before, then a change, then a disk that fills up part-way.
    dialogs.chooseWith({sessionFolder().getChildFile("mix")});
    state->save(nullptr, true);
    const juce::File file = sessionFolder().getChildFile("mix.Kestrane 12 session");
    const Bytes before = readAll(file);
    // The full current size, so the 8192-byte limit below falls part-way through the file.
    ASSERT_EQ(13456u, before.size());
    state->setOutputGain(0, -20.0f);
    {
        // The limit applies only within this scope, and only to this quiet save.
        const testsupport::FileSizeLimit fullDisk(8192);
        state->save(nullptr, false);
    }
    EXPECT_EQ(std::vector<juce::String>{"Unable to write the file."}, messages());
    EXPECT_EQ(before, readAll(file)) << "the previous session survives whole";
    // The failed write leaves the old file whole and no partial or extra file beside it.
    EXPECT_EQ(1, sessionFolder().findChildFiles(juce::File::findFiles, false, "*").size())
        << "nothing is left beside it";

    // A save into a file that was never there leaves nothing and remembers nothing.
    state->setMonitorGain(0, 0, -3.0f);
    dialogs.chooseWith({sessionFolder().getChildFile("other")});
    {
        // The second failure is on a new name, with a limit of 100 bytes.
        const testsupport::FileSizeLimit fullDisk(100);
        state->save(nullptr, true);
    }
    EXPECT_EQ(2u, messages().size());
    EXPECT_FALSE(sessionFolder().getChildFile("other.Kestrane 12 session").exists());
    // The failed save neither creates "other" nor changes the remembered name.
    EXPECT_EQ(juce::String("mix"), state->getLastFileName());

    // Room again: the same quiet save replaces the file whole.
    state->save(nullptr, false);
    // Without a limit, the quiet save to "mix" shows no new message, and the file holds both
    // changes made since the first save.
    EXPECT_EQ(2u, messages().size());
    EXPECT_EQ(expectedFile(), readAll(file));
}

TEST_F(SessionFiles, RememberedFolderMustBeAFullPath)
{
    juce::PropertiesFile::Options options;
    juce::PropertiesFile props(juce::File(temp.path()).getChildFile("p.settings"), options);
    // A relative remembered folder is ignored, and the session folder falls back to the default
    // under documents.
    props.setValue("most recent folder", "relative/folder");
    state->loadProperties(props);
    EXPECT_EQ(sessionFolder(), state->getSessionFolder());
    const juce::File elsewhere = juce::File(temp.path()).getChildFile("elsewhere");
    props.setValue("most recent folder", elsewhere.getFullPathName());
    // An absolute remembered folder is used, and getExistingSessionFolder creates it if it is
    // missing.
    state->loadProperties(props);
    EXPECT_EQ(elsewhere, state->getExistingSessionFolder());
    EXPECT_TRUE(elsewhere.isDirectory());
}

TEST(LegacySessionNames, ExtensionsAndPatternsByModel)
{
    // 0xDC8 and 0xDC12 have legacy extensions. 0xDC2 has none, so the empty extension adds nothing
    // to a pattern.
    EXPECT_EQ(juce::String(".KR8session"), ConsoleState::sessionLegacyExtension(0xDC8));
    EXPECT_EQ(juce::String(".KR12session"), ConsoleState::sessionLegacyExtension(0xDC12));
    EXPECT_EQ(juce::String(""), ConsoleState::sessionLegacyExtension(0xDC2));
    juce::String pattern = "*.A session";
    ConsoleState::addLegacySessionPattern(0xDC2, pattern);
    EXPECT_EQ(juce::String("*.A session"), pattern);
    ConsoleState::addLegacySessionPattern(0xDC8, pattern);
    EXPECT_EQ(juce::String("*.A session;*.KR8session"), pattern);

    const juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory);
    // Only the last extension counts, so "a.b.KR8session" is a legacy file. The match is
    // case-sensitive and must be the extension of the given model.
    EXPECT_TRUE(ConsoleState::isLegacySessionFile(0xDC8, dir.getChildFile("a.b.KR8session")));
    EXPECT_FALSE(ConsoleState::isLegacySessionFile(0xDC8, dir.getChildFile("a.kr8session")));
    EXPECT_FALSE(ConsoleState::isLegacySessionFile(0xDC8, dir.getChildFile("a.KR12session")));
    EXPECT_FALSE(ConsoleState::isLegacySessionFile(0xDC2, dir.getChildFile("a.KR8session")));
}

//==============================================================================
// A model with a legacy format whose channels fit the legacy layout.
class LegacySessions : public SessionFiles
{
protected:
    // This profile is model 0xDC8, as ModelWithoutLegacyFormatUsesTheCurrentLoader asserts.
    const char* profileKey() const override { return "kestrane8"; }

    // A legacy file with a distinct value in every field the conversion reads.
    Bytes legacyFile(int inputs, int outputs) const
    {
        // A legacy file is 8192 bytes. The word at 0 is the count checked on load (2047 is refused
        // as invalid data), and the word at 36 is the version (257 is refused). The word at 40
        // becomes the image's flags word.
        Bytes b(8192, 0);
        putWord(b, 0, 2048);
        putWord(b, 36, 256);
        putWord(b, 40, 0x80000002);
        for (int i = 0; i < inputs; ++i)
        {
            // Input i has a 24-byte entry at 48 + 24 * i, filled with one letter per input and
            // with its first byte set to 2. Input 3 therefore reads "d" repeated 21 times as its
            // alias.
            std::memset(b.data() + 48 + 24 * i, 'a' + (i % 26), 24);
            b[48 + 24 * i] = 2;
            for (int p = 0; 2 * p < outputs; ++p)
            {
                // Each input has 192 bytes of monitor pairs, 16 bytes per output pair: a gain
                // word, then pan, solo and mute bytes. For input 39, pair 5 would sit at 8188, and
                // 8188 + 7 is past 8192, so that pair is skipped.
                const std::size_t at = 620 + 192 * i + 16 * p;
                if (at + 7 > b.size())
                    continue;
                putWord(b, at, 0x00100000u + static_cast<std::uint32_t>(i * 100 + p));
                b[at + 4] = static_cast<std::uint8_t>(p + 1);
                b[at + 5] = static_cast<std::uint8_t>(p % 2);       // solo
                b[at + 6] = static_cast<std::uint8_t>((p + 1) % 2); // mute
            }
            // Gang flags for inputs are 12 bytes apart. Only input 3 is set, and the test expects
            // input 2 to be ganged, so the odd member of a pair decides.
            b[5228 + 12 * i] = i == 3 ? 1 : 0; // inputs 2 and 3: the odd one decides
        }
        for (int j = 0; j < outputs; ++j)
        {
            // Playback channel j has 28 bytes: a gain word, a mute byte at +4, and 21 name bytes
            // from +6. Its gang flag is at 6188 + j.
            putWord(b, 5516 + 28 * j, 0x00200000u + static_cast<std::uint32_t>(j));
            b[5520 + 28 * j] = 1;
            std::memset(b.data() + 5522 + 28 * j, 'P', 21);
            b[6188 + j] = j == 1 ? 1 : 0; // channels 0 and 1: the odd one decides
            // Output j is laid out the same way from 6200, with bytes 1 and 2 at +4 and +5. Its
            // gang flag at 6872 + j is set for every output.
            putWord(b, 6200 + 28 * j, 0x00300000u + static_cast<std::uint32_t>(j));
            b[6204 + 28 * j] = 1;
            b[6205 + 28 * j] = 2;
            std::memset(b.data() + 6206 + 28 * j, 'O', 21);
            b[6872 + j] = 1;
        }
        // The three trailing words end up in the image's legacyWord, clockSource and sampleRate.
        putWord(b, 6884, 0x1234);
        putWord(b, 6892, 3);
        putWord(b, 6896, 96000);
        return b;
    }

    // Writes under the legacy extension by default; the tests pass other names to reach other
    // checks.
    juce::File writeLegacy(const Bytes& b, const juce::String& name = "old.KR8session")
    {
        EXPECT_TRUE(sessionFolder().createDirectory().wasOk());
        const juce::File f = sessionFolder().getChildFile(name);
        writeAll(f, b);
        return f;
    }
};

TEST_F(LegacySessions, ConvertsFieldByFieldAndKeepsTheOddOutputs)
{
    const int inputs = device->getCaps().getRecordChannels();
    const int outputs = device->getCaps().getMixerOutputs();
    // Monitor gains are laid out 40 to an input, so the checks assume there are no more than 40
    // mix outputs.
    ASSERT_LE(outputs, 40);
    // Sentinels in what the conversion must leave alone.
    for (int i = 0; i < inputs; ++i)
        for (int o = 1; o < outputs; o += 2)
            state->setWord(image::monitorGain + (i * 40 + o) * 4, 0xAAAA);
    // Playback solo, digital mode, routing map and CRC are not in the legacy layout, so each must
    // keep the value set here.
    state->data()[image::playbackEntries + 1] = 1; // playback solo
    state->setDigitalMode(2);
    state->setWord(image::routingMap, 9);
    const std::uint32_t crcBefore = state->getWord(image::crc);

    dialogs.chooseWith({writeLegacy(legacyFile(inputs, outputs))});
    state->load(nullptr);
    EXPECT_TRUE(messages().empty());
    // Conversion shows no message and applies once, as a current-format load does.
    EXPECT_EQ(1, applied);

    for (int i = 0; i < inputs; ++i)
        for (int p = 0; 2 * p < outputs; ++p)
        {
            // Legacy pair p of input i lands in column 2p of that input's 40 columns. The odd
            // columns keep their 0xAAAA sentinel.
            const int c = i * 40 + 2 * p;
            EXPECT_EQ(0x00100000u + static_cast<std::uint32_t>(i * 100 + p),
                      state->getWord(image::monitorGain + c * 4));
            EXPECT_EQ(0xAAAAu, state->getWord(image::monitorGain + (c + 1) * 4));
            EXPECT_EQ(p + 1, state->data()[image::monitorPan + c]);
            // Solo counts as 2 and mute as 1. For p = 0 (solo 0, mute 1) the flag is 1; for p = 1
            // (solo 1, mute 0) it is 2.
            EXPECT_EQ((p % 2) * 2 + (p + 1) % 2, state->data()[image::monitorFlags + c]);
        }
    EXPECT_EQ(juce::String::repeatedString("d", 21), state->getInputAlias(3));
    EXPECT_EQ(2, state->data()[image::inputEntries + 3 * 24]);
    // The last byte of the converted entry is zero even though the legacy entry was filled with
    // the letter.
    EXPECT_EQ(0, state->data()[image::inputEntries + 3 * 24 + 23]);
    EXPECT_TRUE(state->isInputGanged(2));
    EXPECT_FALSE(state->isInputGanged(0));

    EXPECT_FLOAT_EQ(gainToDb(0x00200001), state->getPlaybackGain(1));
    EXPECT_TRUE(state->getPlaybackMute(1));
    EXPECT_EQ(1, state->data()[image::playbackEntries + 1]);
    EXPECT_EQ(juce::String::repeatedString("P", 21), state->getPlayAlias(1));
    EXPECT_EQ(0, state->data()[image::playbackEntries + 24 + 23]);
    // Only playback flag 1 is set, and the mask comes out as 1.
    EXPECT_EQ(1, state->getPlaybackGangMask());
    EXPECT_EQ(0x00300002u, state->getWord(image::outputGain + 8));
    EXPECT_EQ(2, state->data()[image::outputEntries + 24 + 1]);
    EXPECT_EQ(juce::String::repeatedString("O", 21), state->getOutputAlias(outputs - 1));
    EXPECT_TRUE(state->isOutputGanged(outputs - 1));

    EXPECT_EQ(0x80000002u, state->getWord(image::flags));
    EXPECT_EQ(0x1234u, state->getWord(image::legacyWord));
    EXPECT_EQ(3u, state->getWord(image::clockSource));
    EXPECT_EQ(96000u, state->getWord(image::sampleRate));
    EXPECT_EQ(2, state->getDigitalMode());
    EXPECT_EQ(9u, state->getWord(image::routingMap));
    // The CRC word is not recomputed by the conversion.
    EXPECT_EQ(crcBefore, state->getWord(image::crc));
    EXPECT_EQ(juce::String("old"), state->getLastFileName());
}

TEST_F(LegacySessions, BadFilesShowTheirMessage)
{
    const int inputs = device->getCaps().getRecordChannels();
    const int outputs = device->getCaps().getMixerOutputs();
    struct Case
    {
        const char* name;
        std::function<void(Bytes&)> edit;
        const char* message;
    } cases[] = {
        {"count", [](Bytes& b) { putWord(b, 0, 2047); }, "The data is invalid."},
        {"version", [](Bytes& b) { putWord(b, 36, 257); }, "The session version is wrong."},
        {"both",
         [](Bytes& b)
         {
             // With both count and version zero, the version is reported, so the version is
             // checked first.
             putWord(b, 0, 0);
             putWord(b, 36, 0);
         },
         "The session version is wrong."},
        {"short", [](Bytes& b) { b.resize(8191); }, "Unable to open the file."},
    };
    for (const auto& c : cases)
    {
        Bytes b = legacyFile(inputs, outputs);
        c.edit(b);
        expectRefused(writeLegacy(b, juce::String(c.name) + ".KR8session"), c.message);
    }
}

TEST_F(LegacySessions, ModelWithoutLegacyFormatUsesTheCurrentLoader)
{
    // Model 0xDC8 has no .KR12session format, so that name goes to the current loader, which
    // refuses a file of this length.
    ASSERT_EQ(0xDC8u, device->getModelId());
    // On this model a .KR12session name is just a name: the current loader refuses 8 KiB.
    expectRefused(writeLegacy(legacyFile(4, 4), "x.KR12session"), "Unable to open the file.");
}

TEST_F(LegacySessions, WideDeviceStopsAtTheImageAndTheFile)
{
    // A second device, model 0xDC12, with more than 40 record channels.
    zhw::Ptr wide = plugDevice("wide64");
    ASSERT_EQ(0xDC12u, wide->getModelId());
    ASSERT_GT(wide->getCaps().getRecordChannels(), 40);
    const int outputs = wide->getCaps().getMixerOutputs();
    ASSERT_LE(outputs, 40);
    // A separate state for the wide device, loaded directly through loadLegacySession rather than
    // through the chooser, so the fixture's state is left alone.
    ConsoleState s(wide.get());
    ASSERT_TRUE(s.loadLegacySession(writeLegacy(legacyFile(40, outputs))));
    // Pair 2 of input 39 sits at 620 + 192 * 39 + 32 = 8140, which is inside the file, and lands
    // in column 4.
    EXPECT_EQ(0x00100000u + 39 * 100 + 2, s.getWord(image::monitorGain + (39 * 40 + 4) * 4));
    // Input 39's last pairs would lie past the file's 8,192 bytes.
    EXPECT_EQ(0u, s.getWord(image::monitorGain + (39 * 40 + outputs - 2) * 4));
    EXPECT_EQ(juce::String::repeatedString("O", 21), s.getOutputAlias(outputs - 1));
}
} // namespace
