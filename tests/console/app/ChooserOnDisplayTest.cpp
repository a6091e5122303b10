// The file chooser that sessions and reports use where the desktop has no chooser of its own:
// a titled window painted throughout, choosing a file and asking before overwriting one.
// Run under Xvfb (run-with-display.sh).
#include "console/ui/ConsoleLookAndFeel.h"
#include "platform/Dialogs.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/NeedsDisplay.h"
#include "tests/support/XLibraries.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
// Each test gets its own GUI initialiser, the console look-and-feel and a new temporary folder.
// The folder already holds "old.Alpha session", so the overwrite cases have an existing file to be
// asked about.
class ChooserOnDisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZUMO_NEEDS_DISPLAY();
        testsupport::keepXLibrariesLoaded();
        installConsoleLookAndFeel();
        // createTempFile only picks an unused name in the temporary folder. createDirectory is
        // what makes it exist, and the assertion stops the test if it cannot.
        folder = juce::File::createTempFile("chooser");
        ASSERT_TRUE(folder.createDirectory());
        // Only the name of this file matters. Its text is never read.
        ASSERT_TRUE(folder.getChildFile("old.Alpha session").replaceWithText("x"));
    }
    // deleteRecursively removes the folder together with every file and folder a test added to it.
    void TearDown() override { folder.deleteRecursively(); }

    // Runs the message loop for 20 ms so posted messages, such as modal callbacks, get delivered.
    // Callers repeat it when one pass may not be enough.
    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil(20); }

    // Every chooser in these tests shares the title, the start folder and the pattern. The title
    // is also what the refusal boxes are expected to carry, so they can be told apart by it.
    dialogs::FileRequest request(bool save) const
    {
        return {save, "Save settings", folder, "*.Alpha session"};
    }

    // Members are built in declaration order and before SetUp runs, so the toolkit is up before
    // SetUp installs the look-and-feel and opens any window.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::File folder;
};
} // namespace

TEST_F(ChooserOnDisplay, TitledWindowPaintedThroughout)
{
    dialogs::ChooserWindow window(request(true));
    EXPECT_EQ(juce::String("Save settings"), window.getName());
    EXPECT_TRUE(window.isUsingNativeTitleBar());
    EXPECT_TRUE(window.isOpaque());
    window.setVisible(true);
    pump();
    const auto shown = window.createComponentSnapshot(window.getLocalBounds());
    // A pixel counts as unpainted when its alpha is below 255, so any part of the window left even
    // partly transparent fails the test.
    int unpainted = 0;
    for (int y = 0; y < shown.getHeight(); ++y)
        for (int x = 0; x < shown.getWidth(); ++x)
            unpainted += shown.getPixelAt(x, y).getAlpha() < 255 ? 1 : 0;
    EXPECT_EQ(0, unpainted) << "of " << shown.getWidth() << " x " << shown.getHeight();
}

TEST_F(ChooserOnDisplay, ChoosesATypedNameAndAsksBeforeOverwriting)
{
    testsupport::DialogRecorder recorder;
    dialogs::ChooserWindow window(request(true));
    window.enterModalState(false);

    window.getBrowser().setFileName("mix.Alpha session");
    window.confirm();
    EXPECT_FALSE(window.isCurrentlyModal());
    EXPECT_EQ(folder.getChildFile("mix.Alpha session"), window.getChosenFile());
    EXPECT_TRUE(recorder.boxes().empty()) << "a new file needs no question";
    EXPECT_FALSE(window.getChosenFile().exists()) << "the file made to try the name is gone";

    // An existing file: "Cancel" keeps the chooser open, "Overwrite" takes the file.
    window.enterModalState(false);
    window.getBrowser().setFileName("old.Alpha session");
    // The recorder answers boxes in order, one number each, and the number is the index of the
    // button pressed. The buttons are Overwrite then Cancel, so 1 cancels the first confirm and 0
    // overwrites on the second.
    recorder.answerWith({1, 0});
    window.confirm();
    EXPECT_TRUE(window.isCurrentlyModal());
    window.confirm();
    EXPECT_FALSE(window.isCurrentlyModal());
    // There is one question per confirm, both about the same file.
    ASSERT_EQ(2u, recorder.boxes().size());
    EXPECT_EQ(juce::StringArray({"Overwrite", "Cancel"}), recorder.boxes()[0].buttons);
    EXPECT_EQ(folder.getChildFile("old.Alpha session"), window.getChosenFile());
}

