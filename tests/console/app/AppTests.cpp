// The application object without a display: the cascade arithmetic and the start-up paths
// that end before anything is made.
#include "tests/console/app/AppTestSupport.h"

#include "console/app/ConsoleApp.h"
#include "platform/SingleInstance.h"

using namespace apptest;

TEST(Cascade, PositionsWrapAndStayInsideTheArea)
{
    struct Case
    {
        int index, w, h, x, y;
    };
    const Case cases[] = {
        {0, 1280, 1024, 128, 102}, // below one step: one step in
        {1, 1280, 1024, 128, 102}, // the first two windows share a place
        {2, 1280, 1024, 256, 204},
        {9, 1280, 1024, 1152, 918},
        {10, 1280, 1024, 128, 922}, // x wraps to 0; y held one step from the bottom
        {11, 1280, 1024, 128, 102}, // both wrapped
        {3, 1366, 768, 408, 228},   // steps truncate: 136, 76
        {7, 1366, 768, 952, 532},
        {12, 1366, 768, 266, 144},
        {5, 0, 0, 0, 0}, // no screen
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.index << " in " << c.w << " x " << c.h);
        int x = -1, y = -1;
        ConsoleApp::cascadePosition(c.index, c.w, c.h, x, y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

TEST(Cascade, WindowThatWouldRunOffTheAreaMovesBackOntoIt)
{
    struct Case
    {
        int index, w, h, windowWidth, windowHeight, x, y;
    };
    const Case cases[] = {
        {4, 1280, 1024, 1103, 566, 177, 408}, // 512 + 1103 passes 1280: ends at the edge
        {0, 1280, 1024, 653, 566, 128, 102},  // fits: the cascade place unchanged
        {1, 1280, 1024, 653, 566, 128, 102},  // the first two still share it
        {9, 1280, 1024, 437, 566, 843, 458},  // both edges
        {6, 1280, 1024, 512, 412, 768, 612},  // ends exactly at both edges: unchanged
        {2, 1024, 600, 1103, 700, 0, 0},      // larger than the area: its near edge
        {5, 0, 0, 400, 300, 0, 0},            // no screen
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.index << ": " << c.windowWidth << " x "
                                        << c.windowHeight << " in " << c.w << " x " << c.h);
        int x = -1, y = -1;
        ConsoleApp::cascadePosition(c.index, c.w, c.h, c.windowWidth, c.windowHeight, x, y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

namespace
{
// An application object as the program makes it, whose quit requests are counted.
class StartUp : public AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        app = std::make_unique<ConsoleApp>();
        app->setQuitHandler([this] { ++quits; });
    }
    void TearDown() override
    {
        if (app != nullptr)
            app->shutdown();
        app.reset();
        AppFixture::TearDown();
    }
    ControlHost* sentinelHost() override { return nullptr; }

    std::unique_ptr<ConsoleApp> app;
    int quits = 0;
};
} // namespace

TEST_F(StartUp, ExitAllQuitsBeforeAnythingIsMade)
{
    plug("kestrane12");
    for (const char* line : {"-exitall", "-hide -exitall -forceupdate"})
    {
        SCOPED_TRACE(line);
        quits = 0;
        app->initialise(line);
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(app->getDeviceList(), nullptr);
        EXPECT_EQ(app->getWindowCount(), 0);
        EXPECT_EQ(theConsoleApp, app.get());
        app->shutdown();
    }
}

TEST_F(StartUp, AnotherInstanceGetsTheCommandLineAndThisOneQuits)
{
    plug("kestrane12");
    platform::SingleInstance running(ConsoleApp::instanceLockName);
    std::vector<std::string> received;
    std::mutex mutex;
    juce::WaitableEvent handedOver;
    ASSERT_TRUE(running.claim("",
                              [&](const std::string& line)
                              {
                                  std::lock_guard<std::mutex> guard(mutex);
                                  received.push_back(line);
                                  handedOver.signal();
                              }));
    app->initialise("-hide");
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(app->getDeviceList(), nullptr);
    ASSERT_TRUE(handedOver.wait(10000));
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(received, std::vector<std::string>{"-hide"});
}
