// Answers message boxes and file choosers in place of a person: records every one and
// answers from a scripted queue. Installed for its lifetime.
#pragma once

#include "platform/Dialogs.h"

#include <deque>
#include <mutex>
#include <vector>

namespace testsupport
{
class DialogRecorder : public dialogs::Responder
{
public:
    DialogRecorder();
    ~DialogRecorder() override;

    // Button indexes to answer with, in order; with none left, boxes get 0 (first button).
    void answerWith(std::initializer_list<int> buttons);
    // Files to choose, in order (a nonexistent File cancels); with none left, cancels.
    void chooseWith(std::initializer_list<juce::File> files);

    std::vector<dialogs::Box> boxes() const;
    std::vector<dialogs::FileRequest> fileRequests() const;

    int answer(const dialogs::Box& box) override;
    bool chooseFile(const dialogs::FileRequest& request, juce::File& result) override;

private:
    mutable std::mutex mutex;
    std::deque<int> answers;
    std::deque<juce::File> files;
    std::vector<dialogs::Box> recorded;
    std::vector<dialogs::FileRequest> requests;
    dialogs::Responder* previous;
};
} // namespace testsupport