// Saving with an extension to add: the name typed gets it, the question is about the file
// with it, and a name with wildcards is refused with a message while the chooser stays open.
TEST_F(ChooserOnDisplay, SavingAsksAboutTheFileWithTheExtensionAndRefusesWildcards)
{
    ASSERT_TRUE(folder.getChildFile("notes").replaceWithText("no extension"));
    ASSERT_TRUE(folder.getChildFile("locked.Alpha session").replaceWithText("x"));
    ASSERT_TRUE(folder.getChildFile("locked.Alpha session").setReadOnly(true));
    struct Case
    {
        const char* typed;
        // One answer is fed to the recorder for each question box. The list is empty where no box
        // is expected.
        std::initializer_list<int> answers;
        const char* question; // the file asked about, or null
        const char* chosen;   // null: the chooser stays open
        bool refused;         // a message about the name
    };
    // With the extension added, "mix" becomes "mix.Alpha session" and is new, so nothing is asked.
    // "old.alpha SESSION" already ends in the extension apart from case, so nothing is added, and
    // no question comes because no file of that exact name is in the folder. "notes" exists, but
    // "notes.Alpha session" does not. The read-only "locked.Alpha session" is asked about and can
    // still be chosen.
    const Case cases[] = {
        {"mix", {}, nullptr, "mix.Alpha session", false},
        {"old", {0}, "old.Alpha session", "old.Alpha session", false},
        {"old", {1}, "old.Alpha session", nullptr, false},
        {"old.alpha SESSION", {}, nullptr, "old.alpha SESSION", false},
        {"old.Alpha session", {0}, "old.Alpha session", "old.Alpha session", false},
        {"notes", {}, nullptr, "notes.Alpha session", false},
        {"locked", {0}, "locked.Alpha session", "locked.Alpha session", false},
        {"mix?", {}, nullptr, nullptr, true},
        {"*.Alpha session", {}, nullptr, nullptr, true},
    };
    for (const auto& c : cases)
    {
        // The row's index comes from pointer arithmetic on the table, so a failure names the row.
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases) << ": " << c.typed);
        // A new recorder and window for each row keep boxes, answers and modal state from carrying
        // into the next row.
        testsupport::DialogRecorder recorder;
        recorder.answerWith(c.answers);
        auto r = request(true);
        r.defaultExtension = "Alpha session";
        dialogs::ChooserWindow window(r);
        window.enterModalState(false);
        window.getBrowser().setFileName(c.typed);
        window.confirm();

        const auto boxes = recorder.boxes();
        std::vector<juce::String> questions, refusals;
        for (const auto& box : boxes)
        {
            // A box is a question when its buttons are Overwrite and Cancel. The file it asks
            // about is found by looking for each file's full path followed by a newline in the
            // message. For example, the "old" rows match "old.Alpha session".
            if (box.buttons == juce::StringArray({"Overwrite", "Cancel"}))
            {
                for (const auto& f : folder.findChildFiles(juce::File::findFiles, false))
                    if (box.message.contains(f.getFullPathName() + "\n"))
                        questions.push_back(f.getFileName());
            }
            else
            {
                EXPECT_EQ(juce::String("Save settings"), box.title);
                EXPECT_TRUE(box.message.contains(c.typed)) << box.message;
                EXPECT_TRUE(box.message.contains("* or ?")) << box.message;
                refusals.push_back(box.message);
            }
        }
        EXPECT_EQ(c.question != nullptr ? std::vector<juce::String>{c.question}
                                        : std::vector<juce::String>{},
                  questions);
        EXPECT_EQ(c.refused ? 1u : 0u, refusals.size());
        // Every box must be either a question or a refusal, so an unexpected third kind of box
        // fails here.
        EXPECT_EQ(boxes.size(), questions.size() + refusals.size());
        // A window that is still modal has chosen nothing, so this ties the modal state to whether
        // the row expects a chosen file.
        EXPECT_EQ(c.chosen == nullptr, window.isCurrentlyModal());
        if (c.chosen != nullptr)
        {
            EXPECT_EQ(folder.getChildFile(c.chosen), window.getChosenFile());
        }
        else
        {
            // The open chooser is ended before the window is destroyed at the end of the
            // iteration.
            window.exitModalState(0);
        }
    }
}

