/*
 * Implements the progress window shared by a flash worker and the message thread. The texts are
 * guarded by a critical section, while progress and the minimum step are atomics, so the worker
 * can set them while a 30 ms timer repaints. A shared Alive token lets endModalLoop post an exit
 * from any thread; the posted exit does nothing if the window is destroyed before it runs.
 */
#include "firmware/FlashProgressWindow.h"

#include <algorithm>

FlashProgressWindow::FlashProgressWindow(juce::Component* parent, bool showWarning)
    : alive(std::make_shared<Alive>(Alive{this}))
{
    if (parent != nullptr)
    {
        const auto b = parent->getBounds();
        // Centres on the parent: a parent at x = 100 and 800 wide puts the window at 100 + 400 -
        // 175 = 325.
        setBounds(b.getX() + b.getWidth() / 2 - windowWidth / 2,
                  b.getY() + b.getHeight() / 2 - windowHeight / 2, windowWidth, windowHeight);
    }
    else
    {
        centreWithSize(windowWidth, windowHeight);
    }

    if (showWarning)
    {
        warning = std::make_unique<juce::Label>(
            "warning", "Please do not turn off or disconnect this device.");
        warning->setBounds(35, 40, 280, 20);
        warning->setJustificationType(juce::Justification::centred);
        warning->setColour(juce::Label::textColourId,
                           getLookAndFeel().findColour(juce::AlertWindow::textColourId));
        warning->setFont(warning->getFont().boldened());
        addAndMakeVisible(*warning);
    }

    setOpaque(true);
    setVisible(true);
    // Without a parent component, the window is a top-level desktop window of its own.
    addToDesktop(juce::ComponentPeer::windowHasDropShadow);
    toFront(true);
    startTimer(30);
}

FlashProgressWindow::~FlashProgressWindow()
{
    // Cleared on the message thread, where the posted callbacks also run, so an exit arriving
    // later sees null and is dropped.
    alive->window = nullptr;
    stopTimer();
}

void FlashProgressWindow::endModalLoop(int value)
{
    // Always through the message queue: the modal state belongs to the message thread.
    juce::MessageManager::callAsync(
        [token = alive, value]
        {
            if (token->window != nullptr)
                token->window->exitModalState(value);
        });
}

void FlashProgressWindow::setHeading(const juce::String& text)
{
    const juce::ScopedLock sl(lock);
    heading = text;
}

void FlashProgressWindow::setStatus(const juce::String& text)
{
    const juce::ScopedLock sl(lock);
    status = text;
}

void FlashProgressWindow::setDetail(const juce::String& text)
{
    const juce::ScopedLock sl(lock);
    detail = text;
}

juce::String FlashProgressWindow::getHeading() const
{
    const juce::ScopedLock sl(lock);
    return heading;
}

juce::String FlashProgressWindow::getStatus() const
{
    const juce::ScopedLock sl(lock);
    return status;
}

juce::String FlashProgressWindow::getDetail() const
{
    const juce::ScopedLock sl(lock);
    return detail;
}

void FlashProgressWindow::setProgress(float value)
{
    // Small steps are dropped so that fine-grained callers do not flood the painter.
    if (value - progress.load() >= minimumStep.load())
        progress.store(value);
}

void FlashProgressWindow::resetProgress()
{
    // The only way to move the bar backwards; each flash phase calls it before counting from zero.
    progress.store(0.0f);
}

void FlashProgressWindow::setMinimumStep(float value)
{
    minimumStep.store(value);
}

void FlashProgressWindow::timerCallback()
{
    repaint();
}

void FlashProgressWindow::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const juce::Font boldFont(16.0f, juce::Font::bold);
    const juce::Font plainFont(15.0f, juce::Font::plain);
    // A 350-wide window gives a 280-wide bar starting at x = 35.
    const int barWidth = static_cast<int>(static_cast<float>(w) * 0.8f);
    const int x = (w - barWidth) / 2;
    auto& lf = getLookAndFeel();
    const juce::Colour textColour = lf.findColour(juce::AlertWindow::textColourId);

    g.fillAll(lf.findColour(juce::AlertWindow::backgroundColourId));
    g.setColour(lf.findColour(juce::AlertWindow::outlineColourId));
    g.drawRect(1, 1, w - 2, h - 2, 1);

    g.setFont(boldFont);
    g.setColour(textColour);
    {
        const juce::ScopedLock sl(lock);
        g.drawFittedText(heading, x, 15, barWidth, 30, juce::Justification::centred, 1, 0.7f);
    }

    const juce::Colour barColour = lf.findColour(juce::ProgressBar::foregroundColourId);
    g.setColour(barColour);
    g.drawRect(x, 85, barWidth, 22, 1);
    // The fill stays inside the 1-pixel outline: progress 0.5 on a 280 bar fills 139 pixels.
    const float fill = std::clamp(static_cast<float>(barWidth - 2) * progress.load(), 0.0f,
                                  static_cast<float>(barWidth - 2));
    if (fill > 0.0f)
        juce::LookAndFeel_V2::drawGlassLozenge(g, static_cast<float>(x + 1), 86.0f, fill, 20.0f,
                                               barColour, 0.5f, 0.0f, true, true, true, true);

    g.setFont(boldFont);
    g.setColour(textColour);
    {
        const juce::ScopedLock sl(lock);
        // The status is drawn over the bar in the same rectangle.
        g.drawText(status, x, 85, barWidth, 22, juce::Justification::centred, false);
    }

    g.setFont(plainFont);
    g.setColour(textColour);
    {
        const juce::ScopedLock sl(lock);
        g.drawFittedText(detail, x, 125, barWidth, 35, juce::Justification::centred, 1, 0.7f);
    }
}
