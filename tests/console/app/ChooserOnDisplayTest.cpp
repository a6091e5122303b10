// The file chooser that sessions and reports use where the desktop has no chooser of its own:
// a titled window painted throughout, choosing a file and asking before overwriting one.
// Run under Xvfb (run-with-display.sh).
#include "console/ui/ConsoleLookAndFeel.h"
#include "platform/Dialogs.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/XLibraries.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
class ChooserOnDisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::keepXLibrariesLoaded();
        installConsoleLookAndFeel();
        folder = juce::File::createTempFile("chooser");
        ASSERT_TRUE(folder.createDirectory());
        ASSERT_TRUE(folder.getChildFile("old.Alpha session").replaceWithText("x"));
    }
    void TearDown() override { folder.deleteRecursively(); }

    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil(20); }

    dialogs::FileRequest request(bool save) const
    {
        return {save, "Save settings", folder, "*.Alpha session"};
    }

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

    // An existing file: "Cancel" keeps the chooser open, "Overwrite" takes the file.
    window.enterModalState(false);
    window.getBrowser().setFileName("old.Alpha session");
    recorder.answerWith({1, 0});
    window.confirm();
    EXPECT_TRUE(window.isCurrentlyModal());
    window.confirm();
    EXPECT_FALSE(window.isCurrentlyModal());
    ASSERT_EQ(2u, recorder.boxes().size());
    EXPECT_EQ(juce::StringArray({"Overwrite", "Cancel"}), recorder.boxes()[0].buttons);
    EXPECT_EQ(folder.getChildFile("old.Alpha session"), window.getChosenFile());
}

TEST_F(ChooserOnDisplay, SavingKeepsTheChooserOpenOnANameWithWildcards)
{
    dialogs::ChooserWindow window(request(true));
    window.enterModalState(false);
    for (const char* name : {"*.Alpha session", "mix?"})
    {
        window.getBrowser().setFileName(name);
        window.confirm();
        EXPECT_TRUE(window.isCurrentlyModal()) << name;
    }
    window.getBrowser().setFileName("mix");
    window.confirm();
    EXPECT_FALSE(window.isCurrentlyModal());
    EXPECT_EQ(folder.getChildFile("mix"), window.getChosenFile());
}

TEST_F(ChooserOnDisplay, CancelClosesWithoutAFile)
{
    dialogs::ChooserWindow window(request(false));
    int result = -1;
    window.enterModalState(false, juce::ModalCallbackFunction::create([&](int r) { result = r; }));
    window.closeButtonPressed();
    EXPECT_FALSE(window.isCurrentlyModal());
    for (int i = 0; i < 50 && result == -1; ++i)
        pump();
    EXPECT_EQ(0, result);
}