// Saving, a name under which nothing can be saved is refused with a message saying why, and
// the chooser stays open with nothing made.
TEST_F(ChooserOnDisplay, SavingRefusesWhatCannotBeSavedAndSaysWhy)
{
    // "sub" is a plain folder, "take.Alpha session" is the folder the extension turns "take" into,
    // and "notes" is a file that a typed path tries to pass through.
    ASSERT_TRUE(folder.getChildFile("sub").createDirectory().wasOk());
    ASSERT_TRUE(folder.getChildFile("take.Alpha session").createDirectory().wasOk());
    ASSERT_TRUE(folder.getChildFile("notes").replaceWithText("a file, not a folder"));
    // The name is 300 characters, more than one file name may hold on common Linux file systems.
    // The expected message shortens it to 57 characters and "...".
    const juce::String longName = juce::String::repeatedString("b", 300);
    const juce::String at = folder.getFullPathName();
    struct Case
    {
        juce::String typed, message;
    };
    // "take" and "take.Alpha session" end on the same folder but get different messages. The name
    // reached only by adding the extension cannot be saved over, while the folder named as typed
    // is offered to be opened. "/proc/take" is an absolute path into a folder that exists but
    // takes no new files.
    const Case cases[] = {
        {"", "No file name was given: type a name for the file."},
        {"sub", "\"sub\" is a folder: open it to save in it, or type a name for the file."},
        {"take", "\"take.Alpha session\" is a folder, and a folder cannot be saved over: choose "
                 "another name."},
        {"take.Alpha session", "\"take.Alpha session\" is a folder: open it to save in it, or "
                               "type a name for the file."},
        {"missing/mix", "The folder \"" + at + "/missing\" does not exist."},
        {"notes/mix", "\"" + at + "/notes\" is a file, not a folder."},
        {longName, "\"" + juce::String::repeatedString("b", 57) +
                       "...\" is too long for a file name in this folder."},
        // A folder that is there and takes no new files: the system's own reason.
        {"/proc/take", "The system cannot create the file: No such file or directory."},
    };
    // The whole tree is listed here and compared again after the loop, which shows that no refused
    // name created or removed anything.
    const auto before = folder.findChildFiles(juce::File::findFilesAndDirectories, true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed.substring(0, 20));
        testsupport::DialogRecorder recorder;
        auto r = request(true);
        r.defaultExtension = "Alpha session";
        dialogs::ChooserWindow window(r);
        window.enterModalState(false);
        window.getBrowser().setFileName(c.typed);
        window.confirm();
        const auto boxes = recorder.boxes();
        // Exactly one box is required, so boxes[0] exists for the checks below.
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(juce::String("Save settings"), boxes[0].title);
        // A single OK button marks the box as a message rather than a question.
        EXPECT_EQ(juce::StringArray({"OK"}), boxes[0].buttons);
        EXPECT_EQ(c.message, boxes[0].message);
        EXPECT_TRUE(window.isCurrentlyModal());
        window.exitModalState(0);
    }
    EXPECT_EQ(before, folder.findChildFiles(juce::File::findFilesAndDirectories, true));
}

TEST_F(ChooserOnDisplay, CancelClosesWithoutAFile)
{
    dialogs::ChooserWindow window(request(false));
    int result = -1;
    // closeButtonPressed ends the modal state at once, but the callback is delivered through the
    // message queue. The loop pumps up to 50 times, about one second, until result leaves -1, and
    // 0 is what a cancel reports.
    window.enterModalState(false, juce::ModalCallbackFunction::create([&](int r) { result = r; }));
    window.closeButtonPressed();
    EXPECT_FALSE(window.isCurrentlyModal());
    for (int i = 0; i < 50 && result == -1; ++i)
        pump();
    EXPECT_EQ(0, result);
}
