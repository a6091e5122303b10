/*
 * Installs itself as the process's dialog responder when constructed and puts back whichever
 * responder was there before when destroyed, so recorders that overlap must end in reverse order.
 * Each box or file request is stored under one mutex and answered from the front of a queue that
 * answerWith and chooseWith fill. boxes() and fileRequests() return copies, so a test may read
 * them while dialogs are still arriving.
 */
#include "tests/support/DialogRecorder.h"

namespace testsupport
{
DialogRecorder::DialogRecorder() : previous(dialogs::getResponder())
{
    dialogs::setResponder(this);
}

DialogRecorder::~DialogRecorder()
{
    dialogs::setResponder(previous);
}

void DialogRecorder::answerWith(std::initializer_list<int> buttons)
{
    const std::lock_guard<std::mutex> guard(mutex);
    answers.insert(answers.end(), buttons.begin(), buttons.end());
}

void DialogRecorder::chooseWith(std::initializer_list<juce::File> chosen)
{
    const std::lock_guard<std::mutex> guard(mutex);
    files.insert(files.end(), chosen.begin(), chosen.end());
}

std::vector<dialogs::Box> DialogRecorder::boxes() const
{
    const std::lock_guard<std::mutex> guard(mutex);
    return recorded;
}

std::vector<dialogs::FileRequest> DialogRecorder::fileRequests() const
{
    const std::lock_guard<std::mutex> guard(mutex);
    return requests;
}

int DialogRecorder::answer(const dialogs::Box& box)
{
    const std::lock_guard<std::mutex> guard(mutex);
    recorded.push_back(box);
    // Running out of scripted answers picks button 0.
    if (answers.empty())
        return 0;
    const int chosen = answers.front();
    answers.pop_front();
    return chosen;
}

bool DialogRecorder::chooseFile(const dialogs::FileRequest& request, juce::File& result)
{
    const std::lock_guard<std::mutex> guard(mutex);
    requests.push_back(request);
    if (files.empty())
        return false;
    const juce::File chosen = files.front();
    files.pop_front();
    // A default-constructed File queued by chooseWith means cancel, and result is left untouched.
    if (chosen == juce::File())
        return false;
    result = chosen;
    return true;
}
} // namespace testsupport
